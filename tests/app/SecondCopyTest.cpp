#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "world/PeerProcess.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// The first copy is the application object in a peer process that reports what happens;
// later copies are the real program, which hands its command line over and ends.
class SecondCopyTest : public ::testing::Test {
  protected:
    SecondCopyTest()
        : runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          home_("HOME", folder_.path().string()),
          platform_("QT_QPA_PLATFORM", "offscreen") {}

    // Runs the real program as a later copy; it must end by itself, without a window.
    void runLaterCopy(const std::vector<std::string>& arguments) {
        PeerProcess copy(PeerProcess::binPath("vocari"), arguments, {});
        EXPECT_EQ(copy.wait(), 0);
    }

    // The peer's lines up to and including `last`, or all it said before going quiet.
    static std::vector<std::string> linesUntil(PeerProcess& peer, const std::string& last) {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = peer.readLine(20s)) {
            lines.push_back(*line);
            if (*line == last) break;
        }
        return lines;
    }

    TempDir folder_;
    ScopedEnv runtime_, home_, platform_;
    std::optional<ScopedEnv> answers_;
};

const std::vector<std::string> kFirstUser = {"/p1", "0", "0", "12345", "1", "2", "3", "4"};

TEST_F(SecondCopyTest, SameUserWithANumberIsAskedToDialIt) {
    answers_.emplace("VOCARI_PEER_ANSWERS", "yes");
    PeerProcess first(PeerProcess::binPath("app_ui_peer"), kFirstUser, {});
    ASSERT_EQ(linesUntil(first, "shown"), (std::vector<std::string>{"start:12345", "shown"}));

    runLaterCopy({"/p1", "0", "0", "12345", "1", "2", "3", "4", "0221234567"});
    EXPECT_EQ(linesUntil(first, "dial:0221234567"),
              (std::vector<std::string>{"box:105", "dial:0221234567"}));
}

TEST_F(SecondCopyTest, AnotherUserIsAskedToSwitchThenLogsInAgainAndOffersTheNumber) {
    answers_.emplace("VOCARI_PEER_ANSWERS", "yes");
    PeerProcess first(PeerProcess::binPath("app_ui_peer"), kFirstUser, {});
    ASSERT_EQ(linesUntil(first, "shown"), (std::vector<std::string>{"start:12345", "shown"}));

    runLaterCopy({"/p1", "0", "0", "67890", "5", "6", "7", "8", "0601"});
    // No question about the number yet: it is offered once the new registration is in.
    EXPECT_EQ(linesUntil(first, "offer:0601"),
              (std::vector<std::string>{"box:106", "relogin:67890", "offer:0601"}));
}

TEST_F(SecondCopyTest, DecliningTheSwitchKeepsTheUserAndAsksAboutTheNumber) {
    answers_.emplace("VOCARI_PEER_ANSWERS", "no,no");
    PeerProcess first(PeerProcess::binPath("app_ui_peer"), kFirstUser, {});
    ASSERT_EQ(linesUntil(first, "shown"), (std::vector<std::string>{"start:12345", "shown"}));

    runLaterCopy({"/p1", "0", "0", "67890", "5", "6", "7", "8", "0601"});
    EXPECT_EQ(linesUntil(first, "box:105"), (std::vector<std::string>{"box:106", "box:105"}));
    // A copy without "/p1" (the desktop's launcher passes nothing at all) and the same user
    // again with no number: nothing is asked, so the next copy's question is the first
    // thing said.
    runLaterCopy({"hello"});
    runLaterCopy({});
    runLaterCopy({"/p1", "0", "0", "12345", "1", "2", "3", "4"});
    runLaterCopy({"/p1", "0", "0", "12345", "1", "2", "3", "4", "555"});
    EXPECT_EQ(linesUntil(first, "box:105"), (std::vector<std::string>{"box:105"}));
}

TEST_F(SecondCopyTest, AKilledFirstCopyDoesNotKeepTheNextFromStarting) {
    {
        PeerProcess first(PeerProcess::binPath("app_ui_peer"), kFirstUser, {});
        ASSERT_EQ(linesUntil(first, "shown"), (std::vector<std::string>{"start:12345", "shown"}));
        first.kill(SIGKILL);
        first.wait();
    }
    PeerProcess next(PeerProcess::binPath("app_ui_peer"), kFirstUser, {});
    EXPECT_EQ(linesUntil(next, "shown"), (std::vector<std::string>{"start:12345", "shown"}));
}

}  // namespace
}  // namespace vocari::test

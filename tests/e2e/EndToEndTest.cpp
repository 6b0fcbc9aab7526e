// The real program under a virtual display against the local servers: it starts,
// registers and shows the balance; a number is dialled by clicking the dial keys and
// the call button, the call connects, is hung up, and the lowered balance is billed.
// Each state is saved as a screenshot under the build folder for review by eye.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "Desktop.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {}

    void SetUp() override {
        world_ = std::make_unique<TestWorld>(TestWorld::Options{.refreshSeconds = refreshSeconds_});
        ASSERT_TRUE(display_.started());
        pointProgramAtTheServers();
    }

    // The program's environment, set in this process so it wins over inherited values.
    void pointProgramAtTheServers() {
        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("DISPLAY", display_.name());
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // The phone page's buttons come alive once the balance is known.
    bool balanceShown(Spot origin) const {
        return showsEnabledText(
            display_.colourNow({origin.x + kAccountButtonText.x, origin.y + kAccountButtonText.y}));
    }

    int refreshSeconds_ = 60;  // the registration period the server grants
    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
};

TEST_F(EndToEndTest, RegistersDialsTalksHangsUpAndShowsTheLowerBalance) {
    PeerProcess program(programUnderTest(), TestWorld::demoCommandLine(), {});

    ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
        << "never registered";
    std::optional<Spot> origin;
    ASSERT_TRUE(eventually([&] { return (origin = display_.windowOrigin()).has_value(); }, 20s))
        << "no main window";
    ASSERT_TRUE(eventually([&] { return balanceShown(*origin); }, 30s)) << "no balance shown";
    display_.screenshot("e2e-1-registered");

    const std::string before = world_->users().balanceText("12345");
    for (char key : std::string("10012")) {
        const Spot spot = keyCentre(key);
        display_.click(*origin, spot);
    }
    display_.screenshot("e2e-2-dialled");
    display_.click(*origin, kCallButton);

    auto answered = [&] {
        for (const auto& call : world_->iax().calls())
            if (call.called == "10012" && call.answered) return true;
        return false;
    };
    ASSERT_TRUE(eventually(answered, 20s)) << "the call did not connect";
    // The program talks: it has taken the answer, and the window shows the call.
    ASSERT_TRUE(eventually([&] { return world_->iax().calls().back().voiceFramesIn > 0; }, 20s));
    display_.screenshot("e2e-3-connected");

    display_.click(*origin, kCallButton);  // the hang-up button takes its place
    auto ended = [&] {
        for (const auto& call : world_->iax().calls())
            if (call.called == "10012" && call.ended) return true;
        return false;
    };
    ASSERT_TRUE(eventually(ended, 20s)) << "the call did not end";
    ASSERT_TRUE(eventually([&] { return world_->users().balanceText("12345") != before; }, 10s));
    // The program has taken the call's end, so the close below asks nothing.
    ASSERT_TRUE(eventually(
        [&] {
            return savedProfile(folder_.path() / "config").find(kBookedCall) != std::string::npos;
        },
        20s))
        << "the program did not take the call's end";
    display_.screenshot("e2e-4-ended");
    EXPECT_EQ(world_->iax().calls().back().endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_GT(world_->iax().calls().back().billedSeconds, 0);

    // The large close button ends the program, which unregisters on its way out.
    display_.click(*origin, kLargeClose);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(world_->iax().isRegistered("12345"));
}

// The desktop's launcher starts the program with no arguments. With no copy running it
// says where Vocari is started from instead of vanishing, and ends once that is read.
TEST_F(EndToEndTest, LauncherStartWithoutTheMessengerSaysSoAndEnds) {
    PeerProcess program(programUnderTest(), {}, {});
    ASSERT_TRUE(eventually([&] { return display_.windowOrigin().has_value(); }, 20s))
        << "nothing shown";
    display_.screenshot("e2e-6-launcher-notice");
    display_.key("Return");
    ASSERT_TRUE(eventually([&] { return !display_.windowOrigin().has_value(); }, 10s))
        << "the notice stayed";
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(world_->iax().isRegistered("12345"));
}

// A call from the server is turned away, so the user's own dial still connects; closing
// the window during that call (and saying Yes) ends it on the server at once.
TEST_F(EndToEndTest, IncomingCallIsTurnedAwayAndClosingDuringACallHangsItUp) {
    PeerProcess program(programUnderTest(), TestWorld::demoCommandLine(), {});
    ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
        << "never registered";
    std::optional<Spot> origin;
    ASSERT_TRUE(eventually([&] { return (origin = display_.windowOrigin()).has_value(); }, 20s));
    ASSERT_TRUE(eventually([&] { return balanceShown(*origin); }, 30s)) << "no balance shown";

    auto callTo = [&](const std::string& number) -> std::optional<testbed::IaxServer::CallRecord> {
        for (const auto& call : world_->iax().calls())
            if (call.called == number) return call;
        return std::nullopt;
    };
    ASSERT_TRUE(world_->iax().callUser("12345", "500"));
    ASSERT_TRUE(eventually([&] { return callTo("12345") && callTo("12345")->ended; }, 10s))
        << "the incoming call was left ringing";
    EXPECT_EQ(callTo("12345")->endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_FALSE(callTo("12345")->answered);

    for (char key : std::string("10012")) {
        const Spot spot = keyCentre(key);
        display_.click(*origin, spot);
    }
    display_.click(*origin, kCallButton);
    ASSERT_TRUE(eventually([&] { return callTo("10012") && callTo("10012")->answered; }, 20s))
        << "the call did not connect";
    ASSERT_TRUE(eventually([&] { return callTo("10012")->voiceFramesIn > 0; }, 20s))
        << "the program never talked";

    display_.click(*origin, kLargeClose);  // the large close button asks first
    ASSERT_TRUE(eventually([&] { return display_.windowCount("Vocari") == 2; }, 10s))
        << "no question";
    display_.screenshot("e2e-5-close-during-call");
    display_.key("y");
    EXPECT_EQ(program.wait(), 0);
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 5s))
        << "the server still holds the call";
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);
}

// Registrations that the server renews every few seconds, so a refused refresh comes soon.
class RefreshEndToEndTest : public EndToEndTest {
  protected:
    void SetUp() override {
        refreshSeconds_ = 3;
        EndToEndTest::SetUp();
    }
    // How many times the server has said `line`.
    int count(const std::vector<std::string>& log, const std::string& line) {
        return static_cast<int>(std::count(log.begin(), log.end(), line));
    }
};

// The server loses the derived secret of the login (as a restart does): the refresh it
// refuses brings a new login and registration, and the window stays. When the
// registration after that login is refused too, the program says why and ends.
TEST_F(RefreshEndToEndTest, RefusedRefreshLogsInAgainThenSaysWhyItEnds) {
    PeerProcess program(PeerProcess::binPath("vocari"), TestWorld::demoCommandLine(), {});
    ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
        << "never registered";
    ASSERT_TRUE(eventually([&] { return display_.windowOrigin().has_value(); }, 20s));
    ASSERT_EQ(count(world_->account().log(), "hello"), 1);

    world_->users().setDerivedSecret("12345", "");
    ASSERT_TRUE(eventually([&] { return count(world_->iax().log(), "REGREJ 12345") >= 1; }, 20s))
        << "the refresh was not refused";
    ASSERT_TRUE(eventually(
        [&] {
            const auto log = world_->iax().log();
            const auto refused = std::find(log.begin(), log.end(), "REGREJ 12345");
            return std::find_if(refused, log.end(), [](const std::string& line) {
                       return line.rfind("REGACK 12345", 0) == 0;
                   }) != log.end();
        },
        20s))
        << "no registration after the refusal";
    EXPECT_EQ(count(world_->account().log(), "hello"), 2) << "one new login";
    // A window that closes does so on the new registration; by the refresh after it, it
    // would have.
    auto acks = [&] {
        const auto log = world_->iax().log();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("REGACK 12345", 0) == 0;
        });
    };
    const auto acked = acks();
    eventually([&] { return acks() > acked; }, 20s);
    EXPECT_TRUE(display_.windowOrigin().has_value()) << "the window closed";
    display_.screenshot("e2e-6-registered-again");

    // Taken out of the server's configuration: the refusal after the new login is final.
    world_->iax().setRegistrationsRefused(true);
    auto boxShown = [&] {
        // Window titles are matched without regard to case; the box is captioned with the
        // program's file name, the main window with the product's name.
        const std::string names = run("DISPLAY=" + display_.name() +
                                      " xdotool search --onlyvisible --name '^vocari$' "
                                      "getwindowname %@ 2>/dev/null");
        return names.find("vocari\n") != std::string::npos;
    };
    ASSERT_TRUE(eventually(boxShown, 30s)) << "no message before the end";
    EXPECT_EQ(count(world_->account().log(), "hello"), 3) << "one new login before giving up";
    display_.screenshot("e2e-7-refused-for-good");
    EXPECT_TRUE(display_.keyInto("vocari", "Return"));
    EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace vocari::test

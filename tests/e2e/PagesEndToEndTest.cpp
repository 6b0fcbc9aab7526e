// The real program under a virtual display against the local servers, tab by tab: the
// options, account and history pages are shown and saved as screenshots; a call made on
// the phone page is in the history, and still there after the program is started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Points of the main window: the tabs and a pixel of the history list's first number
// box, between the box's left edge and the call-length text in it.
constexpr Spot kPhoneTab{40, 96}, kOptionsTab{102, 96}, kAccountTab{164, 96}, kHistoryTab{226, 96};
constexpr Spot kFirstNumberBox{9 + 47, 119 + 5 + 10};

class PagesEndToEndTest : public ::testing::Test {
  protected:
    PagesEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {}

    void SetUp() override {
        world_ = std::make_unique<TestWorld>();

        ASSERT_TRUE(display_.started());

        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("DISPLAY", display_.name());
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    std::unique_ptr<PeerProcess> startProgram() {
        return std::make_unique<PeerProcess>(programUnderTest(), TestWorld::demoCommandLine(),
                                             std::vector<std::string>{});
    }

    // Waits until the program is registered and its window shows the balance.
    void waitReady() {
        ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(
            eventually([&] { return (origin_ = display_.windowOrigin()).has_value(); }, 20s))
            << "no main window";
        // The phone page's buttons come alive once the balance is known.
        ASSERT_TRUE(eventually(
            [&] {
                return showsEnabledText(display_.colourNow(
                    {origin_->x + kAccountButtonText.x, origin_->y + kAccountButtonText.y}));
            },
            30s))
            << "no balance shown";
    }

    void click(Spot at) { display_.click(*origin_, at); }
    std::string screenshot(const std::string& name) { return display_.screenshot(name); }
    std::string colourAt(const std::string& shot, Spot at) {
        return VirtualDisplay::colourAt(shot, {origin_->x + at.x, origin_->y + at.y});
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::optional<Spot> origin_;
};

// The number box of a history row that is not selected.
const std::string kNumberBoxColour = "EEF0D8";

TEST_F(PagesEndToEndTest, EveryTabShowsItsPageAndTheHistoryOutlivesARestart) {
    auto program = startProgram();
    ASSERT_NO_FATAL_FAILURE(waitReady());
    screenshot("e2e-pages-1-phone");
    click(kOptionsTab);
    screenshot("e2e-pages-2-options");
    click(kAccountTab);
    screenshot("e2e-pages-3-account");
    click(kHistoryTab);
    const std::string empty = screenshot("e2e-pages-4-history-empty");
    EXPECT_NE(colourAt(empty, kFirstNumberBox), kNumberBoxColour);

    // One call from the phone page.
    click(kPhoneTab);
    for (char key : std::string("10012")) click(keyCentre(key));
    click(kCallButton);
    auto answered = [&] {
        for (const auto& call : world_->iax().calls())
            if (call.called == "10012" && call.answered) return true;
        return false;
    };
    ASSERT_TRUE(eventually(answered, 20s)) << "the call did not connect";
    // The program talks: it has taken the answer.
    ASSERT_TRUE(eventually([&] { return world_->iax().calls().back().voiceFramesIn > 0; }, 20s));
    click(kCallButton);
    ASSERT_TRUE(eventually(
        [&] { return !world_->iax().calls().empty() && world_->iax().calls().back().ended; }, 20s));
    ASSERT_TRUE(eventually(
        [&] {
            return savedProfile(folder_.path() / "config").find(kBookedCall) != std::string::npos;
        },
        20s))
        << "the program did not take the call's end";

    click(kAccountTab);
    screenshot("e2e-pages-5-account-after-call");
    click(kHistoryTab);
    const std::string one = screenshot("e2e-pages-6-history");
    EXPECT_EQ(colourAt(one, kFirstNumberBox), kNumberBoxColour);

    click(kLargeClose);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = savedProfile(folder_.path() / "config");
    EXPECT_NE(text.find("Count=1"), std::string::npos) << text;
    EXPECT_NE(text.find("ENumber1=10012"), std::string::npos) << text;

    // Started again: the call is in the history.
    program = startProgram();
    ASSERT_NO_FATAL_FAILURE(waitReady());
    click(kHistoryTab);
    const std::string again = screenshot("e2e-pages-7-history-after-restart");
    EXPECT_EQ(colourAt(again, kFirstNumberBox), kNumberBoxColour);
    click(kLargeClose);
    EXPECT_EQ(program->wait(), 0);
}

}  // namespace
}  // namespace vocari::test

// The real program on Wayland: under a headless compositor of its own, against the local
// servers, driven by a pointer and a keyboard the compositor treats as a person's. The
// compositor alone places and moves windows there, so each drag shows that a press on
// a window's own surface asked it for the move. Screenshots go beside the X11 ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Desktop.h"
#include "WaylandDesktop.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// Points of the main window: a free spot of its title bar and "Moje konto" on the phone
// page.
constexpr Spot kMainTitleBar{200, 15};
// The history tab, and a pixel of the history list's first number box, in this colour
// once the list has a call.
constexpr Spot kHistoryTab{226, 96}, kFirstNumberBox{9 + 47, 119 + 5 + 10};
const std::string kNumberBoxColour = "EEF0D8";
constexpr Spot kAccountButton{9 + 10 + 30, 119 + 35 + 10};
// Points of the 600 x 700 web-service window: a free spot of its title bar, its close
// button, and on the service's pages two page tabs (label, and a pixel of the tab's
// padding, white on the tab of the page shown), the help link and the help site's link
// back.
constexpr Spot kWebTitleBar{300, 11}, kWebClose{600 - 79 + 36, 700 - 26 + 10};
constexpr Spot kAccountTabMark{20, 79}, kBillingTabLabel{193, 89}, kBillingTabMark{160, 79};
constexpr Spot kHelpLink{201, 455}, kBackLink{68, 357};
const std::string kTabShown = "FFFFFF", kHelpBackground = "EEF2E4";

class WaylandEndToEndTest : public ::testing::Test {
  protected:
    WaylandEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "wayland") {}

    // The compositor and the servers, then the program, until it is registered and its
    // window is up.
    void SetUp() override {
        if (!desktop_.failure().empty())
            GTEST_SKIP() << "no headless Wayland compositor: " << desktop_.failure();
        ASSERT_EQ(desktop_.inputFailure(), "");
        world_ = std::make_unique<TestWorld>();
        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("WAYLAND_DISPLAY", desktop_.socket());
        values.emplace_back("DISPLAY", "");
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));

        program_ =
            std::make_unique<PeerProcess>(PeerProcess::binPath("vocari"),
                                          TestWorld::demoCommandLine(), std::vector<std::string>{});
        ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(eventually([&] { return (main_ = desktop_.windowOrigin()).has_value(); }, 20s))
            << "no main window";
    }

    std::optional<testbed::IaxServer::CallRecord> callTo(const std::string& number) const {
        for (const auto& call : world_->iax().calls())
            if (call.called == number) return call;
        return std::nullopt;
    }

    void dialByClicks(const std::string& number) {
        for (char key : number) desktop_.click(*main_, keyCentre(key));
        desktop_.click(*main_, kCallButton);
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    HeadlessCompositor desktop_{1024, 768};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<PeerProcess> program_;
    std::optional<Spot> main_;
};

TEST_F(WaylandEndToEndTest, BothWindowsDragThroughTheCompositorAndTheProgramCalls) {
    // The phone page's buttons come alive once the balance is known.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string text = desktop_.colourNow(
                {main_->x + kAccountButtonText.x, main_->y + kAccountButtonText.y});
            return showsEnabledText(text);
        },
        30s))
        << "\"Moje konto\" never came alive";
    // The rounded corners let the desktop show through; the title bar does not.
    const std::string desktop = desktop_.colourNow({1, 1});
    EXPECT_EQ(desktop_.colourNow(*main_), desktop) << "the main window's corner is square";
    EXPECT_NE(desktop_.colourNow({main_->x + 10, main_->y + 12}), desktop);

    // Dragged by a free spot of its title bar, the main window goes where the pointer
    // takes it and still takes clicks afterwards.
    const Spot by{-200, 60};
    const Spot moved{main_->x + by.x, main_->y + by.y};
    desktop_.drag(*main_, kMainTitleBar, by);
    ASSERT_TRUE(eventually([&] { return desktop_.windowOrigin() == moved; }, 10s))
        << "the main window did not follow the drag";
    main_ = moved;
    desktop_.screenshot("wayland-1-main-window-dragged");

    // "Moje konto" opens the web-service window where the compositor puts it, at the
    // service's size, with the web engine's page.
    desktop_.click(*main_, kAccountButton);
    std::optional<Spot> web;
    ASSERT_TRUE(
        eventually([&] { return (web = desktop_.windowOrigin("RarAduzav")).has_value(); }, 30s))
        << "no web-service window";
    EXPECT_EQ(desktop_.windowSize("RarAduzav"), (Spot{600, 700}));
    auto shows = [&](Spot mark, const std::string& colour) {
        return eventually(
            [&] {
                return desktop_.colourNow({web->x + mark.x, web->y + mark.y}) == colour;
            },
            30s);
    };
    ASSERT_TRUE(shows(kAccountTabMark, kTabShown)) << "the account page never showed";
    EXPECT_EQ(desktop_.colourNow(*web), desktop) << "the web window's corner is square";
    desktop_.screenshot("wayland-2-account-page");
    // Another site widens it and keeps its height; the way back narrows it again; a
    // page tab works by a click.
    desktop_.click(*web, kHelpLink);
    ASSERT_TRUE(eventually(
        [&] {
            return desktop_.windowSize("RarAduzav") == Spot{800, 700};
        },
        30s))
        << "the help site did not widen the window";
    web = desktop_.windowOrigin("RarAduzav");
    ASSERT_TRUE(shows(kAccountTabMark, kHelpBackground)) << "the help site never showed";
    // Its shape grew with it: rounded at the new corner, whole just inside it.
    EXPECT_EQ(desktop_.colourNow({web->x + 799, web->y}), desktop);
    EXPECT_NE(desktop_.colourNow({web->x + 790, web->y + 12}), desktop);
    desktop_.click(*web, kBackLink);
    ASSERT_TRUE(eventually(
        [&] {
            return desktop_.windowSize("RarAduzav") == Spot{600, 700};
        },
        30s))
        << "the way back did not narrow the window";
    web = desktop_.windowOrigin("RarAduzav");
    ASSERT_TRUE(shows(kAccountTabMark, kTabShown));
    desktop_.click(*web, kBillingTabLabel);
    ASSERT_TRUE(shows(kBillingTabMark, kTabShown)) << "the billing page never showed";

    // Dragged by its title bar, it follows the pointer and keeps its size.
    const Spot webBy{-120, 30};
    const Spot webMoved{web->x + webBy.x, web->y + webBy.y};
    desktop_.drag(*web, kWebTitleBar, webBy);
    ASSERT_TRUE(eventually([&] { return desktop_.windowOrigin("RarAduzav") == webMoved; }, 10s))
        << "the web-service window did not follow the drag";
    EXPECT_EQ(desktop_.windowSize("RarAduzav"), (Spot{600, 700}));
    desktop_.screenshot("wayland-3-web-window-dragged");
    desktop_.click(webMoved, kWebClose);
    ASSERT_TRUE(eventually([&] { return !desktop_.windowOrigin("RarAduzav").has_value(); }, 10s))
        << "\"Zamknij\" did not close the web-service window";
    // "Moje konto" brings it back, where the compositor puts it.
    desktop_.click(*main_, kAccountButton);
    ASSERT_TRUE(eventually(
        [&] {
            return desktop_.windowSize("RarAduzav") == Spot{600, 700};
        },
        30s))
        << "the web-service window did not come back";
    web = desktop_.windowOrigin("RarAduzav");
    ASSERT_TRUE(shows(kAccountTabMark, kTabShown)) << "the account page never showed again";
    desktop_.click(*web, kWebClose);
    ASSERT_TRUE(eventually([&] { return !desktop_.windowOrigin("RarAduzav").has_value(); }, 10s));

    // A call by the dial pad and the call button, hung up by the same button.
    const std::string before = world_->users().balanceText("12345");
    dialByClicks("10012");
    ASSERT_TRUE(eventually([&] { return callTo("10012") && callTo("10012")->answered; }, 20s))
        << "the call did not connect";
    desktop_.screenshot("wayland-4-connected");
    desktop_.click(*main_, kCallButton);
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 20s)) << "the call did not end";
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);
    ASSERT_TRUE(eventually([&] { return world_->users().balanceText("12345") != before; }, 10s));

    // The history tab shows its page, with the call in its first row.
    desktop_.click(*main_, kHistoryTab);
    EXPECT_TRUE(eventually(
        [&] {
            return desktop_.colourNow({main_->x + kFirstNumberBox.x,
                                       main_->y + kFirstNumberBox.y}) == kNumberBoxColour;
        },
        10s))
        << "the history page did not show the call";
    desktop_.screenshot("wayland-5-history");

    desktop_.click(*main_, kLargeClose);
    EXPECT_EQ(program_->wait(), 0);
    EXPECT_FALSE(world_->iax().isRegistered("12345"));
}

// A second copy, as the messenger starts one with a number, hands the number over; the
// question whether to dial it and the one on closing during the call take their answer
// from the keyboard.
TEST_F(WaylandEndToEndTest, ASecondCopyHandsItsNumberOverAndTheQuestionsTakeKeys) {
    std::vector<std::string> line = TestWorld::demoCommandLine();
    line.push_back("10012");
    PeerProcess second(PeerProcess::binPath("vocari"), line, {});
    EXPECT_EQ(second.wait(), 0);
    // The question is a window of its own beside the main window.
    auto asks = [&] {
        return eventually(
            [&] {
                const auto windows = desktop_.windows("Vocari");
                return windows.size() == 2 && windows.back().focused;
            },
            20s);
    };
    ASSERT_TRUE(asks()) << "no question whether to dial the number";
    desktop_.screenshot("wayland-6-dial-question");
    desktop_.key("y");
    ASSERT_TRUE(eventually([&] { return callTo("10012") && callTo("10012")->answered; }, 20s))
        << "the handed-over number was not dialled";

    desktop_.click(*main_, kLargeClose);
    ASSERT_TRUE(asks()) << "no question on closing during a call";
    desktop_.screenshot("wayland-7-close-question");
    desktop_.key("y");
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 10s))
        << "the server still holds the call";
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_EQ(program_->wait(), 0);
}

}  // namespace
}  // namespace vocari::test

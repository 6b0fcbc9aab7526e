// The real program under its own virtual display against the local servers: the phone
// page's "Moje konto" and "Doładuj" buttons open the web-service window with the demo
// user's account pages, and the user works in that window by mouse and keyboard while
// the main window runs. Screenshots go beside the other end-to-end ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Desktop.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// Points of the main window: "Moje konto" at (10, 35) and "Doładuj" at (148, 35) on the
// phone page, which sits at (9, 119).
constexpr Spot kAccountButton{9 + 10 + 30, 119 + 35 + 10},
    kTopUpButton{9 + 148 + 30, 119 + 35 + 10};

// Points of the 600 x 700 web-service window: its own buttons and a free spot of its
// title bar; and, on the service's pages in the content area below the title bar, the
// page tabs (label and a pixel of the tab's padding, white on the tab of the page shown),
// the account page's "Billing" box and help link, the help site's link back, the top-up
// form's amount field and button, and a pixel of the notice of a top-up taken.
constexpr Spot kCloseButton{600 - 79 + 36, 700 - 26 + 10}, kSmallClose{600 - 18 + 6, 5 + 6};
constexpr Spot kTitleBar{300, 11};
struct PageTab {
    Spot label, mark;
};
constexpr PageTab kAccountTab{{46, 89}, {20, 79}}, kPaymentTab{{121, 89}, {88, 79}},
    kBillingTab{{193, 89}, {160, 79}}, kPriceListTab{{262, 89}, {233, 79}};
constexpr Spot kBillingBox{298, 400}, kHelpLink{201, 455}, kBackLink{68, 357};
constexpr Spot kOtherAmount{155, 223}, kTopUpSubmit{283, 223}, kTopUpNotice{560, 125};
const std::string kTabShown = "FFFFFF", kHelpBackground = "EEF2E4", kNoticeColour = "E5F3CF";

class WebServiceEndToEndTest : public ::testing::Test {
  protected:
    WebServiceEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {}

    // The servers, then the program, until it is registered and its window is up.
    void SetUp() override {
        world_ = std::make_unique<TestWorld>();
        ASSERT_TRUE(display_.started());
        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("DISPLAY", display_.name());
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));

        program_ = std::make_unique<PeerProcess>(programUnderTest(), TestWorld::demoCommandLine(),
                                                 std::vector<std::string>{});
        ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(
            eventually([&] { return (main_ = display_.windowOrigin("Vocari")).has_value(); }, 20s));
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    // A display of its own, large enough for the 600 x 700 window.
    VirtualDisplay display_{1024, 768};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<PeerProcess> program_;
    std::optional<Spot> main_;
};

TEST_F(WebServiceEndToEndTest, TheAccountWindowTakesMouseAndKeysWhileTheMainWindowRuns) {
    auto served = [&](const std::string& line) {
        const auto log = world_->account().log();
        return std::count(log.begin(), log.end(), line);
    };
    auto page = [](const char* word) { return std::string("page ") + word + " 12345"; };

    auto onMain = [&](Spot at) { return Spot{main_->x + at.x, main_->y + at.y}; };
    // The buttons come alive once the balance is known.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string text = display_.colourNow(onMain(kAccountButtonText));
            return showsEnabledText(text);
        },
        30s))
        << "\"Moje konto\" never came alive";

    display_.click(*main_, kAccountButton);
    ASSERT_TRUE(eventually([&] { return served(page("myAccount")) == 1; }, 30s))
        << testing::PrintToString(world_->account().log());
    std::optional<Spot> web;
    ASSERT_TRUE(
        eventually([&] { return (web = display_.windowOrigin("RarAduzav")).has_value(); }, 20s));
    auto onWeb = [&](Spot at) { return Spot{web->x + at.x, web->y + at.y}; };
    auto shows = [&](const PageTab& tab) {
        return eventually([&] { return display_.colourNow(onWeb(tab.mark)) == kTabShown; }, 30s);
    };
    ASSERT_TRUE(shows(kAccountTab)) << "the account page never showed";
    display_.screenshot("e2e-5-account-page");

    // A link on the page and a page tab, each by a click.
    display_.click(*web, kBillingBox);
    ASSERT_TRUE(eventually([&] { return served(page("myBilling")) == 1; }, 30s))
        << testing::PrintToString(world_->account().log());
    ASSERT_TRUE(shows(kBillingTab)) << "the billing page never showed";
    display_.click(*web, kPriceListTab.label);
    ASSERT_TRUE(eventually([&] { return served(page("myPriceList")) == 1; }, 30s))
        << testing::PrintToString(world_->account().log());
    ASSERT_TRUE(shows(kPriceListTab)) << "the price list never showed";

    // The help link leads to another site, which widens the window in place; its link
    // back narrows it again.
    display_.click(*web, kAccountTab.label);
    ASSERT_TRUE(eventually([&] { return served(page("myAccount")) == 2; }, 30s));
    ASSERT_TRUE(shows(kAccountTab));
    display_.click(*web, kHelpLink);
    ASSERT_TRUE(eventually(
        [&] {
            return display_.windowSize("RarAduzav") == Spot{800, 700} &&
                   display_.colourNow(onWeb(kAccountTab.mark)) == kHelpBackground;
        },
        30s))
        << "the help site never showed in a wider window";
    display_.screenshot("e2e-web-help-site");
    EXPECT_EQ(display_.windowOrigin("RarAduzav"), web);
    display_.click(*web, kBackLink);
    ASSERT_TRUE(eventually([&] { return served(page("myAccount")) == 3; }, 30s));
    ASSERT_TRUE(shows(kAccountTab));
    EXPECT_EQ(display_.windowSize("RarAduzav"), (Spot{600, 700}));

    // A top-up through the form: an amount typed into its field, and its button.
    display_.click(*web, kPaymentTab.label);
    ASSERT_TRUE(eventually([&] { return served(page("myPayment")) == 1; }, 30s));
    ASSERT_TRUE(shows(kPaymentTab));
    EXPECT_EQ(world_->users().balanceText("12345"), "25.00");
    display_.click(*web, kOtherAmount);
    display_.type("12.50");
    display_.click(*web, kTopUpSubmit);
    ASSERT_TRUE(eventually([&] { return served("topup 1250 12345") == 1; }, 30s))
        << testing::PrintToString(world_->account().log());
    EXPECT_EQ(world_->users().balanceText("12345"), "37.50");
    EXPECT_TRUE(
        eventually([&] { return display_.colourNow(onWeb(kTopUpNotice)) == kNoticeColour; }, 30s))
        << "the page never said the top-up was taken";
    display_.screenshot("e2e-6-payment-page");

    // Dragged by its own surface: the window follows the pointer and keeps its size.
    const Spot by{-150, 20};
    const Spot moved{web->x + by.x, web->y + by.y};
    display_.drag(*web, kTitleBar, by);
    ASSERT_TRUE(eventually([&] { return display_.windowOrigin("RarAduzav") == moved; }, 10s))
        << "the window did not follow the drag";
    web = moved;
    EXPECT_EQ(display_.windowSize("RarAduzav"), (Spot{600, 700}));

    // "Zamknij" hides it; "Doładuj" brings it back where it was, with the payment page.
    auto hidden = [&] { return !display_.windowOrigin("RarAduzav").has_value(); };
    display_.click(*web, kCloseButton);
    ASSERT_TRUE(eventually(hidden, 10s)) << "\"Zamknij\" did not close the window";
    display_.click(*main_, kTopUpButton);
    ASSERT_TRUE(eventually([&] { return served(page("myPayment")) == 2; }, 30s));
    ASSERT_TRUE(eventually([&] { return display_.windowOrigin("RarAduzav").has_value(); }, 20s));
    EXPECT_EQ(display_.windowOrigin("RarAduzav"), web);
    ASSERT_TRUE(shows(kPaymentTab));

    // The small close button in the title bar too; "Moje konto" brings it back in place.
    display_.click(*web, kSmallClose);
    ASSERT_TRUE(eventually(hidden, 10s)) << "the small close button did not close the window";
    display_.click(*main_, kAccountButton);
    ASSERT_TRUE(eventually([&] { return served(page("myAccount")) == 4; }, 30s));
    ASSERT_TRUE(eventually([&] { return display_.windowOrigin("RarAduzav").has_value(); }, 20s));
    EXPECT_EQ(display_.windowOrigin("RarAduzav"), web);
    ASSERT_TRUE(shows(kAccountTab));
    display_.screenshot("e2e-web-opened-again");

    // The program still ends by its own large close button.
    display_.click(*web, kCloseButton);
    ASSERT_TRUE(eventually(hidden, 10s));
    display_.click(*main_, kLargeClose);
    EXPECT_EQ(program_->wait(), 0);
}

// The advertisement of the local banner server fits its 33-pixel strip: both lines show
// whole, the second one's descenders too, and no letter reaches the strip's last rows.
TEST_F(WebServiceEndToEndTest, TheLocalBannerFitsItsStrip) {
    const Spot strip{main_->x + 17, main_->y + 29}, size{230, 33};
    // The ad's first line is in this colour; the built-in fallback has none of it.
    ASSERT_TRUE(eventually(
        [&] {
            const auto colours = display_.coloursNow(strip, size);
            return std::count(colours.begin(), colours.end(), "2F5A12") > 0;
        },
        30s))
        << "the banner never showed the ad";
    display_.screenshot("e2e-web-banner");
    // The page's background changes only from top to bottom, so a row that no letter
    // reaches holds one colour.
    constexpr int kRows = 3;
    const auto bottom = display_.coloursNow({strip.x, strip.y + size.y - kRows}, {size.x, kRows});
    ASSERT_EQ(bottom.size(), static_cast<size_t>(size.x * kRows));
    for (int row = 0; row < kRows; ++row) {
        const std::set<std::string> colours(bottom.begin() + row * size.x,
                                            bottom.begin() + (row + 1) * size.x);
        EXPECT_EQ(colours.size(), 1u) << "row " << size.y - kRows + row << " of the strip";
    }
}

}  // namespace
}  // namespace vocari::test

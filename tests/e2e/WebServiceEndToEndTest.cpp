// The real program under its own virtual display against the local servers: the phone
// page's "Moje konto" and "Doładuj" buttons open the web-service window with the demo
// user's account pages, and the user works in that window by mouse and keyboard while
// the main window runs. Screenshots go beside the other end-to-end ones.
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
#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/IaxServer.h"
#include "report/ReportServer.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

// Points of the main window: "Moje konto" at (10, 35) and "Doładuj" at (148, 35) on the
// phone page, which sits at (9, 119); a pixel of the text on "Moje konto"'s face, dark
// once the button is enabled (its normal and its hover face), grey while it is not.
constexpr Spot kAccountButton{9 + 10 + 30, 119 + 35 + 10},
    kTopUpButton{9 + 148 + 30, 119 + 35 + 10};
constexpr Spot kAccountButtonText{9 + 10 + 11, 119 + 35 + 9};

// Points of the 600 x 700 web-service window: its own buttons and a free spot of its
// title bar; and, on the service's pages in the content area below the title bar, the
// page tabs (label and a pixel of the tab's padding, white on the tab of the page shown),
// the account page's "Billing" box and help link, the help site's link back, the top-up
// form's amount field and button, and a pixel of the notice of a top-up taken.
constexpr Spot kCloseButton{600 - 79 + 36, 700 - 26 + 10}, kSmallClose{600 - 18 + 6, 5 + 6};
constexpr Spot kTitleBar{300, 11};
struct PageTab {
    const char* word;
    Spot label, mark;
};
constexpr PageTab kAccountTab{"myAccount", {46, 89}, {20, 79}},
    kPaymentTab{"myPayment", {121, 89}, {88, 79}}, kBillingTab{"myBilling", {193, 89}, {160, 79}},
    kPriceListTab{"myPriceList", {262, 89}, {233, 79}};
constexpr Spot kBillingBox{298, 400}, kHelpLink{201, 455}, kBackLink{68, 357};
constexpr Spot kOtherAmount{155, 223}, kTopUpSubmit{283, 223}, kTopUpNotice{560, 125};
const std::string kTabShown = "FFFFFF", kHelpBackground = "EEF2E4", kNoticeColour = "E5F3CF";

TEST(WebServiceEndToEnd, TheAccountWindowTakesMouseAndKeysWhileTheMainWindowRuns) {
    TempDir folder;
    ScopedEnv home("HOME", folder.path().string()),
        config("XDG_CONFIG_HOME", (folder.path() / "config").string()),
        cache("XDG_CACHE_HOME", (folder.path() / "cache").string()),
        runtime("XDG_RUNTIME_DIR", folder.path().string()),
        sandbox("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
        platform("QT_QPA_PLATFORM", "xcb"), flags("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    testbed::UserStore users;
    users.add({"12345", {kDemoKeys[0], kDemoKeys[1], kDemoKeys[2], kDemoKeys[3]}, 2500, 20, ""});
    testbed::AccountService account(
        users, {.certFile = certPath("server.pem"), .keyFile = certPath("server.key")});
    ASSERT_TRUE(account.start());
    testbed::IaxServer iax(users, {});
    ASSERT_TRUE(iax.start());
    testbed::ReportServer reports;
    ASSERT_TRUE(reports.start());

    // A display of its own, large enough for the 600 x 700 window.
    VirtualDisplay display(1024, 768);
    ASSERT_TRUE(display.started());
    ScopedEnv displayEnv("DISPLAY", display.name()),
        accountHost("VOCARI_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(account.port())),
        voipHost("VOCARI_VOIP_HOST", "127.0.0.1:" + std::to_string(iax.port())),
        reportHost("VOCARI_REPORT_HOST", reports.hostAndPort()),
        banner("VOCARI_BANNER_BASE", "http://" + reports.hostAndPort()),
        ca("VOCARI_CA_FILE", certPath("ca.pem"));

    auto served = [&](const std::string& line) {
        const auto log = account.log();
        return std::count(log.begin(), log.end(), line);
    };
    auto page = [](const char* word) { return std::string("page ") + word + " 12345"; };

    PeerProcess program(PeerProcess::binPath("vocari"), demoCommandLine(), {});
    ASSERT_TRUE(waitFor([&] { return iax.isRegistered("12345"); }, 30s)) << "never registered";
    std::optional<Spot> main;
    ASSERT_TRUE(waitFor([&] { return (main = display.windowOrigin("Vocari")).has_value(); }, 20s));
    auto onMain = [&](Spot at) { return Spot{main->x + at.x, main->y + at.y}; };
    // The buttons come alive once the balance is known.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string text = display.colourNow(onMain(kAccountButtonText));
            return text == "2E351C" || text == "345210";
        },
        30s))
        << "\"Moje konto\" never came alive";

    display.click(*main, kAccountButton);
    ASSERT_TRUE(waitFor([&] { return served(page("myAccount")) == 1; }, 30s))
        << testing::PrintToString(account.log());
    std::optional<Spot> web;
    ASSERT_TRUE(
        waitFor([&] { return (web = display.windowOrigin("RarAduzav")).has_value(); }, 20s));
    auto onWeb = [&](Spot at) { return Spot{web->x + at.x, web->y + at.y}; };
    auto shows = [&](const PageTab& tab) {
        return waitFor([&] { return display.colourNow(onWeb(tab.mark)) == kTabShown; }, 30s);
    };
    ASSERT_TRUE(shows(kAccountTab)) << "the account page never showed";
    display.screenshot("e2e-5-account-page");

    // A link on the page and a page tab, each by a click.
    display.click(*web, kBillingBox);
    ASSERT_TRUE(waitFor([&] { return served(page("myBilling")) == 1; }, 30s))
        << testing::PrintToString(account.log());
    ASSERT_TRUE(shows(kBillingTab)) << "the billing page never showed";
    display.click(*web, kPriceListTab.label);
    ASSERT_TRUE(waitFor([&] { return served(page("myPriceList")) == 1; }, 30s))
        << testing::PrintToString(account.log());
    ASSERT_TRUE(shows(kPriceListTab)) << "the price list never showed";

    // The help link leads to another site, which widens the window in place; its link
    // back narrows it again.
    display.click(*web, kAccountTab.label);
    ASSERT_TRUE(waitFor([&] { return served(page("myAccount")) == 2; }, 30s));
    ASSERT_TRUE(shows(kAccountTab));
    display.click(*web, kHelpLink);
    ASSERT_TRUE(waitFor(
        [&] {
            return display.windowSize("RarAduzav") == Spot{800, 700} &&
                   display.colourNow(onWeb(kAccountTab.mark)) == kHelpBackground;
        },
        30s))
        << "the help site never showed in a wider window";
    display.screenshot("e2e-web-help-site");
    EXPECT_EQ(display.windowOrigin("RarAduzav"), web);
    display.click(*web, kBackLink);
    ASSERT_TRUE(waitFor([&] { return served(page("myAccount")) == 3; }, 30s));
    ASSERT_TRUE(shows(kAccountTab));
    EXPECT_EQ(display.windowSize("RarAduzav"), (Spot{600, 700}));

    // A top-up through the form: an amount typed into its field, and its button.
    display.click(*web, kPaymentTab.label);
    ASSERT_TRUE(waitFor([&] { return served(page("myPayment")) == 1; }, 30s));
    ASSERT_TRUE(shows(kPaymentTab));
    EXPECT_EQ(users.balanceText("12345"), "25.00");
    display.click(*web, kOtherAmount);
    display.type("12.50");
    display.click(*web, kTopUpSubmit);
    ASSERT_TRUE(waitFor([&] { return served("topup 1250 12345") == 1; }, 30s))
        << testing::PrintToString(account.log());
    EXPECT_EQ(users.balanceText("12345"), "37.50");
    EXPECT_TRUE(
        waitFor([&] { return display.colourNow(onWeb(kTopUpNotice)) == kNoticeColour; }, 30s))
        << "the page never said the top-up was taken";
    display.screenshot("e2e-6-payment-page");

    // Dragged by its own surface: the window follows the pointer and keeps its size.
    const Spot by{-150, 20};
    const Spot moved{web->x + by.x, web->y + by.y};
    display.drag(*web, kTitleBar, by);
    ASSERT_TRUE(waitFor([&] { return display.windowOrigin("RarAduzav") == moved; }, 10s))
        << "the window did not follow the drag";
    web = moved;
    EXPECT_EQ(display.windowSize("RarAduzav"), (Spot{600, 700}));

    // "Zamknij" hides it; "Doładuj" brings it back where it was, with the payment page.
    auto hidden = [&] { return !display.windowOrigin("RarAduzav").has_value(); };
    display.click(*web, kCloseButton);
    ASSERT_TRUE(waitFor(hidden, 10s)) << "\"Zamknij\" did not close the window";
    display.click(*main, kTopUpButton);
    ASSERT_TRUE(waitFor([&] { return served(page("myPayment")) == 2; }, 30s));
    ASSERT_TRUE(waitFor([&] { return display.windowOrigin("RarAduzav").has_value(); }, 20s));
    EXPECT_EQ(display.windowOrigin("RarAduzav"), web);
    ASSERT_TRUE(shows(kPaymentTab));

    // The small close button in the title bar too; "Moje konto" brings it back in place.
    display.click(*web, kSmallClose);
    ASSERT_TRUE(waitFor(hidden, 10s)) << "the small close button did not close the window";
    display.click(*main, kAccountButton);
    ASSERT_TRUE(waitFor([&] { return served(page("myAccount")) == 4; }, 30s));
    ASSERT_TRUE(waitFor([&] { return display.windowOrigin("RarAduzav").has_value(); }, 20s));
    EXPECT_EQ(display.windowOrigin("RarAduzav"), web);
    ASSERT_TRUE(shows(kAccountTab));
    display.screenshot("e2e-web-opened-again");

    // The program still ends by its own large close button.
    display.click(*web, kCloseButton);
    ASSERT_TRUE(waitFor(hidden, 10s));
    display.click(*main, kLargeClose);
    EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace vocari::test

// The real program under its own virtual display against the local servers: the phone
// page's "Moje konto" and "Doładuj" buttons open the web-service window with the demo
// user's account pages. Screenshots go beside the other end-to-end ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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

TEST(WebServiceEndToEnd, PhonePageButtonsOpenTheAccountPages) {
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
        return std::find(log.begin(), log.end(), line) != log.end();
    };

    PeerProcess program(programUnderTest(), demoCommandLine(), {});
    ASSERT_TRUE(waitFor([&] { return iax.isRegistered("12345"); }, 30s)) << "never registered";
    std::optional<Spot> main;
    ASSERT_TRUE(waitFor([&] { return (main = display.windowOrigin("Vocari")).has_value(); }, 20s));
    // The buttons come alive once the balance is known.
    std::this_thread::sleep_for(3s);

    // The phone page sits at (9, 119); "Moje konto" at (10, 35) and "Doładuj" at
    // (148, 35) on it.
    display.click(*main, {9 + 10 + 30, 119 + 35 + 10});
    ASSERT_TRUE(waitFor([&] { return served("page myAccount 12345"); }, 30s))
        << testing::PrintToString(account.log());
    std::optional<Spot> web;
    ASSERT_TRUE(
        waitFor([&] { return (web = display.windowOrigin("RarAduzav")).has_value(); }, 20s));
    std::this_thread::sleep_for(3s);
    display.screenshot("e2e-5-account-page");

    // Both windows open in the middle of the screen: the user brings the main one back up.
    display.raise("Vocari");
    display.click(*main, {9 + 148 + 30, 119 + 35 + 10});
    ASSERT_TRUE(waitFor([&] { return served("page myPayment 12345"); }, 30s))
        << testing::PrintToString(account.log());
    std::this_thread::sleep_for(3s);
    display.screenshot("e2e-6-payment-page");
    // The same window, where it was.
    EXPECT_EQ(display.windowOrigin("RarAduzav"), web);
}

}  // namespace
}  // namespace vocari::test

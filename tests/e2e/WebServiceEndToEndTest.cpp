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

#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/IaxServer.h"
#include "report/ReportServer.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kKeys[4] = {287454020, 1432778632, 556942164, 1702266776};

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

TEST(WebServiceEndToEnd, PhonePageButtonsOpenTheAccountPages) {
    TempDir folder;
    ScopedEnv home("HOME", folder.path().string()),
        config("XDG_CONFIG_HOME", (folder.path() / "config").string()),
        cache("XDG_CACHE_HOME", (folder.path() / "cache").string()),
        runtime("XDG_RUNTIME_DIR", folder.path().string()),
        sandbox("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
        platform("QT_QPA_PLATFORM", "xcb"), flags("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");

    testbed::UserStore users;
    users.add({"12345", {kKeys[0], kKeys[1], kKeys[2], kKeys[3]}, 2500, 20, ""});
    testbed::AccountService account(
        users, {.certFile = certPath("server.pem"), .keyFile = certPath("server.key")});
    ASSERT_TRUE(account.start());
    testbed::IaxServer iax(users, {});
    ASSERT_TRUE(iax.start());
    testbed::ReportServer reports;
    ASSERT_TRUE(reports.start());

    // A display of its own, large enough for the 600 x 700 window.
    const int number = 500 + ::getpid() % 400;
    const std::string display = ":" + std::to_string(number);
    PeerProcess xvfb("/usr/bin/Xvfb", {display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                     {});
    struct stat info {};
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    ASSERT_TRUE(waitFor([&] { return ::stat(socket.c_str(), &info) == 0; }, 10s));
    ScopedEnv displayEnv("DISPLAY", display),
        accountHost("VOCARI_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(account.port())),
        voipHost("VOCARI_VOIP_HOST", "127.0.0.1:" + std::to_string(iax.port())),
        reportHost("VOCARI_REPORT_HOST", reports.hostAndPort()),
        banner("VOCARI_BANNER_BASE", "http://" + reports.hostAndPort()),
        ca("VOCARI_CA_FILE", certPath("ca.pem"));

    const std::string shots = VOCARI_E2E_SHOT_DIR;
    std::filesystem::create_directories(shots);
    auto screenshot = [&](const std::string& name) {
        run("DISPLAY=" + display + " import -window root " + shots + "/" + name + ".png");
    };
    auto windowOrigin = [&](const std::string& title) -> std::optional<std::pair<int, int>> {
        std::istringstream geometry(run("DISPLAY=" + display + " xdotool search --onlyvisible " +
                                        "--name '^" + title +
                                        "$' getwindowgeometry --shell 2>/dev/null"));
        int x = -1, y = -1;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        }
        if (x < 0 || y < 0) return std::nullopt;
        return std::make_pair(x, y);
    };
    auto click = [&](std::pair<int, int> origin, int x, int y) {
        run("DISPLAY=" + display + " xdotool mousemove " + std::to_string(origin.first + x) + " " +
            std::to_string(origin.second + y) + " click 1");
    };
    auto served = [&](const std::string& line) {
        const auto log = account.log();
        return std::find(log.begin(), log.end(), line) != log.end();
    };

    PeerProcess program(
        PeerProcess::binPath("vocari"),
        {"/p1", "0", "0", "12345", std::to_string(kKeys[0]), std::to_string(kKeys[1]),
         std::to_string(kKeys[2]), std::to_string(kKeys[3])},
        {});
    ASSERT_TRUE(waitFor([&] { return iax.isRegistered("12345"); }, 30s)) << "never registered";
    std::optional<std::pair<int, int>> main;
    ASSERT_TRUE(waitFor([&] { return (main = windowOrigin("Vocari")).has_value(); }, 20s));
    // The buttons come alive once the balance is known.
    std::this_thread::sleep_for(3s);

    // The phone page sits at (9, 119); "Moje konto" at (10, 35) and "Doładuj" at
    // (148, 35) on it.
    click(*main, 9 + 10 + 30, 119 + 35 + 10);
    ASSERT_TRUE(waitFor([&] { return served("page myAccount 12345"); }, 30s))
        << testing::PrintToString(account.log());
    std::optional<std::pair<int, int>> web;
    ASSERT_TRUE(waitFor([&] { return (web = windowOrigin("RarAduzav")).has_value(); }, 20s));
    std::this_thread::sleep_for(3s);
    screenshot("e2e-5-account-page");

    click(*main, 9 + 148 + 30, 119 + 35 + 10);
    ASSERT_TRUE(waitFor([&] { return served("page myPayment 12345"); }, 30s))
        << testing::PrintToString(account.log());
    std::this_thread::sleep_for(3s);
    screenshot("e2e-6-payment-page");
    // The same window, where it was.
    EXPECT_EQ(windowOrigin("RarAduzav"), web);
}

}  // namespace
}  // namespace vocari::test

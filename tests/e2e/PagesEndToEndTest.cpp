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

// Points of the main window: the tabs, the phone page's keys and call button, a pixel of
// the history list's first number box, the large close button.
struct Spot {
    int x, y;
};
constexpr Spot kPhoneTab{40, 96}, kOptionsTab{102, 96}, kAccountTab{164, 96}, kHistoryTab{226, 96};
constexpr Spot kCallButton{9 + 143 + 41, 119 + 248 + 15};
// Between the box's left edge and the call-length text in it.
constexpr Spot kFirstNumberBox{9 + 47, 119 + 5 + 10};
constexpr Spot kLargeClose{185 + 36, 418 + 10};
Spot keyCentre(char key) {
    const std::string order = "123456789*0#";
    const int index = static_cast<int>(order.find(key));
    return {9 + 116 + (index % 3) * 39 + 16, 119 + 115 + (index / 3) * 33 + 15};
}

class PagesEndToEndTest : public ::testing::Test {
  protected:
    PagesEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {
        users_.add({"12345", {kKeys[0], kKeys[1], kKeys[2], kKeys[3]}, 2500, 60, ""});
    }

    void SetUp() override {
        account_ = std::make_unique<testbed::AccountService>(
            users_, testbed::AccountService::Options{.certFile = certPath("server.pem"),
                                                     .keyFile = certPath("server.key")});
        ASSERT_TRUE(account_->start());
        testbed::IaxServer::Options iaxOptions;
        iaxOptions.ringMs = 500;
        iax_ = std::make_unique<testbed::IaxServer>(users_, iaxOptions);
        ASSERT_TRUE(iax_->start());
        reports_ = std::make_unique<testbed::ReportServer>();
        ASSERT_TRUE(reports_->start());

        display_ = ":" + std::to_string(500 + ::getpid() % 400);
        xvfb_ = std::make_unique<PeerProcess>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{display_, "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            std::vector<std::string>{});
        const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
        struct stat info {};
        ASSERT_TRUE(waitFor([&] { return ::stat(socket.c_str(), &info) == 0; }, 10s));
        std::filesystem::create_directories(shotDir_);

        const std::vector<std::pair<std::string, std::string>> values = {
            {"DISPLAY", display_},
            {"VOCARI_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(account_->port())},
            {"VOCARI_VOIP_HOST", "127.0.0.1:" + std::to_string(iax_->port())},
            {"VOCARI_REPORT_HOST", reports_->hostAndPort()},
            {"VOCARI_BANNER_BASE", "http://" + reports_->hostAndPort()},
            {"VOCARI_CA_FILE", certPath("ca.pem")},
            {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    std::unique_ptr<PeerProcess> startProgram() {
        return std::make_unique<PeerProcess>(
            PeerProcess::binPath("vocari"),
            std::vector<std::string>{"/p1", "0", "0", "12345", std::to_string(kKeys[0]),
                                     std::to_string(kKeys[1]), std::to_string(kKeys[2]),
                                     std::to_string(kKeys[3])},
            std::vector<std::string>{});
    }

    // Waits until the program is registered and its window shows the balance.
    void waitReady() {
        ASSERT_TRUE(waitFor([&] { return iax_->isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(waitFor([&] { return (origin_ = windowOrigin()).has_value(); }, 20s))
            << "no main window";
        std::this_thread::sleep_for(3s);
    }

    std::optional<Spot> windowOrigin() {
        std::istringstream geometry(run("DISPLAY=" + display_ +
                                        " xdotool search --onlyvisible --name '^Vocari$' "
                                        "getwindowgeometry --shell 2>/dev/null"));
        int x = -1, y = -1;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        }
        if (x < 0 || y < 0) return std::nullopt;
        return Spot{x, y};
    }

    void click(Spot at) {
        run("DISPLAY=" + display_ + " xdotool mousemove " + std::to_string(origin_->x + at.x) +
            " " + std::to_string(origin_->y + at.y) + " click 1");
        std::this_thread::sleep_for(300ms);
    }

    std::string screenshot(const std::string& name) {
        const std::string path = shotDir_ + "/" + name + ".png";
        run("DISPLAY=" + display_ + " import -window root " + path + " 2>/dev/null");
        std::printf("screenshot: %s\n", path.c_str());
        return path;
    }

    // The colour of a window point in a screenshot, as "RRGGBB".
    std::string colourAt(const std::string& shot, Spot at) {
        std::string hex =
            run("convert " + shot + " -format '%[hex:p{" + std::to_string(origin_->x + at.x) + "," +
                std::to_string(origin_->y + at.y) + "}]' info:- 2>/dev/null");
        return hex.substr(0, 6);
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    testbed::UserStore users_;
    std::unique_ptr<testbed::AccountService> account_;
    std::unique_ptr<testbed::IaxServer> iax_;
    std::unique_ptr<testbed::ReportServer> reports_;
    std::string display_;
    std::unique_ptr<PeerProcess> xvfb_;
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::optional<Spot> origin_;
    std::string shotDir_ = std::string(VOCARI_E2E_SHOT_DIR);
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
        for (const auto& call : iax_->calls())
            if (call.called == "10012" && call.answered) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(answered, 20s)) << "the call did not connect";
    std::this_thread::sleep_for(1500ms);
    click(kCallButton);
    ASSERT_TRUE(waitFor([&] { return !iax_->calls().empty() && iax_->calls().back().ended; }, 20s));
    std::this_thread::sleep_for(2s);

    click(kAccountTab);
    screenshot("e2e-pages-5-account-after-call");
    click(kHistoryTab);
    const std::string one = screenshot("e2e-pages-6-history");
    EXPECT_EQ(colourAt(one, kFirstNumberBox), kNumberBoxColour);

    click(kLargeClose);
    EXPECT_EQ(program->wait(), 0);
    std::ifstream profile(folder_.path() / "config" / "vocari" / "vocari.ini");
    const std::string text((std::istreambuf_iterator<char>(profile)), {});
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

// The real program under a virtual display against the local servers: it starts,
// registers and shows the balance; a number is dialled by clicking the dial keys and
// the call button, the call connects, is hung up, and the lowered balance is billed.
// Each state is saved as a screenshot under the build folder for review by eye.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

// Runs a shell command and gives its standard output.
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

// An X server of its own, so the test neither needs nor disturbs a real display.
class VirtualDisplay {
  public:
    VirtualDisplay() : number_(100 + ::getpid() % 400) {
        name_ = ":" + std::to_string(number_);
        server_ = std::make_unique<PeerProcess>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{name_, "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            std::vector<std::string>{});
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number_);
        struct stat info {};
        started_ = waitFor([&] { return ::stat(socket.c_str(), &info) == 0; }, 10s);
    }
    bool started() const { return started_; }
    const std::string& name() const { return name_; }

  private:
    int number_;
    std::string name_;
    bool started_ = false;
    std::unique_ptr<PeerProcess> server_;
};

class EndToEndTest : public ::testing::Test {
  protected:
    EndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {
        testbed::UserStore::User user{
            "12345", {kKeys[0], kKeys[1], kKeys[2], kKeys[3]}, 2500, 60, ""};
        users_.add(user);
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
        ASSERT_TRUE(display_.started());
        std::filesystem::create_directories(shotDir_);
        pointProgramAtTheServers();
    }

    // The program's environment, set in this process so it wins over inherited values.
    void pointProgramAtTheServers() {
        const std::vector<std::pair<std::string, std::string>> values = {
            {"DISPLAY", display_.name()},
            {"VOCARI_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(account_->port())},
            {"VOCARI_VOIP_HOST", "127.0.0.1:" + std::to_string(iax_->port())},
            {"VOCARI_REPORT_HOST", reports_->hostAndPort()},
            {"VOCARI_BANNER_BASE", "http://" + reports_->hostAndPort()},
            {"VOCARI_CA_FILE", certPath("ca.pem")},
            {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    std::string screenshot(const std::string& name) {
        const std::string path = shotDir_ + "/" + name + ".png";
        run("DISPLAY=" + display_.name() + " import -window root " + path + " 2>/dev/null");
        std::printf("screenshot: %s\n", path.c_str());
        return path;
    }

    // The top-left corner of the main window on the virtual screen.
    std::optional<std::pair<int, int>> windowOrigin() {
        std::istringstream geometry(run("DISPLAY=" + display_.name() +
                                        " xdotool search --onlyvisible --name '^Vocari$' "
                                        "getwindowgeometry --shell 2>/dev/null"));
        int x = -1, y = -1;
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("X=", 0) == 0) x = std::stoi(line.substr(2));
            if (line.rfind("Y=", 0) == 0) y = std::stoi(line.substr(2));
        }
        if (x < 0 || y < 0) return std::nullopt;
        return std::make_pair(x, y);
    }

    // Clicks a point of the main window's client area.
    void click(std::pair<int, int> origin, int x, int y) {
        run("DISPLAY=" + display_.name() + " xdotool mousemove " +
            std::to_string(origin.first + x) + " " + std::to_string(origin.second + y) +
            " click 1");
        std::this_thread::sleep_for(150ms);
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    testbed::UserStore users_;
    std::unique_ptr<testbed::AccountService> account_;
    std::unique_ptr<testbed::IaxServer> iax_;
    std::unique_ptr<testbed::ReportServer> reports_;
    VirtualDisplay display_;
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::string shotDir_ = std::string(VOCARI_E2E_SHOT_DIR);
};

// Centres of the phone page's keys in the main window: the page sits at (9, 119).
struct Spot {
    int x, y;
};
Spot keyCentre(char key) {
    const std::string order = "123456789*0#";
    const int index = static_cast<int>(order.find(key));
    return {9 + 116 + (index % 3) * 39 + 16, 119 + 115 + (index / 3) * 33 + 15};
}
constexpr Spot kCallButton{9 + 143 + 41, 119 + 248 + 15};

TEST_F(EndToEndTest, RegistersDialsTalksHangsUpAndShowsTheLowerBalance) {
    PeerProcess program(
        PeerProcess::binPath("vocari"),
        {"/p1", "0", "0", "12345", std::to_string(kKeys[0]), std::to_string(kKeys[1]),
         std::to_string(kKeys[2]), std::to_string(kKeys[3])},
        {});

    ASSERT_TRUE(waitFor([&] { return iax_->isRegistered("12345"); }, 30s)) << "never registered";
    std::optional<std::pair<int, int>> origin;
    ASSERT_TRUE(waitFor([&] { return (origin = windowOrigin()).has_value(); }, 20s))
        << "no main window";
    // Time for the balance query and the banner to show.
    std::this_thread::sleep_for(3s);
    screenshot("e2e-1-registered");

    const std::string before = users_.balanceText("12345");
    for (char key : std::string("10012")) {
        const Spot spot = keyCentre(key);
        click(*origin, spot.x, spot.y);
    }
    screenshot("e2e-2-dialled");
    click(*origin, kCallButton.x, kCallButton.y);

    auto answered = [&] {
        for (const auto& call : iax_->calls())
            if (call.called == "10012" && call.answered) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(answered, 20s)) << "the call did not connect";
    std::this_thread::sleep_for(2500ms);
    screenshot("e2e-3-connected");

    click(*origin, kCallButton.x, kCallButton.y);  // the hang-up button takes its place
    auto ended = [&] {
        for (const auto& call : iax_->calls())
            if (call.called == "10012" && call.ended) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(ended, 20s)) << "the call did not end";
    ASSERT_TRUE(waitFor([&] { return users_.balanceText("12345") != before; }, 10s));
    std::this_thread::sleep_for(2s);
    screenshot("e2e-4-ended");
    EXPECT_EQ(iax_->calls().back().endedBy, "client");
    EXPECT_GT(iax_->calls().back().billedSeconds, 0);

    // The large close button ends the program, which unregisters on its way out.
    click(*origin, 185 + 36, 418 + 10);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_FALSE(iax_->isRegistered("12345"));
}

// A call from the server is turned away, so the user's own dial still connects; closing
// the window during that call (and saying Yes) ends it on the server at once.
TEST_F(EndToEndTest, IncomingCallIsTurnedAwayAndClosingDuringACallHangsItUp) {
    PeerProcess program(
        PeerProcess::binPath("vocari"),
        {"/p1", "0", "0", "12345", std::to_string(kKeys[0]), std::to_string(kKeys[1]),
         std::to_string(kKeys[2]), std::to_string(kKeys[3])},
        {});
    ASSERT_TRUE(waitFor([&] { return iax_->isRegistered("12345"); }, 30s)) << "never registered";
    std::optional<std::pair<int, int>> origin;
    ASSERT_TRUE(waitFor([&] { return (origin = windowOrigin()).has_value(); }, 20s));
    std::this_thread::sleep_for(2s);

    auto callTo = [&](const std::string& number) -> std::optional<testbed::IaxServer::CallRecord> {
        for (const auto& call : iax_->calls())
            if (call.called == number) return call;
        return std::nullopt;
    };
    ASSERT_TRUE(iax_->callUser("12345", "500"));
    ASSERT_TRUE(waitFor([&] { return callTo("12345") && callTo("12345")->ended; }, 10s))
        << "the incoming call was left ringing";
    EXPECT_EQ(callTo("12345")->endedBy, "client");
    EXPECT_FALSE(callTo("12345")->answered);

    for (char key : std::string("10012")) {
        const Spot spot = keyCentre(key);
        click(*origin, spot.x, spot.y);
    }
    click(*origin, kCallButton.x, kCallButton.y);
    ASSERT_TRUE(waitFor([&] { return callTo("10012") && callTo("10012")->answered; }, 20s))
        << "the call did not connect";
    std::this_thread::sleep_for(1500ms);

    click(*origin, 185 + 36, 418 + 10);  // the large close button asks first
    std::this_thread::sleep_for(1s);
    screenshot("e2e-5-close-during-call");
    run("DISPLAY=" + display_.name() + " xdotool key y");
    EXPECT_EQ(program.wait(), 0);
    ASSERT_TRUE(waitFor([&] { return callTo("10012")->ended; }, 5s))
        << "the server still holds the call";
    EXPECT_EQ(callTo("10012")->endedBy, "client");
}

}  // namespace
}  // namespace vocari::test

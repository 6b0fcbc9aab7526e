// The real program under its own virtual display against the local servers, ended the
// ways a desktop ends programs: a signal during a call (a logout, `kill`), a SIGKILL
// right after one, and a dump forced while it holds the account's secrets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Desktop.h"
#include "support/TestSupport.h"
#include "telephony/history/CallHistory.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SessionEndEndToEndTest : public ::testing::Test {
  protected:
    SessionEndEndToEndTest()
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

    std::unique_ptr<PeerProcess> startProgram(const std::vector<std::string>& extra = {}) {
        return std::make_unique<PeerProcess>(PeerProcess::binPath("vocari"),
                                             TestWorld::demoCommandLine(), extra);
    }

    void waitReady() {
        ASSERT_TRUE(eventually([&] { return world_->iax().isRegistered("12345"); }, 30s))
            << "never registered";
        ASSERT_TRUE(
            eventually([&] { return (origin_ = display_.windowOrigin()).has_value(); }, 20s))
            << "no main window";
    }

    std::optional<testbed::IaxServer::CallRecord> callTo(const std::string& number) const {
        for (const auto& call : world_->iax().calls())
            if (call.called == number) return call;
        return std::nullopt;
    }

    // Dials by clicking the dial pad and the call button, as a person would, and waits
    // for the server to answer.
    void dialAndWaitForTheAnswer(const std::string& number) {
        for (char key : number) display_.click(*origin_, keyCentre(key));
        display_.click(*origin_, kCallButton);
        ASSERT_TRUE(eventually([&] { return callTo(number) && callTo(number)->answered; }, 20s))
            << "the call did not connect";
    }

    fs::path profile() const { return folder_.path() / "config" / "vocari" / "vocari.ini"; }

    // The history file as the next start reads it.
    std::unique_ptr<telephony::CallHistory> savedHistory() const {
        auto history = std::make_unique<telephony::CallHistory>(profile());
        history->load();
        return history;
    }

    bool historyHoldsFinishedCall(const std::string& number) const {
        const auto history = savedHistory();
        const telephony::HistoryRecord* last =
            history->count() ? history->record(history->count() - 1) : nullptr;
        return last && last->number == number && last->durationText.rfind("Czas trwania:", 0) == 0;
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::optional<Spot> origin_;
};

// The account secret the command line carries: the keys' bytes, most significant first.
std::string accountSecretBytes() {
    std::string secret;
    for (uint32_t key : TestWorld::kDemoKeys)
        for (int shift = 24; shift >= 0; shift -= 8) secret += static_cast<char>(key >> shift);
    return secret;
}

bool logHas(const std::vector<std::string>& log, const std::string& line) {
    for (const auto& entry : log)
        if (entry.rfind(line, 0) == 0) return true;
    return false;
}

// A logout or `kill` during a call: the program ends as the close button does after
// "Tak": the server sees the hang-up and the release, the call is in the history, and
// the exit is a clean one.
TEST_F(SessionEndEndToEndTest, SigtermDuringACallHangsUpReleasesAndKeepsTheCall) {
    auto program = startProgram();
    ASSERT_NO_FATAL_FAILURE(waitReady());
    ASSERT_NO_FATAL_FAILURE(dialAndWaitForTheAnswer("10012"));
    display_.screenshot("e2e-session-1-in-call");

    program->kill(SIGTERM);
    EXPECT_EQ(program->wait(), 0);
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 5s))
        << "the server still holds the call";
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_TRUE(logHas(world_->iax().log(), "END 10012 by client"));
    EXPECT_TRUE(logHas(world_->iax().log(), "REGREL 12345"));
    EXPECT_FALSE(world_->iax().isRegistered("12345"));
    EXPECT_TRUE(historyHoldsFinishedCall("10012"));
}

// Killed outright right after a call: the call was written when it ended, in one step,
// so the file is whole and holds it.
TEST_F(SessionEndEndToEndTest, KilledRightAfterACallKeepsAWholeHistory) {
    auto program = startProgram();
    ASSERT_NO_FATAL_FAILURE(waitReady());
    ASSERT_NO_FATAL_FAILURE(dialAndWaitForTheAnswer("10012"));
    display_.click(*origin_, kCallButton);  // the hang-up button takes its place
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 20s)) << "the call did not end";
    ASSERT_TRUE(eventually([&] { return historyHoldsFinishedCall("10012"); }, 10s))
        << "the call did not reach the history file while the program ran";

    program->kill(SIGKILL);
    program->wait();
    EXPECT_TRUE(historyHoldsFinishedCall("10012"));
    EXPECT_EQ(savedHistory()->count(), 1u);
    // Nothing half-written is left beside it.
    for (const auto& entry : fs::directory_iterator(profile().parent_path()))
        EXPECT_TRUE(entry.path().extension() == ".ini" || entry.path().extension() == ".conf")
            << entry.path();
}

// While the program holds the account's secrets: it changed its environment only before
// its first thread started and put no secret there, and no core dump can be made of it.
TEST_F(SessionEndEndToEndTest, HoldingSecretsNoDumpIsMadeAndTheEnvironmentIsSettledEarly) {
    const fs::path envLog = folder_.path() / "environment-changes.txt";
    // A dump would land in the working folder, at any size.
    const fs::path previousFolder = fs::current_path();
    const fs::path dumps = folder_.path() / "dumps";
    fs::create_directories(dumps);
    fs::current_path(dumps);
    rlimit previousLimit{};
    ::getrlimit(RLIMIT_CORE, &previousLimit);
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    const bool dumpsAllowed = ::setrlimit(RLIMIT_CORE, &unlimited) == 0;

    auto program = startProgram({"LD_PRELOAD=" + PeerProcess::binPath("libvocari_env_watch.so"),
                                 "VOCARI_ENV_WATCH_LOG=" + envLog.string()});
    fs::current_path(previousFolder);
    ::setrlimit(RLIMIT_CORE, &previousLimit);
    ASSERT_TRUE(dumpsAllowed);
    ASSERT_NO_FATAL_FAILURE(waitReady());
    ASSERT_TRUE(eventually([&] { return fs::exists(envLog); }, 5s)) << "the watch was not loaded";

    const std::string secret = accountSecretBytes();
    std::ifstream changes(envLog);
    const std::string own = std::to_string(program->pid()) + " ";
    for (std::string line; std::getline(changes, line);) {
        if (line.rfind(own, 0) != 0) continue;  // the web engine's helper processes
        std::istringstream fields(line.substr(own.size()));
        int threads = 0;
        fields >> threads;
        EXPECT_EQ(threads, 1) << "changed while other threads ran: " << line;
        EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in the environment";
    }
    std::ifstream environ("/proc/" + std::to_string(program->pid()) + "/environ");
    const std::string initial((std::istreambuf_iterator<char>(environ)), {});
    EXPECT_EQ(initial.find(secret), std::string::npos);

    program->kill(SIGQUIT);  // its default action is a core dump
    const int status = program->waitStatus();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGQUIT);
    EXPECT_FALSE(WCOREDUMP(status)) << "a core dump was written";
    EXPECT_TRUE(fs::is_empty(dumps));
}

}  // namespace
}  // namespace vocari::test

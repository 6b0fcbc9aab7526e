// The call flow of the real program under a virtual display against the local servers,
// driven as a person drives it: calls that the server turns away (busy, congestion,
// forbidden, no such number) and a new call right after them; a server that goes
// silent during a call, for a moment and for good; numbers handed over by a later copy
// and by the history during a call; a registration refused during a call. What the
// window says comes from its UI trace (VOCARI_UI_TRACE), the rest from the servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Desktop.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"
#include "world/TestWorld.h"

namespace vocari::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Spot kHistoryTab{226, 96}, kPhoneTab{40, 96};
// "Moje konto" on the phone page.
constexpr Spot kAccountButton{9 + 10 + 30, 119 + 35 + 10};
// The second row of the history list (39 pixels a row).
constexpr Spot kSecondHistoryRow{9 + 100, 119 + 3 + 39 + 20};
// The number field of the phone page, in the main window.
constexpr int kFieldLeft = 9 + 40, kFieldTop = 119 + 86, kFieldWidth = 190, kFieldHeight = 18;

struct Box {
    int x, y, width, height;
};

// The visible windows with exactly this title (the main window and its questions).
std::vector<Box> windowsTitled(const std::string& display, const std::string& title) {
    std::istringstream ids(run("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" +
                               title + "$' 2>/dev/null"));
    std::vector<Box> boxes;
    for (std::string id; std::getline(ids, id);) {
        std::istringstream shell(
            run("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + id));
        Box box{-1, -1, 0, 0};
        for (std::string line; std::getline(shell, line);) {
            const auto value = [&](const char* key) {
                return line.rfind(key, 0) == 0 ? std::stoi(line.substr(std::strlen(key))) : -1;
            };
            if (int v = value("X="); v >= 0) box.x = v;
            if (int v = value("Y="); v >= 0) box.y = v;
            if (int v = value("WIDTH="); v >= 0) box.width = v;
            if (int v = value("HEIGHT="); v >= 0) box.height = v;
        }
        boxes.push_back(box);
    }
    return boxes;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// The real program with its UI trace on, and what it said so far.
class Program {
  public:
    explicit Program(const std::vector<std::string>& arguments)
        : process_(PeerProcess::binPath("vocari"), arguments, {"VOCARI_UI_TRACE=1"}) {}

    // Reads the program's output until a trace line "<what>: <text>" satisfies `match`
    // (given "<what>: <text>" whole when `what` is "*"); false when none did in time or
    // the program ended.
    bool shows(const std::string& what, const std::function<bool(const std::string&)>& match,
               std::chrono::milliseconds timeout) {
        const std::string prefix = "vocari-ui: " + (what == "*" ? "" : what + ": ");
        bool matched = false, ended = false;
        eventually(
            [&] {
                // Everything the program has said by now, up to the first line that matches.
                while (const auto line = process_.readLine(1ms)) {
                    if (line->rfind("vocari-ui: ", 0) == 0) said_.push_back(line->substr(11));
                    if (line->rfind(prefix, 0) == 0 && match(line->substr(prefix.size())))
                        return matched = true;
                }
                return ended = exited();
            },
            timeout);
        return matched && !ended;
    }
    bool shows(const std::string& what, const std::string& text,
               std::chrono::milliseconds timeout) {
        return shows(
            what, [&](const std::string& t) { return t == text; }, timeout);
    }
    // What the trace said, "<what>: <text>" a line, from the `from`th line on.
    std::string said(size_t from = 0) const {
        std::string all;
        for (size_t i = from; i < said_.size(); ++i) all += said_[i] + "\n";
        return all;
    }
    size_t lines() const { return said_.size(); }
    // The text of the last "<what>" line.
    std::string last(const std::string& what) const {
        for (auto it = said_.rbegin(); it != said_.rend(); ++it)
            if (startsWith(*it, what + ": ")) return it->substr(what.size() + 2);
        return {};
    }
    // Whether the process has ended (a zombie waiting to be reaped counts).
    bool exited() const {
        std::ifstream stat("/proc/" + std::to_string(process_.pid()) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close == std::string::npos || text.size() < close + 3 || text[close + 2] == 'Z';
    }
    int wait() { return process_.wait(); }

  private:
    PeerProcess process_;
    std::vector<std::string> said_;
};

class CallFlowEndToEndTest : public ::testing::Test {
  protected:
    CallFlowEndToEndTest()
        : home_("HOME", folder_.path().string()),
          config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          cache_("XDG_CACHE_HOME", (folder_.path() / "cache").string()),
          runtime_("XDG_RUNTIME_DIR", folder_.path().string()),
          sandbox_("QTWEBENGINE_DISABLE_SANDBOX", ::geteuid() == 0 ? "1" : "0"),
          platform_("QT_QPA_PLATFORM", "xcb") {}

    // The servers, with the VoIP server's options of the test, and the program's
    // environment pointing at them.
    void startWorld(TestWorld::Options options = {}) {
        world_ = std::make_unique<TestWorld>(options);
        ASSERT_TRUE(display_.started());
        std::vector<std::pair<std::string, std::string>> values = world_->environment();
        values.emplace_back("DISPLAY", display_.name());
        for (const auto& [name, value] : values)
            environment_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    // Starts the program and waits until its window shows the balance.
    void startProgram() {
        program_ = std::make_unique<Program>(TestWorld::demoCommandLine());
        ASSERT_TRUE(program_->shows(
            "status", [](auto& t) { return startsWith(t, "Stan konta: 2"); }, 60s))
            << "the balance never showed\n"
            << program_->said();
        ASSERT_TRUE(
            eventually([&] { return (origin_ = display_.windowOrigin()).has_value(); }, 20s));
    }

    void click(Spot at) { display_.click(*origin_, at); }
    void type(const std::string& number) {
        for (char key : number) click(keyCentre(key));
    }

    std::optional<testbed::IaxServer::CallRecord> callTo(const std::string& number) const {
        std::optional<testbed::IaxServer::CallRecord> found;
        for (const auto& call : world_->iax().calls())
            if (call.called == number) found = call;
        return found;
    }
    bool answered(const std::string& number) const {
        const auto call = callTo(number);
        return call && call->answered;
    }

    // Dials by the dial pad and the call button, and waits until the call is connected.
    void callAndWaitConnected(const std::string& number) {
        type(number);
        click(kCallButton);
        ASSERT_TRUE(program_->shows("status", "Połączono ...", 30s))
            << "the call to " << number << " did not connect\n"
            << program_->said();
    }

    // Answers the open question by its key, and waits until it has closed.
    void answer(const std::string& key) {
        display_.key(key);
        EXPECT_TRUE(
            eventually([&] { return windowsTitled(display_.name(), "Vocari").size() == 1; }, 10s))
            << "the question stayed open";
    }

    // Closes the program with the large close button and gives the saved history.
    std::string closeAndReadHistory() {
        click(kLargeClose);
        if (!eventually([&] { return program_->exited(); }, 30s)) {
            ADD_FAILURE() << "the program did not end\n" << program_->said();
            return {};
        }
        EXPECT_EQ(program_->wait(), 0);
        return savedProfile(folder_.path() / "config");
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    std::unique_ptr<TestWorld> world_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<Program> program_;
    std::optional<Spot> origin_;
};

// Each refusal is named in the status line until the next key; a busy or congested line
// is let go at once (the server would hold it for a minute), so the next dial connects;
// every dialled call is in the history, and no other.
TEST_F(CallFlowEndToEndTest, RefusedCallsSayWhyAndTheNextDialFollowsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startWorld({.busyHangupMs = 60000}));
    ASSERT_NO_FATAL_FAILURE(startProgram());

    struct Case {
        std::string number, says;
        bool heldByTheServer;  // busy and congestion: the server waits for the caller
    };
    const Case cases[] = {{"403", "Połączenie odrzucone", false},
                          {"404", "Nie ma takiego numeru", false},
                          {"503", "Brak wolnych łączy", true},
                          {"486", "Numer zajęty", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        type(c.number);  // the first key also clears the last call's reason
        click(kCallButton);
        ASSERT_TRUE(program_->shows("status", c.says, 30s)) << program_->said();
        if (c.heldByTheServer) {
            ASSERT_TRUE(
                eventually([&] { return callTo(c.number) && callTo(c.number)->ended; }, 10s));
            EXPECT_EQ(callTo(c.number)->endedBy, testbed::IaxServer::EndedBy::Client);
        }
    }
    display_.screenshot("e2e-callflow-1-busy");

    // Right after the busy line: the next number is dialled and connects.
    type("10012");
    ASSERT_TRUE(program_->shows(
        "status", [](auto& t) { return startsWith(t, "Stan konta: "); }, 10s))
        << "the reason outlived the next key\n"
        << program_->said();
    click(kCallButton);
    ASSERT_TRUE(eventually([&] { return answered("10012"); }, 20s))
        << "the call after the busy line did not connect\n"
        << program_->said();
    ASSERT_TRUE(program_->shows("status", "Połączono ...", 20s)) << program_->said();
    click(kCallButton);  // hangs up
    ASSERT_TRUE(program_->shows("label", "Ostatni numer:", 20s)) << program_->said();
    ASSERT_TRUE(eventually([&] { return callTo("10012")->ended; }, 10s));
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);

    const std::string history = closeAndReadHistory();
    EXPECT_NE(history.find("Count=5"), std::string::npos) << history;
}

// The server goes silent during a call: the window says so within seconds and keeps
// the call; back after five seconds, the call goes on; silent for good, the call is
// ended with the same words.
TEST_F(CallFlowEndToEndTest, ASilentServerIsToldKeptThroughAShortOutageAndGivenUp) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));
    const auto lost = [](const std::string& t) { return startsWith(t, "Utracono połączenie"); };

    const auto silentSince = Clock::now();
    world_->iax().setLossPercent(100);
    ASSERT_TRUE(program_->shows("status", lost, 10s)) << program_->said();
    // A five-second outage, counted from when the server fell silent.
    std::this_thread::sleep_until(silentSince + 5s);
    display_.screenshot("e2e-callflow-2-connection-lost");
    world_->iax().setLossPercent(0);
    ASSERT_TRUE(program_->shows("status", "Połączono ...", 10s)) << "the call did not come back\n"
                                                                 << program_->said();
    EXPECT_FALSE(callTo("10012")->ended);

    world_->iax().setLossPercent(100);
    ASSERT_TRUE(program_->shows("label", "Ostatni numer:", 60s)) << "the call was kept for ever\n"
                                                                 << program_->said();
    // Said in the same round as the label, so the last status is the one left standing.
    EXPECT_EQ(program_->last("status"), "Utracono połączenie") << program_->said();
    display_.screenshot("e2e-callflow-3-connection-given-up");
    world_->iax().setLossPercent(0);

    // The next key brings the balance back, and the page dials again.
    type("1");
    EXPECT_TRUE(program_->shows(
        "status", [](auto& t) { return startsWith(t, "Stan konta: "); }, 10s))
        << program_->said();
    closeAndReadHistory();
}

// A later copy hands over a number during a call: the call goes on, and the number is
// offered when the user has hung up, with the question beside the number, not over it.
// A number taken from the history during a call waits in the same way.
TEST_F(CallFlowEndToEndTest, NumbersHandedOverDuringACallWaitForItsEnd) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));

    std::vector<std::string> line = TestWorld::demoCommandLine();
    line.push_back("10013");
    PeerProcess second(PeerProcess::binPath("vocari"), line, {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(program_->shows("question", "105", 3s)) << "asked during the call";
    EXPECT_FALSE(callTo("10012")->ended);
    display_.screenshot("e2e-callflow-4-handed-over-during-call");

    const size_t beforeHangUp = program_->lines();
    click(kCallButton);  // the user hangs up
    ASSERT_TRUE(program_->shows("question", "105", 20s)) << program_->said();
    const std::string said = program_->said(beforeHangUp);
    EXPECT_NE(said.find("label: Wybierz numer:\nnumber: 10013\n"), std::string::npos) << said;
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);

    // The question leaves the number field in sight.
    std::vector<Box> boxes;
    ASSERT_TRUE(eventually(
        [&] { return (boxes = windowsTitled(display_.name(), "Vocari")).size() == 2; }, 10s));
    display_.screenshot("e2e-callflow-5-question-beside-the-number");
    for (const Box& box : boxes) {
        if (box.x == origin_->x && box.y == origin_->y) continue;
        const int fieldTop = origin_->y + kFieldTop, fieldBottom = fieldTop + kFieldHeight;
        const int fieldLeft = origin_->x + kFieldLeft, fieldRight = fieldLeft + kFieldWidth;
        const bool apart = box.y >= fieldBottom || box.y + box.height <= fieldTop ||
                           box.x >= fieldRight || box.x + box.width <= fieldLeft;
        EXPECT_TRUE(apart) << "question at " << box.x << "," << box.y << " " << box.width << "x"
                           << box.height;
    }
    answer("y");
    ASSERT_TRUE(eventually([&] { return answered("10013"); }, 20s)) << program_->said();
    ASSERT_TRUE(program_->shows("status", "Połączono ...", 20s)) << program_->said();

    // During this call the history's earlier entry (the second row) is double-clicked.
    click(kHistoryTab);
    run("DISPLAY=" + display_.name() + " xdotool mousemove " +
        std::to_string(origin_->x + kSecondHistoryRow.x) + " " +
        std::to_string(origin_->y + kSecondHistoryRow.y) + " click 1 sleep 0.3 click --repeat 2 1");
    EXPECT_FALSE(program_->shows("question", "105", 3s)) << "asked during the call";
    EXPECT_FALSE(callTo("10013")->ended);
    click(kPhoneTab);
    const size_t beforeSecondHangUp = program_->lines();
    click(kCallButton);
    ASSERT_TRUE(program_->shows("question", "105", 20s)) << program_->said();
    EXPECT_NE(program_->said(beforeSecondHangUp).find("number: 10012\n"), std::string::npos)
        << program_->said(beforeSecondHangUp);
    answer("n");

    const std::string history = closeAndReadHistory();
    EXPECT_NE(history.find("Count=2"), std::string::npos) << history;
}

// One garbled answer to the balance query at a call's end leaves the balance shown as it
// was. The next call's end logs in again behind the user's back: the window shows the
// account's balance again, and "Moje konto" opens the account page rather than the
// service's refusal; the user is asked nothing and told nothing on the way.
TEST_F(CallFlowEndToEndTest, ALostTicketIsRegainedByTheNextBalanceQuery) {
    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    auto served = [&](const std::string& line) {
        const auto log = world_->account().log();
        return std::count(log.begin(), log.end(), line);
    };
    const auto shown = [](const std::string& balance) { return "Stan konta: " + balance + " PLN"; };
    ASSERT_EQ(program_->last("status"), shown("25.00"));
    const size_t start = program_->lines();

    // The call is billed, but the answer that says so is garbled.
    world_->account().setFaultOnce(3, testbed::AccountService::Fault::Garbage);
    const auto queries = served("command getCredits 12345");
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));
    click(kCallButton);  // hangs up
    ASSERT_TRUE(eventually([&] { return served("command getCredits 12345") > queries; }, 20s));
    ASSERT_TRUE(program_->shows("label", "Ostatni numer:", 20s)) << program_->said();
    ASSERT_NE(world_->users().balanceText("12345"), "25.00");

    // The next call's end: its balance query finds the ticket gone and logs in first.
    click(kCallButton);  // the last number again
    ASSERT_TRUE(program_->shows("status", "Połączono ...", 30s)) << program_->said();
    world_->iax().hangupAll();
    ASSERT_TRUE(eventually(
        [&] {
            const auto calls = world_->iax().calls();
            return std::all_of(calls.begin(), calls.end(), [](auto& call) { return call.ended; });
        },
        20s));
    const std::string balance = world_->users().balanceText("12345");
    EXPECT_TRUE(program_->shows("status", shown(balance), 30s))
        << "the balance never caught up with " << balance << "\n"
        << program_->said(start) << testing::PrintToString(world_->account().log());
    EXPECT_EQ(served("hello"), 2) << testing::PrintToString(world_->account().log());
    display_.screenshot("e2e-callflow-7-balance-regained");

    click(kAccountButton);
    ASSERT_TRUE(eventually([&] { return served("page myAccount 12345") == 1; }, 30s))
        << testing::PrintToString(world_->account().log());
    // A pixel of the account tab's padding, white once the account page shows.
    constexpr Spot kAccountTabMark{20, 79};
    std::optional<Spot> web;
    ASSERT_TRUE(
        eventually([&] { return (web = display_.windowOrigin("RarAduzav")).has_value(); }, 20s));
    EXPECT_TRUE(eventually(
        [&] {
            return display_.colourNow({web->x + kAccountTabMark.x, web->y + kAccountTabMark.y}) ==
                   "FFFFFF";
        },
        30s))
        << "the account page never showed";
    display_.screenshot("e2e-callflow-8-account-page-after-regain");
    EXPECT_EQ(program_->said(start).find("message: "), std::string::npos) << program_->said(start);
    EXPECT_EQ(program_->said(start).find("question: "), std::string::npos) << program_->said(start);
}

// The registration is refused while a call runs (the server no longer knows the login's
// secret): the window closes once, without asking about a call that no longer is.
TEST_F(CallFlowEndToEndTest, ARefusedRegistrationDuringACallClosesWithoutAFloodOfQuestions) {
    ASSERT_NO_FATAL_FAILURE(startWorld({.refreshSeconds = 3}));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));

    // The account is no longer this login's: its derived secret is gone, and a new login
    // with the copy's keys would be refused as well.
    world_->users().add({"12345", {1, 2, 3, 4}, 2500, 60, ""});
    bool asked = false;
    while (program_->shows(
        "*", [](auto& t) { return t == "question: 104" || startsWith(t, "message: "); }, 40s)) {
        asked = program_->last("question") == "104";
        if (asked) break;
        // The login's failure, told in a box of its own.
        EXPECT_TRUE(eventually([&] { return display_.keyInto("vocari", "Return"); }, 10s));
    }
    EXPECT_FALSE(asked) << "asked about a call that no longer is\n" << program_->said();
    if (asked) {
        std::this_thread::sleep_for(2s);
        EXPECT_LE(windowsTitled(display_.name(), "Vocari").size(), 2u) << "a flood of questions";
        display_.screenshot("e2e-callflow-6-flood");
        return;
    }
    EXPECT_TRUE(program_->exited());
    EXPECT_EQ(program_->wait(), 0);
}

// Every sound device goes during a call: the call goes on, the status line says so once
// and no box opens; the devices back, the line says the call is connected again.
TEST_F(CallFlowEndToEndTest, ACallThatLosesEverySoundDeviceGoesOnAndSaysSoOnce) {
    // A private sound server for this run, found by the program through its environment.
    TempDir audio;
    const std::string script = std::string(VOCARI_SOURCE_DIR) + "/scripts/virtual-audio";
    std::vector<std::unique_ptr<ScopedEnv>> audioEnvironment;
    {
        std::istringstream lines(run(script + " start " + audio.path().string()));
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                audioEnvironment.push_back(
                    std::make_unique<ScopedEnv>(line.substr(0, eq), line.substr(eq + 1)));
    }
    ASSERT_EQ(audioEnvironment.size(), 2u) << "the virtual sound devices did not start";
    struct StopAudio {
        std::string command;
        ~StopAudio() { std::system(command.c_str()); }
    } stopAudio{script + " stop " + audio.path().string()};
    const auto sinks = [] {
        return run("pactl list short modules | awk '/module-null-sink/{print $1}'");
    };
    ASSERT_FALSE(sinks().empty());

    ASSERT_NO_FATAL_FAILURE(startWorld());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));
    const size_t from = program_->lines();

    run("pactl list short modules | awk '/module-null-sink/{print $1}' | "
        "xargs -n1 pactl unload-module");
    ASSERT_TRUE(sinks().empty());
    ASSERT_TRUE(program_->shows("status", "Brak urządzenia dźwiękowego", 10s))
        << program_->said(from);
    display_.screenshot("e2e-callflow-7-no-sound-device");
    EXPECT_EQ(windowsTitled(display_.name(), "Vocari").size(), 1u) << "a box opened";

    run("pactl load-module module-null-sink sink_name=vocari_mic rate=8000 channels=1 && "
        "pactl load-module module-null-sink sink_name=vocari_speaker rate=8000 channels=1");
    ASSERT_TRUE(program_->shows("status", "Połączono ...", 10s)) << program_->said(from);
    EXPECT_FALSE(callTo("10012")->ended);
    const std::string said = program_->said(from);
    size_t told = 0;
    for (size_t at = said.find("Brak urządzenia"); at != std::string::npos;
         at = said.find("Brak urządzenia", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << said;

    click(kCallButton);  // hangs up
    ASSERT_TRUE(program_->shows("label", "Ostatni numer:", 20s)) << program_->said(from);
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);
}

}  // namespace
}  // namespace vocari::test

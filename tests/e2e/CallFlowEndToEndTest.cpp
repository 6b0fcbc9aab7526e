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
#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/IaxServer.h"
#include "report/ReportServer.h"
#include "support/TestSupport.h"
#include "world/PeerProcess.h"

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
    bool waitFor(const std::string& what, const std::function<bool(const std::string&)>& match,
                 std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const auto line =
                process_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::max<Clock::duration>(end - Clock::now(), 1ms)));
            if (!line) {
                if (exited()) return false;
                continue;
            }
            const std::string prefix = "vocari-ui: " + (what == "*" ? "" : what + ": ");
            if (line->rfind("vocari-ui: ", 0) == 0) said_.push_back(line->substr(11));
            if (line->rfind(prefix, 0) == 0 && match(line->substr(prefix.size()))) return true;
        }
        return false;
    }
    bool waitFor(const std::string& what, const std::string& text,
                 std::chrono::milliseconds timeout) {
        return waitFor(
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
          platform_("QT_QPA_PLATFORM", "xcb") {
        users_.add(
            {"12345", {kDemoKeys[0], kDemoKeys[1], kDemoKeys[2], kDemoKeys[3]}, 2500, 60, ""});
    }

    // The servers, with the VoIP server's options of the test, and the program's
    // environment pointing at them.
    void startWorld(testbed::IaxServer::Options iaxOptions = {}) {
        account_ = std::make_unique<testbed::AccountService>(
            users_, testbed::AccountService::Options{.certFile = certPath("server.pem"),
                                                     .keyFile = certPath("server.key")});
        ASSERT_TRUE(account_->start());
        iaxOptions.ringMs = 500;
        iax_ = std::make_unique<testbed::IaxServer>(users_, iaxOptions);
        ASSERT_TRUE(iax_->start());
        reports_ = std::make_unique<testbed::ReportServer>();
        ASSERT_TRUE(reports_->start());
        ASSERT_TRUE(display_.started());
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

    // Starts the program and waits until its window shows the balance.
    void startProgram() {
        program_ = std::make_unique<Program>(demoCommandLine());
        ASSERT_TRUE(program_->waitFor(
            "status", [](auto& t) { return startsWith(t, "Stan konta: 2"); }, 60s))
            << "the balance never showed\n"
            << program_->said();
        ASSERT_TRUE(::vocari::test::waitFor(
            [&] { return (origin_ = display_.windowOrigin()).has_value(); }, 20s));
    }

    void click(Spot at) { display_.click(*origin_, at); }
    void type(const std::string& number) {
        for (char key : number) click(keyCentre(key));
    }

    std::optional<testbed::IaxServer::CallRecord> callTo(const std::string& number) const {
        std::optional<testbed::IaxServer::CallRecord> found;
        for (const auto& call : iax_->calls())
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
        ASSERT_TRUE(program_->waitFor("status", "Połączono ...", 30s))
            << "the call to " << number << " did not connect\n"
            << program_->said();
    }

    // Answers the open question by its key, and waits until it has closed.
    void answer(const std::string& key) {
        display_.key(key);
        EXPECT_TRUE(::vocari::test::waitFor(
            [&] { return windowsTitled(display_.name(), "Vocari").size() == 1; }, 10s))
            << "the question stayed open";
    }

    // Closes the program with the large close button and gives the saved history.
    std::string closeAndReadHistory() {
        click(kLargeClose);
        if (!::vocari::test::waitFor([&] { return program_->exited(); }, 30s)) {
            ADD_FAILURE() << "the program did not end\n" << program_->said();
            return {};
        }
        EXPECT_EQ(program_->wait(), 0);
        std::ifstream profile(folder_.path() / "config" / "vocari" / "vocari.ini");
        return std::string((std::istreambuf_iterator<char>(profile)), {});
    }

    TempDir folder_;
    ScopedEnv home_, config_, cache_, runtime_, sandbox_, platform_;
    testbed::UserStore users_;
    std::unique_ptr<testbed::AccountService> account_;
    std::unique_ptr<testbed::IaxServer> iax_;
    std::unique_ptr<testbed::ReportServer> reports_;
    VirtualDisplay display_{640, 480};
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<Program> program_;
    std::optional<Spot> origin_;
};

// Each refusal is named in the status line until the next key; a busy or congested line
// is let go at once (the server would hold it for a minute), so the next dial connects;
// every dialled call is in the history, and no other.
TEST_F(CallFlowEndToEndTest, RefusedCallsSayWhyAndTheNextDialFollowsAtOnce) {
    testbed::IaxServer::Options options;
    options.busyHangupMs = 60000;
    ASSERT_NO_FATAL_FAILURE(startWorld(options));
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
        ASSERT_TRUE(program_->waitFor("status", c.says, 30s)) << program_->said();
        if (c.heldByTheServer) {
            ASSERT_TRUE(::vocari::test::waitFor(
                [&] { return callTo(c.number) && callTo(c.number)->ended; }, 10s));
            EXPECT_EQ(callTo(c.number)->endedBy, testbed::IaxServer::EndedBy::Client);
        }
    }
    display_.screenshot("e2e-callflow-1-busy");

    // Right after the busy line: the next number is dialled and connects.
    type("10012");
    ASSERT_TRUE(program_->waitFor(
        "status", [](auto& t) { return startsWith(t, "Stan konta: "); }, 10s))
        << "the reason outlived the next key\n"
        << program_->said();
    click(kCallButton);
    ASSERT_TRUE(::vocari::test::waitFor([&] { return answered("10012"); }, 20s))
        << "the call after the busy line did not connect\n"
        << program_->said();
    ASSERT_TRUE(program_->waitFor("status", "Połączono ...", 20s)) << program_->said();
    click(kCallButton);  // hangs up
    ASSERT_TRUE(program_->waitFor("label", "Ostatni numer:", 20s)) << program_->said();
    ASSERT_TRUE(::vocari::test::waitFor([&] { return callTo("10012")->ended; }, 10s));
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
    iax_->setLossPercent(100);
    ASSERT_TRUE(program_->waitFor("status", lost, 10s)) << program_->said();
    // A five-second outage, counted from when the server fell silent.
    std::this_thread::sleep_until(silentSince + 5s);
    display_.screenshot("e2e-callflow-2-connection-lost");
    iax_->setLossPercent(0);
    ASSERT_TRUE(program_->waitFor("status", "Połączono ...", 10s)) << "the call did not come back\n"
                                                                   << program_->said();
    EXPECT_FALSE(callTo("10012")->ended);

    iax_->setLossPercent(100);
    ASSERT_TRUE(program_->waitFor("label", "Ostatni numer:", 60s)) << "the call was kept for ever\n"
                                                                   << program_->said();
    // Said in the same round as the label, so the last status is the one left standing.
    EXPECT_EQ(program_->last("status"), "Utracono połączenie") << program_->said();
    display_.screenshot("e2e-callflow-3-connection-given-up");
    iax_->setLossPercent(0);

    // The next key brings the balance back, and the page dials again.
    type("1");
    EXPECT_TRUE(program_->waitFor(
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

    std::vector<std::string> line = demoCommandLine();
    line.push_back("10013");
    PeerProcess second(PeerProcess::binPath("vocari"), line, {});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_FALSE(program_->waitFor("question", "105", 3s)) << "asked during the call";
    EXPECT_FALSE(callTo("10012")->ended);
    display_.screenshot("e2e-callflow-4-handed-over-during-call");

    const size_t beforeHangUp = program_->lines();
    click(kCallButton);  // the user hangs up
    ASSERT_TRUE(program_->waitFor("question", "105", 20s)) << program_->said();
    const std::string said = program_->said(beforeHangUp);
    EXPECT_NE(said.find("label: Wybierz numer:\nnumber: 10013\n"), std::string::npos) << said;
    EXPECT_EQ(callTo("10012")->endedBy, testbed::IaxServer::EndedBy::Client);

    // The question leaves the number field in sight.
    std::vector<Box> boxes;
    ASSERT_TRUE(::vocari::test::waitFor(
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
    ASSERT_TRUE(::vocari::test::waitFor([&] { return answered("10013"); }, 20s))
        << program_->said();
    ASSERT_TRUE(program_->waitFor("status", "Połączono ...", 20s)) << program_->said();

    // During this call the history's earlier entry (the second row) is double-clicked.
    click(kHistoryTab);
    run("DISPLAY=" + display_.name() + " xdotool mousemove " +
        std::to_string(origin_->x + kSecondHistoryRow.x) + " " +
        std::to_string(origin_->y + kSecondHistoryRow.y) + " click 1 sleep 0.3 click --repeat 2 1");
    EXPECT_FALSE(program_->waitFor("question", "105", 3s)) << "asked during the call";
    EXPECT_FALSE(callTo("10013")->ended);
    click(kPhoneTab);
    const size_t beforeSecondHangUp = program_->lines();
    click(kCallButton);
    ASSERT_TRUE(program_->waitFor("question", "105", 20s)) << program_->said();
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
        const auto log = account_->log();
        return std::count(log.begin(), log.end(), line);
    };
    const auto shown = [](const std::string& balance) { return "Stan konta: " + balance + " PLN"; };
    ASSERT_EQ(program_->last("status"), shown("25.00"));
    const size_t start = program_->lines();

    // The call is billed, but the answer that says so is garbled.
    account_->setFaultOnce(3, testbed::AccountService::Fault::Garbage);
    const auto queries = served("command getCredits 12345");
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));
    click(kCallButton);  // hangs up
    ASSERT_TRUE(
        ::vocari::test::waitFor([&] { return served("command getCredits 12345") > queries; }, 20s));
    ASSERT_TRUE(program_->waitFor("label", "Ostatni numer:", 20s)) << program_->said();
    ASSERT_NE(users_.balanceText("12345"), "25.00");

    // The next call's end: its balance query finds the ticket gone and logs in first.
    click(kCallButton);  // the last number again
    ASSERT_TRUE(program_->waitFor("status", "Połączono ...", 30s)) << program_->said();
    iax_->hangupAll();
    ASSERT_TRUE(::vocari::test::waitFor(
        [&] {
            const auto calls = iax_->calls();
            return std::all_of(calls.begin(), calls.end(), [](auto& call) { return call.ended; });
        },
        20s));
    const std::string balance = users_.balanceText("12345");
    EXPECT_TRUE(program_->waitFor("status", shown(balance), 30s))
        << "the balance never caught up with " << balance << "\n"
        << program_->said(start) << testing::PrintToString(account_->log());
    EXPECT_EQ(served("hello"), 2) << testing::PrintToString(account_->log());
    display_.screenshot("e2e-callflow-7-balance-regained");

    click(kAccountButton);
    ASSERT_TRUE(::vocari::test::waitFor([&] { return served("page myAccount 12345") == 1; }, 30s))
        << testing::PrintToString(account_->log());
    // A pixel of the account tab's padding, white once the account page shows.
    constexpr Spot kAccountTabMark{20, 79};
    std::optional<Spot> web;
    ASSERT_TRUE(::vocari::test::waitFor(
        [&] { return (web = display_.windowOrigin("RarAduzav")).has_value(); }, 20s));
    EXPECT_TRUE(::vocari::test::waitFor(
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
    testbed::IaxServer::Options options;
    options.minRefresh = options.maxRefresh = 3;
    ASSERT_NO_FATAL_FAILURE(startWorld(options));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(callAndWaitConnected("10012"));

    // The account is no longer this login's: its derived secret is gone, and a new login
    // with the copy's keys would be refused as well.
    users_.add({"12345", {1, 2, 3, 4}, 2500, 60, ""});
    bool asked = false;
    while (program_->waitFor(
        "*", [](auto& t) { return t == "question: 104" || startsWith(t, "message: "); }, 40s)) {
        asked = program_->last("question") == "104";
        if (asked) break;
        // The login's failure, told in a box of its own.
        EXPECT_TRUE(waitFor([&] { return display_.keyInto("vocari", "Return"); }, 10s));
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

}  // namespace
}  // namespace vocari::test

/*
 * Tests the process-wide phone commands against a fake voice engine and a scripted account
 * service, without a real network. The PhoneCommandsTest fixture points the telephony at these
 * fakes through environment variables and an account-gateway factory. Each test then drives the
 * public Phone* functions and checks what they return, the engine calls the fake records, and the
 * message boxes shown. Registration is asynchronous, so tests wait with eventually() or post
 * engine events by hand. Because the telephony and the fake engine are shared by the whole
 * process, every test must end with PhoneStop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/TestSupport.h"
#include "telephony/PhoneCommands.h"
#include "world/FakeEngineModule.h"
#include "world/RecordingMessageBoxes.h"
#include "world/ScriptedAccount.h"

namespace vocari {
namespace {

using test::eventually;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// An outgoing active call that is not yet complete; kAnswered adds the complete flag to the same
// bits.
constexpr int kRinging = IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING;
constexpr int kAnswered = kRinging | IAXC_CALL_STATE_COMPLETE;
// "ABCD" followed by a zero byte: the account secret text is "ABCD".
constexpr uint32_t kAbcd = 0x41424344;

// An engine module that loads but lacks an entry point, used to reach the second load failure.
const std::string kIncompleteEngine =
    std::string(VOCARI_BIN_DIR) + "/libvocari_fake_engine_incomplete.so";

// Each test starts the process-wide telephony against the fake engine and a scripted
// account service, and stops it again.
class PhoneCommandsTest : public ::testing::Test {
  protected:
    // The environment is read when PhoneStart runs, so it must be set here before any test starts
    // the telephony.
    void SetUp() override {
        // No thread of ours runs here, so the environment may change.
        ::setenv("VOCARI_ENGINE", test::fakeEnginePath().c_str(), 1);
        ::setenv("VOCARI_VOIP_HOST", "voip.test", 1);
        ::setenv("VOCARI_ACCOUNT_HOST", "konto.test:8443", 1);
        // The fake engine lives for the whole process, so calls recorded and settings left by an
        // earlier test are cleared first.
        engine_.reset();
        // Each gateway the telephony asks for is built from script_, which tests change before
        // PhoneStart and read afterwards for login and query counts.
        setAccountGatewayFactory(
            [this] { return std::make_unique<test::ScriptedAccount>(script_); });
    }
    void TearDown() override {
        // Stopping comes before clearing the factory and hooks, so no worker can still be using
        // them when they are removed.
        PhoneStop();
        setAccountGatewayFactory(nullptr);
        setWebServiceHooks({});
    }

    // PhoneStart, then wait for Registered (the fake accepts every registration).
    void startRegistered(int user = 200) {
        // Without this reply the fake leaves the registration pending until a test posts one, as
        // RoadOfOneCall does.
        engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
        PhoneStart(user, kAbcd, 0, 0, 0);
        // State 2 is Registered; 0 is None, 1 Pending and 3 Failed in the tests below.
        ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    }

    // What every command gives when there is no client.
    static void expectNoClientResults() {
        EXPECT_EQ(PhoneGetCallState(), 5);
        EXPECT_EQ(PhoneGetBalance(), "");
        EXPECT_FALSE(PhoneDial("123"));
        EXPECT_FALSE(PhoneSendDtmf("1"));
        EXPECT_FALSE(PhoneHangUp());
        EXPECT_EQ(PhoneGetInputDevices(), "");
        EXPECT_EQ(PhoneGetOutputDevices(), "");
        EXPECT_EQ(PhoneGetInputLevel(), -1);
        EXPECT_EQ(PhoneGetOutputLevel(), -1);
        EXPECT_EQ(PhoneGetServiceUrl(), "");
        EXPECT_EQ(PhoneMakeAuthToken("myAccount"), "");
        PhoneSetSilenceThreshold(true);
        PhoneSetCodec(2);
        PhoneSetFilters(3);
        PhoneSetInputDevice("Mic");
        PhoneSetOutputDevice("Speakers");
        PhoneSetInputLevel(50);
        PhoneSetOutputLevel(50);
        PhoneDetachUi();
    }

    // A reference to the single process-wide fake, so everything it records carries across tests
    // unless reset.
    FakeEngineControl& engine_ = test::fakeEngine();
    test::ScriptedAccount::Script script_;
};

// Each word gives its bytes most significant first, and the text ends at the first zero byte in
// any word. In {0x41420043, ...} the zero third byte ends the text after two bytes, though a
// nonzero byte follows it. A leading zero byte gives an empty text.
TEST(AccountSecret, BytesMostSignificantFirstUpToTheFirstZero) {
    struct Case {
        uint32_t k[4];
        std::string expected;
    };
    const Case cases[] = {
        {{0x41424344, 0x45464748, 0x494A4B4C, 0x4D4E4F50}, "ABCDEFGHIJKLMNOP"},
        {{0x41424344, 0, 0x45464748, 0x494A4B4C}, "ABCD"},
        {{0x41420043, 0x45464748, 0, 0}, "AB"},
        {{0x41424344, 0x45460000, 0x47000000, 0}, "ABCDEF"},
        {{0x00414243, 0x44454647, 0x48494A4B, 0x4C4D4E4F}, ""},
        {{0xC5817A00, 0, 0, 0}, "\xC5\x81z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accountSecretText(c.k[0], c.k[1], c.k[2], c.k[3]), c.expected);
    }
}

TEST_F(PhoneCommandsTest, BeforeAnyStartCommandsAnswerAtOnceForNoClient) {
    // Before any start the registration is None, and the PhoneStop below must not reach the engine
    // at all.
    EXPECT_EQ(PhoneGetRegistrationState(), 0);
    expectNoClientResults();
    PhoneStop();
    EXPECT_THAT(engine_.calls(), IsEmpty());
}

TEST_F(PhoneCommandsTest, EngineThatCannotBeLoadedFailsTheWorker) {
    struct Case {
        const char* name;
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {"missing module", "/nonexistent/libvocari.so",
         "LoadLibrary failed with error 2: /nonexistent/libvocari.so: cannot open shared object "
         "file: No such file or directory"},
        {"entry point missing", kIncompleteEngine, "Load DLL failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("VOCARI_ENGINE", c.path.c_str(), 1);
        RecordingMessageBoxes boxes;
        PhoneStart(200, kAbcd, 0, 0, 0);
        // Waiting commands return once the worker has given up.
        EXPECT_EQ(PhoneGetBalance(), "");
        // Failed, because the worker gave up while loading the engine.
        EXPECT_EQ(PhoneGetRegistrationState(), 3);
        expectNoClientResults();
        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].caption, "Error");
        EXPECT_EQ(boxes.shown()[0].text, c.text);
        // The engine is loaded before the login, so a load failure means the account service is
        // never asked.
        EXPECT_EQ(script_.logins, 0);
        PhoneStop();
    }
}

// The page that shows the state is told of every change as it happens, on the thread
// that made it, and hears nothing once it has gone.
TEST_F(PhoneCommandsTest, ListenerHearsEveryChangeOfTheCopy) {
    // The listener runs on whichever thread changed the state, so heard is shared and must be
    // guarded.
    std::mutex mutex;
    std::vector<int> heard;  // under mutex
    PhoneSetRegistrationListener([&] {
        std::lock_guard lock(mutex);
        heard.push_back(PhoneGetRegistrationState());
    });
    startRegistered();
    PhoneStop();  // unregisters: the copy goes back to None
    // Clearing the listener before the second run means any entries can come only from the first
    // start and stop.
    PhoneSetRegistrationListener({});
    startRegistered();
    PhoneStop();

    std::lock_guard lock(mutex);
    ASSERT_GE(heard.size(), 2u);
    EXPECT_THAT(heard, Contains(2));
    // The last change heard is the stop's return to None.
    EXPECT_EQ(heard.back(), 0);
    // Only changes are told, so no two neighbours are equal.
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]) << i;
}

TEST_F(PhoneCommandsTest, RoadOfOneCall) {
    // Registers one input and one output device; the device lists below come from these.
    engine_.setDevices({{"Mic", IAXC_AD_INPUT, 4}, {"Speakers", IAXC_AD_OUTPUT, 5}}, 4, 5, 5);
    std::vector<int> copies;
    PhoneStart(200, kAbcd, 0, 0, 0);
    // Pending until the acceptance arrives; meanwhile no call state or balance is shown,
    // even though the login already brought a balance.
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 1; }));
    // Credentials are the user number and the secret text joined by a slash.
    EXPECT_EQ(script_.lastCredentials(), "200/ABCD");
    EXPECT_EQ(PhoneGetBalance(), "");
    // A ringing event posted while still pending. waitDelivered makes sure it reached the
    // telephony before the state is read.
    engine_.post({fakeCallState(0, kRinging)});
    ASSERT_TRUE(engine_.waitDelivered(5s));
    EXPECT_EQ(PhoneGetCallState(), 5);

    engine_.post({fakeRegistration(1, IAXC_REGISTRATION_REPLY_ACK)});
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    EXPECT_EQ(PhoneGetBalance(), "9.99");
    // The poll that returned 5 did not consume the queue.
    EXPECT_EQ(PhoneGetCallState(), 0);
    EXPECT_EQ(PhoneGetCallState(), 2);
    EXPECT_EQ(PhoneGetInputDevices(), "Mic\n");
    EXPECT_EQ(PhoneGetOutputDevices(), "Speakers\n");
    EXPECT_EQ(PhoneGetServiceUrl(), "https://konto.test:8443/tkphone.php");
    EXPECT_EQ(PhoneMakeAuthToken("myBilling"), "token(myBilling,200)");

    engine_.clearCalls();
    // A single leading plus is dropped, "++" loses only one plus, and a number without a plus
    // passes unchanged. The dial string is user:derived-secret@host/number, with the host from
    // VOCARI_VOIP_HOST.
    EXPECT_TRUE(PhoneDial("+48221234567"));
    EXPECT_TRUE(PhoneDial("++48221234567"));
    EXPECT_TRUE(PhoneDial("0221234567"));
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_call(200:derived-200@voip.test/48221234567)",
                                             "iaxc_call(200:derived-200@voip.test/+48221234567)",
                                             "iaxc_call(200:derived-200@voip.test/0221234567)"));

    engine_.post({fakeCallState(0, kAnswered)});
    ASSERT_TRUE(eventually([] { return PhoneGetCallState() == 3; }));
    engine_.clearCalls();
    // Hanging up drops only the current call; the FREE event posted next is what moves the state
    // on to 4.
    EXPECT_TRUE(PhoneHangUp());
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_dump_call()"));
    engine_.post({fakeCallState(0, IAXC_CALL_STATE_FREE)});
    ASSERT_TRUE(eventually([] { return PhoneGetCallState() == 4; }));
    // The balance is read again after the call, so the scripted second value 9.98 shows.
    EXPECT_EQ(PhoneGetBalance(), "9.98");
    EXPECT_EQ(PhoneGetCallState(), 0);
    EXPECT_EQ(PhoneGetCallState(), 0);

    engine_.clearCalls();
    // Stopping unregisters, drops every call and stops the engine's processing thread, in that
    // order.
    PhoneStop();
    EXPECT_EQ(PhoneGetRegistrationState(), 0);
    // The client that goes leaves no call behind in the engine.
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_unregister(1)", "iaxc_dump_all_calls()",
                                             "iaxc_stop_processing_thread()"));
    expectNoClientResults();
}

TEST_F(PhoneCommandsTest, DtmfKeysAreFiltered) {
    startRegistered();
    struct Case {
        std::string keys;
        bool sent;
        std::vector<std::string> calls;
    };
    // Only the first character is sent, and only if it is a digit, * or #. Anything else,
    // including a leading space or an empty string, is refused with no engine call.
    const Case cases[] = {
        {"5", true, {"iaxc_send_dtmf(5)"}},
        {"*", true, {"iaxc_send_dtmf(*)"}},
        {"#123", true, {"iaxc_send_dtmf(#)"}},
        {"a", false, {}},
        {"A", false, {}},
        {" 1", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        engine_.clearCalls();
        EXPECT_EQ(PhoneSendDtmf(c.keys), c.sent);
        EXPECT_THAT(engine_.calls(), ElementsAreArray(c.calls));
    }
}

TEST_F(PhoneCommandsTest, CodecIndexSelectsTheFormat) {
    startRegistered();
    struct Case {
        int index;
        std::vector<std::string> calls;
    };
    // Indices 7 and -1 select the same format as index 1. Only index 2 also sends speex settings.
    const Case cases[] = {
        {0, {"iaxc_set_formats(8,8)"}},
        {1, {"iaxc_set_formats(2,2)"}},
        {2, {"iaxc_set_formats(512,512)", "iaxc_set_speex_settings(1,-1,-1,0,5000,3)"}},
        {3, {"iaxc_set_formats(1024,1024)"}},
        {7, {"iaxc_set_formats(2,2)"}},
        {-1, {"iaxc_set_formats(2,2)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        engine_.clearCalls();
        PhoneSetCodec(c.index);
        EXPECT_THAT(engine_.calls(), ElementsAreArray(c.calls));
    }
}

TEST_F(PhoneCommandsTest, SettersReachTheEngineInItsUnits) {
    startRegistered();
    // The engine's fractions become whole percentages, cut rather than rounded: 0.999 gives 99.
    engine_.setLevels(0.999f, 0.25f);
    EXPECT_EQ(PhoneGetInputLevel(), 99);
    EXPECT_EQ(PhoneGetOutputLevel(), 25);
    engine_.clearCalls();
    // Percentages go back as fractions: 50 becomes 0.5 and 7.5 becomes 0.075.
    PhoneSetInputLevel(50);
    PhoneSetOutputLevel(7.5);
    // true sets a threshold of 0 and false sets -99. The filter flags reach the engine as one OR'd
    // value.
    PhoneSetSilenceThreshold(true);
    PhoneSetSilenceThreshold(false);
    PhoneSetFilters(IAXC_FILTER_DENOISE | IAXC_FILTER_ECHO);
    EXPECT_THAT(engine_.calls(),
                ElementsAre("iaxc_input_level_set(0.5)", "iaxc_output_level_set(0.075)",
                            "iaxc_set_silence_threshold(0)", "iaxc_set_silence_threshold(-99)",
                            "iaxc_set_filters(5)"));
}

TEST_F(PhoneCommandsTest, ReloginSwitchesUsers) {
    startRegistered(200);
    const int queriesBefore = script_.queries;
    engine_.clearCalls();
    // Relogin unregisters the current registration (id 1) before setting the new caller id and
    // registering user 300.
    PhoneRelogin(300, 0x57585900, 0, 0, 0);
    EXPECT_EQ(PhoneUserNumber(), "300");
    EXPECT_EQ(script_.lastCredentials(), "300/WXY");
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_unregister(1)", "iaxc_set_callerid(300,300)",
                                             "iaxc_register(300,derived-300,voip.test)"));
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    // Each registration made while the window is attached queries the balance once.
    EXPECT_EQ(script_.queries, queriesBefore + 1);

    // Once the window is gone a new registration needs no balance.
    PhoneDetachUi();
    PhoneRelogin(400, kAbcd, 0, 0, 0);
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    EXPECT_EQ(script_.queries, queriesBefore + 1);
    engine_.clearCalls();
    PhoneStop();
    // The third registration (200, then 300, then 400) has id 3, and stop unregisters it.
    EXPECT_THAT(engine_.calls(), Contains("iaxc_unregister(3)"));
}

TEST_F(PhoneCommandsTest, FailedLoginEndsTheWorker) {
    RecordingMessageBoxes boxes;
    script_.loginSucceeds = false;
    PhoneStart(200, kAbcd, 0, 0, 0);
    // A refused login ends as Failed with exactly one error box.
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 3; }));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Błąd połączenia z serwerem ");
    // The worker destroys the client on its own; the commands notice.
    ASSERT_TRUE(eventually([] { return !PhoneDial("1"); }));
    expectNoClientResults();
    EXPECT_THAT(engine_.calls(), Not(Contains("iaxc_register(200,secret,voip.test)")));
    PhoneStop();
    // With no worker running, Relogin only records the new user and makes no login, so the count
    // stays at 1.
    PhoneRelogin(300, kAbcd, 0, 0, 0);
    EXPECT_EQ(script_.logins, 1);
    EXPECT_EQ(PhoneUserNumber(), "300");

    // A new start after the failure runs a new worker.
    script_.loginSucceeds = true;
    // After the failure a fresh PhoneStart runs a new worker that registers normally.
    startRegistered(300);
}

// The engine loads while the first login waits, but nothing that depends on the login's
// outcome happens before the login has succeeded: no processing thread, no caller id, no
// registration; and none of it after a failed login.
TEST_F(PhoneCommandsTest, EngineIsLoadedForTheLoginAndRegistersOnlyAfterIt) {
    for (const bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "login succeeds" : "login fails");
        RecordingMessageBoxes boxes;
        engine_.reset();
        engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
        script_.loginSucceeds = succeeds;
        std::vector<std::string> callsDuringLogin;
        // A snapshot of the engine calls at the moment the account service is asked to log in.
        script_.onLogin = [&] { callsDuringLogin = engine_.calls(); };
        PhoneStart(200, kAbcd, 0, 0, 0);
        ASSERT_TRUE(eventually([&] { return PhoneGetRegistrationState() == (succeeds ? 2 : 3); }));

        // The engine is already initialised while the login is still in progress.
        EXPECT_THAT(callsDuringLogin, Contains("iaxc_initialize(1,1)"));
        const std::string touched[] = {"iaxc_start_processing_thread()",
                                       "iaxc_set_callerid(200,200)",
                                       "iaxc_register(200,derived-200,voip.test)"};
        for (const std::string& call : touched) {
            EXPECT_THAT(callsDuringLogin, Not(Contains(call)));
            if (succeeds)
                EXPECT_THAT(engine_.calls(), Contains(call));
            else
                EXPECT_THAT(engine_.calls(), Not(Contains(call)));
        }
        PhoneStop();
        script_.onLogin = nullptr;
    }
}

// Started before its window, the worker loads the engine once the window has been drawn,
// or after a bounded wait when it never is; either way the start goes on to registered.
TEST_F(PhoneCommandsTest, EngineHeldForTheWindowStillLoadsAndRegisters) {
    for (const bool drawn : {true, false}) {
        SCOPED_TRACE(drawn ? "window drawn" : "window never drawn");
        engine_.reset();
        engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
        // Holds the engine load until PhoneWindowDrawn or a bounded wait, so the undrawn case
        // takes longer to register.
        PhoneLoadEngineAfterWindow();
        PhoneStart(200, kAbcd, 0, 0, 0);
        if (drawn) PhoneWindowDrawn();
        ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
        EXPECT_THAT(engine_.calls(), Contains("iaxc_register(200,derived-200,voip.test)"));
        PhoneStop();
    }
}

TEST_F(PhoneCommandsTest, StopDuringLoginWaitsForIt) {
    test::Gate gate;
    // The login blocks inside onLogin until the gate opens, holding the worker mid-login.
    script_.onLogin = [&] { gate.pass(); };
    engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
    PhoneStart(200, kAbcd, 0, 0, 0);
    ASSERT_TRUE(gate.waitForArrival(10s));
    auto stopped = std::async(std::launch::async, [] { PhoneStop(); });
    // PhoneStop must still be waiting after 200 ms, because the login has not finished.
    EXPECT_EQ(stopped.wait_for(200ms), std::future_status::timeout);
    gate.open();
    // Once the login is released the stop completes and the engine's processing thread is stopped.
    stopped.get();
    EXPECT_THAT(engine_.calls(), Contains("iaxc_stop_processing_thread()"));
    expectNoClientResults();
}

TEST_F(PhoneCommandsTest, WebServiceGoesThroughTheHooks) {
    // Both hooks run on the thread that calls them, so no lock is needed.
    std::vector<std::string> seen;  // UI thread only: the hooks run on the caller's thread
    setWebServiceHooks({[&](const std::string& word) { seen.push_back("open " + word); },
                        [&] { seen.push_back("close"); }});
    OpenWebService("myAccount");
    OpenWebService("myPayment");
    startRegistered();
    PhoneStop();
    // The second PhoneStop, with no client left, adds no second close.
    PhoneStop();
    EXPECT_THAT(seen, ElementsAre("open myAccount", "open myPayment", "close"));
}

}  // namespace
}  // namespace vocari

/*
 * Drives PhoneClient through the fake engine module and a ScriptedAccount, checking the engine
 * calls it makes, its registration state and the queue of call states the page polls. Events
 * either go straight into OnEngineEvent on the test thread or are posted through the fake, which
 * delivers them on its own thread; waitDelivered then waits for that delivery. The account's
 * script counts logins and balance queries, and its onQuery hook lets a test hold a balance query
 * open to see what polls return meanwhile. Message boxes and reports are captured for the tests
 * that expect them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

#include "support/TestSupport.h"
#include "telephony/ExecutablePath.h"
#include "telephony/PhoneClient.h"
#include "world/FakeEngineModule.h"
#include "world/RecordingMessageBoxes.h"
#include "world/ScriptedAccount.h"

namespace vocari {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Set before any thread starts; the engine and the client read them.
const bool kEnvironment = [] {
    ::setenv("VOCARI_ENGINE", test::fakeEnginePath().c_str(), 1);
    ::setenv("VOCARI_VOIP_HOST", "voip.test:4570", 1);
    // The constant exists only so this lambda runs during static initialisation, ahead of main and
    // every test.
    return true;
}();

// An outgoing call that is up but not answered reads as connecting; adding the complete bit makes
// it an answered call.
constexpr int kRinging = IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING;
constexpr int kAnswered = kRinging | IAXC_CALL_STATE_COMPLETE;

class PhoneClientTest : public ::testing::Test {
  protected:
    // Each test starts with the fake's settings and records cleared, and with a client whose
    // account shares script_, whose counters the tests read back.
    void SetUp() override {
        engine_.reset();
        client_ = std::make_unique<PhoneClient>(std::make_unique<test::ScriptedAccount>(script_));
        ASSERT_TRUE(client_->LoadEngine());
        // Drops any calls made while loading, so each test's expectations list only the engine
        // calls its own steps cause.
        engine_.clearCalls();
    }
    // Destroying the client here stops the engine's processing thread before the next test resets
    // the shared fake.
    void TearDown() override { client_.reset(); }

    void loginAs(const std::string& user) {
        ASSERT_TRUE(client_->LoginAndRegister(user, "secret"));
        // A login only sends the request; the state stays pending until a registration reply
        // arrives.
        ASSERT_EQ(client_->RegistrationStateValue(), RegistrationPending);
    }

    // One fake engine serves the whole process, so this is a reference and not a fresh object.
    FakeEngineControl& engine_ = test::fakeEngine();
    test::ScriptedAccount::Script script_;
    std::unique_ptr<PhoneClient> client_;
};

// A step of a call-state scenario: an engine event (callNo, bits) or a poll that
// must read `expected`.
struct Step {
    enum { Event, Pop } kind;
    int callNo = 0;
    int bits = 0;
    int expected = 0;
};
Step event(int bits, int callNo = 0) { return {Step::Event, callNo, bits, 0}; }
Step pop(int expected) { return {Step::Pop, 0, 0, expected}; }

TEST_F(PhoneClientTest, CallStateRule) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int balanceQueries;
    };
    // Reading the cases: a poll returns the oldest unread state and a lone entry stays put, so
    // from idle a ringing event reads 0, then 2, then 2 again. A state equal to the last queued
    // one is not queued again, an end queues 4 followed by idle, and here each free or busy end of
    // the first slot costs one balance query.
    const Case cases[] = {
        {"answered call, read as it goes",
         {pop(0), pop(0), event(kRinging), pop(0), pop(2), pop(2), event(kRinging), pop(2),
          event(kAnswered), pop(2), pop(3), event(IAXC_CALL_STATE_FREE), pop(3), pop(4), pop(0),
          pop(0)},
         1},
        {"the head is the oldest unread entry, so repeats behind it are queued",
         {event(kRinging), event(kAnswered), event(kRinging), pop(0), pop(2), pop(3), pop(2),
          pop(2)},
         0},
        {"ringing bit alone changes nothing",
         {event(kRinging), event(kRinging | IAXC_CALL_STATE_RINGING), pop(0), pop(2), pop(2)},
         0},
        {"calls other than the first slot are only traced",
         {event(kRinging, 1), event(IAXC_CALL_STATE_FREE, 1), pop(0), pop(0)},
         0},
        {"busy line ends the call",
         {event(kRinging), event(IAXC_CALL_STATE_BUSY), pop(0), pop(2), pop(4), pop(0), pop(0)},
         1},
        {"active and outgoing win over busy",
         {event(kRinging | IAXC_CALL_STATE_BUSY), pop(0), pop(2), pop(2)},
         0},
        {"incoming and other states map to idle",
         {event(IAXC_CALL_STATE_ACTIVE), event(IAXC_CALL_STATE_OUTGOING | IAXC_CALL_STATE_COMPLETE),
          pop(0), pop(0)},
         0},
        {"each free event ends a call again",
         {event(IAXC_CALL_STATE_FREE), pop(0), pop(4), pop(0), event(IAXC_CALL_STATE_FREE), pop(0),
          pop(4), pop(0), pop(0)},
         2},
        {"an end that was not read yet is not queued twice",
         {event(IAXC_CALL_STATE_FREE), pop(0), event(IAXC_CALL_STATE_FREE), pop(4), pop(0), pop(0)},
         2},
    };
    // Every case gets a new client and a zeroed query count, so queued states and counts never
    // carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_.queries = 0;
        client_ = std::make_unique<PhoneClient>(std::make_unique<test::ScriptedAccount>(script_));
        ASSERT_TRUE(client_->LoadEngine());
        for (const auto& step : c.steps) {
            if (step.kind == Step::Event) {
                // Keep the trace lines out of the test log.
                testing::internal::CaptureStdout();
                const int result = client_->OnEngineEvent(fakeCallState(step.callNo, step.bits));
                testing::internal::GetCapturedStdout();
                // The client must answer 1 for each event it handles.
                EXPECT_EQ(result, 1);
            } else {
                EXPECT_EQ(client_->PopCallState(), step.expected);
            }
        }
        EXPECT_EQ(script_.queries, c.balanceQueries);
    }
}

TEST_F(PhoneClientTest, ChainsAreHandledWholeAndTraced) {
    // Three linked records: a call state, a levels event, and a type the client does not know.
    iaxc_event records[3] = {fakeCallState(0, kRinging | IAXC_CALL_STATE_RINGING),
                             fakeEventOfType(IAXC_EVENT_LEVELS), fakeEventOfType(9)};
    records[0].next = &records[1];
    records[1].next = &records[2];
    // One call handles the whole chain through next; the trace shows one --- header, a line of
    // every state bit for the call state, nothing for the levels event and Unknown 9 for the last.
    testing::internal::CaptureStdout();
    EXPECT_EQ(client_->OnEngineEvent(records[0]), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "---\n"
              "CallNum=0;FREE=0;ACTIVE=1;OUTGOING=1;COMPLETE=0;SELECTED=0;RINGING=1;BUSY=0;"
              "TRANSFER=0;\n"
              "Unknown 9\n");
    // The ringing bit beside active and outgoing still reads as connecting.
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(client_->PopCallState(), CallConnecting);

    testing::internal::CaptureStdout();
    // Slot 3's event is traced the same way, one header and one line of bits.
    client_->OnEngineEvent(fakeCallState(3, IAXC_CALL_STATE_FREE));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "---\nCallNum=3;FREE=1;ACTIVE=0;OUTGOING=0;COMPLETE=0;SELECTED=0;RINGING=0;BUSY=0;"
              "TRANSFER=0;\n");
}

TEST_F(PhoneClientTest, RegistrationRule) {
    struct Case {
        const char* name;
        int id;
        int reply;
        bool refresh;
        RegistrationState expected;
        int balanceQueries;
        int reports;
    };
    // The reply's id is matched against 1, the id the login got; other ids, including -1, leave
    // the state pending. An accepted reply queries the balance only while refresh is on, a timeout
    // keeps waiting and files one report, and an unknown reply code drops the state to none.
    const Case cases[] = {
        {"accepted", 1, IAXC_REGISTRATION_REPLY_ACK, true, RegistrationRegistered, 1, 0},
        {"accepted after the window closed", 1, IAXC_REGISTRATION_REPLY_ACK, false,
         RegistrationRegistered, 0, 0},
        {"rejected", 1, IAXC_REGISTRATION_REPLY_REJ, true, RegistrationFailed, 0, 0},
        {"timed out", 1, IAXC_REGISTRATION_REPLY_TIMEOUT, true, RegistrationPending, 0, 1},
        {"unexpected reply", 1, 99, true, RegistrationNone, 0, 0},
        {"accepted for another id", 2, IAXC_REGISTRATION_REPLY_ACK, true, RegistrationPending, 0,
         0},
        {"rejected for another id", 7, IAXC_REGISTRATION_REPLY_REJ, true, RegistrationPending, 0,
         0},
        {"nothing registered yet", -1, IAXC_REGISTRATION_REPLY_REJ, true, RegistrationPending, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.reset();
        script_.queries = 0;
        client_ = std::make_unique<PhoneClient>(std::make_unique<test::ScriptedAccount>(script_));
        ASSERT_TRUE(client_->LoadEngine());
        loginAs("200");
        client_->setRefreshBalanceOnRegistration(c.refresh);
        // Made anew each pass, so it holds only the reports filed for this case.
        test::ReportCapture reports;
        EXPECT_EQ(client_->OnEngineEvent(fakeRegistration(c.id, c.reply)), 1);
        EXPECT_EQ(client_->RegistrationStateValue(), c.expected);
        EXPECT_EQ(script_.queries, c.balanceQueries);
        ASSERT_EQ(reports.entries().size(), static_cast<size_t>(c.reports));
        if (c.reports) {
            EXPECT_THAT(reports.entries()[0].location,
                        testing::StartsWith(".\\TKPhoneDll.cpp:642 - "));
            EXPECT_EQ(reports.entries()[0].category, "Message");
            EXPECT_THAT(reports.entries()[0].xml, HasSubstr("IAXC_REGISTRATION_REPLY_TIMEOUT"));
        }
    }
}

// A refusal of a registration the server had accepted (a restart that lost the derived
// secret) asks for one new login, which releases the refused registration and registers
// anew; a refusal of the registration that follows a login is final and says why.
TEST_F(PhoneClientTest, RefusalAfterAcceptanceLogsInOnceMoreThenGivesUpWithTheBox) {
    RecordingMessageBoxes boxes;
    loginAs("200");
    // Before any refusal there is nothing to redo, so no login happens.
    EXPECT_FALSE(client_->LoginAgainIfRefused("200", "secret")) << "nothing refused yet";
    client_->OnEngineEvent(fakeRegistration(1, IAXC_REGISTRATION_REPLY_ACK));
    // A refusal of the accepted id 1 is not final: the state goes back to pending and no box
    // appears.
    client_->OnEngineEvent(fakeRegistration(1, IAXC_REGISTRATION_REPLY_REJ));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);
    EXPECT_TRUE(boxes.shown().empty());

    engine_.clearCalls();
    const int loginsBefore = script_.logins;
    // The new login releases id 1 first, then registers with the derived secret again, which gets
    // id 2.
    ASSERT_TRUE(client_->LoginAgainIfRefused("200", "secret"));
    EXPECT_FALSE(client_->LoginAgainIfRefused("200", "secret")) << "once per refusal";
    EXPECT_EQ(script_.logins, loginsBefore + 1);
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_unregister(1)", "iaxc_set_callerid(200,200)",
                                             "iaxc_register(200,derived-200,voip.test:4570)"));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);

    // The refused registration's own retries are stale now.
    client_->OnEngineEvent(fakeRegistration(1, IAXC_REGISTRATION_REPLY_REJ));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);
    // A refusal of id 2, the registration a login just made, is final: failed state, one warning
    // box, no further login.
    client_->OnEngineEvent(fakeRegistration(2, IAXC_REGISTRATION_REPLY_REJ));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationFailed);
    EXPECT_FALSE(client_->LoginAgainIfRefused("200", "secret"));
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Błąd połączenia z serwerem ");
    EXPECT_EQ(boxes.shown()[0].icon, MessageIcon::Warning);
}

TEST_F(PhoneClientTest, LoginStartsTheEngineOnceAndRegistersWithTheDerivedSecret) {
    // The first login initialises and starts the engine before registering; the secret passed to
    // iaxc_register is the account's derived one, not the password given.
    ASSERT_TRUE(client_->LoginAndRegister("200", "secret"));
    EXPECT_THAT(
        engine_.calls(),
        ElementsAre("iaxc_initialize(1,1)", "iaxc_set_silence_threshold(-99)",
                    "iaxc_set_event_callback(function)", "iaxc_start_processing_thread()",
                    "iaxc_set_callerid(200,200)", "iaxc_register(200,derived-200,voip.test:4570)"));
    EXPECT_TRUE(engine_.processing());

    // A later login replaces the registration: the first one is released, or the engine
    // would keep refreshing it.
    engine_.clearCalls();
    ASSERT_TRUE(client_->LoginAndRegister("300", "other"));
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_unregister(1)", "iaxc_set_callerid(300,300)",
                                             "iaxc_register(300,derived-300,voip.test:4570)"));
    // One that Unregister released already is not released twice.
    ASSERT_TRUE(client_->Unregister());
    engine_.clearCalls();
    // After Unregister released id 2, this login goes straight to callerid and register.
    ASSERT_TRUE(client_->LoginAndRegister("200", "secret"));
    EXPECT_THAT(engine_.calls(), testing::Not(testing::Contains("iaxc_unregister(2)")));

    // A refused request leaves the state pending.
    engine_.setRegisterResult(-1);
    // With iaxc_register answering -1, LoginAndRegister returns false.
    EXPECT_FALSE(client_->LoginAndRegister("300", "other"));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);
}

TEST_F(PhoneClientTest, FailedLoginShowsTheBoxAndLeavesTheEngineAlone) {
    RecordingMessageBoxes boxes;
    // The account refuses the login, so the client never touches the engine and sets the state to
    // failed.
    script_.loginSucceeds = false;
    EXPECT_FALSE(client_->LoginAndRegister("200", "secret"));
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationFailed);
    EXPECT_THAT(engine_.calls(), IsEmpty());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Błąd połączenia z serwerem ");
    EXPECT_EQ(boxes.shown()[0].caption, "telephony_client_test");
    EXPECT_EQ(boxes.shown()[0].icon, MessageIcon::Warning);

    // A later login that succeeds still has to start the engine.
    script_.loginSucceeds = true;
    ASSERT_TRUE(client_->LoginAndRegister("200", "secret"));
    EXPECT_THAT(engine_.calls(), testing::Contains("iaxc_start_processing_thread()"));
}

TEST_F(PhoneClientTest, UnregisterReleasesTheCurrentId) {
    // With nothing registered, Unregister returns false without asking the engine.
    EXPECT_FALSE(client_->Unregister());
    EXPECT_THAT(engine_.calls(), IsEmpty());

    // The id the client releases is the one iaxc_register returned, here 5.
    engine_.setRegisterResult(5);
    loginAs("200");
    EXPECT_TRUE(client_->Unregister());
    // An engine result of 0 makes Unregister return false; both calls send iaxc_unregister(5), so
    // a second Unregister sends the same id again.
    engine_.setUnregisterResult(0);
    EXPECT_FALSE(client_->Unregister());
    EXPECT_THAT(engine_.calls(), testing::Contains("iaxc_unregister(5)").Times(2));
}

TEST_F(PhoneClientTest, DialTextCarriesUserSecretHostAndNumber) {
    loginAs("200");
    engine_.clearCalls();
    // The dial text joins the user, the derived secret, the host from VOCARI_VOIP_HOST and the
    // number as user:secret@host/number.
    EXPECT_TRUE(client_->Dial("0048221234567"));
    EXPECT_THAT(engine_.calls(),
                ElementsAre("iaxc_call(200:derived-200@voip.test:4570/0048221234567)"));
}

// A dial the engine refuses (no free slot, a server name that does not resolve) never
// becomes a call, and the caller hears so.
TEST_F(PhoneClientTest, DialTheEngineRefusesIsNoCall) {
    loginAs("200");
    engine_.setCallResult(-1);
    EXPECT_FALSE(client_->Dial("486"));
}

// A busy or congested line is hung up here at once, so the engine's one call slot is
// free for the next dial; its end is queued once, with the cause the engine gave.
TEST_F(PhoneClientTest, ABusyLineIsLetGoAtOnceAndEndsOnceWithItsCause) {
    auto withCause = [](int bits, int cause) {
        iaxc_event e = fakeCallState(0, bits);
        e.ev.call.cause = cause;
        return e;
    };
    testing::internal::CaptureStdout();
    client_->OnEngineEvent(withCause(kRinging, 0));
    client_->OnEngineEvent(withCause(IAXC_CALL_STATE_BUSY, IAXC_CAUSE_CONGESTION));
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_dump_call()"));
    // The engine's free state after the hang-up belongs to the end already queued.
    client_->OnEngineEvent(withCause(IAXC_CALL_STATE_FREE, IAXC_CAUSE_CONGESTION));
    // Polls read idle, connecting, one end, then idle; the later free event added nothing, and
    // only one balance query ran.
    EXPECT_THAT(
        std::vector<int>({client_->PopCallState(), client_->PopCallState(), client_->PopCallState(),
                          client_->PopCallState(), client_->PopCallState()}),
        ElementsAre(CallIdle, CallConnecting, CallEnded, CallIdle, CallIdle));
    EXPECT_EQ(client_->CallEndCause(), IAXC_CAUSE_CONGESTION);
    EXPECT_EQ(script_.queries, 1);

    // The next call ends by itself, with its own cause.
    client_->OnEngineEvent(withCause(kAnswered, 0));
    client_->OnEngineEvent(withCause(IAXC_CALL_STATE_FREE, IAXC_CAUSE_NORMAL_CLEARING));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(client_->PopCallState(), CallConnected);
    EXPECT_EQ(client_->PopCallState(), CallEnded);
    // CallEndCause reports the cause of the latest end.
    EXPECT_EQ(client_->CallEndCause(), IAXC_CAUSE_NORMAL_CLEARING);
}

// The engine's word on where the call's sound goes: only "nowhere" is news for the
// page, a default device standing in is not, and a call's end forgets it.
TEST_F(PhoneClientTest, NoAudioDeviceFollowsTheEngineUntilTheCallEnds) {
    auto route = [](int r) {
        iaxc_event e = fakeEventOfType(IAXC_EVENT_AUDIO_DEVICE);
        e.ev.audio.route = r;
        return e;
    };
    client_->OnEngineEvent(fakeCallState(0, kAnswered));
    const struct {
        int route;
        bool none;
    } steps[] = {{IAXC_AUDIO_DEVICE_DEFAULT, false},
                 {IAXC_AUDIO_DEVICE_NONE, true},
                 {IAXC_AUDIO_DEVICE_CHOSEN, false},
                 {IAXC_AUDIO_DEVICE_NONE, true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.route);
        EXPECT_EQ(client_->OnEngineEvent(route(step.route)), 1);
        EXPECT_EQ(client_->NoAudioDevice(), step.none);
    }
    // The call's free event clears the flag even though the last route was NONE.
    client_->OnEngineEvent(fakeCallState(0, IAXC_CALL_STATE_FREE));
    EXPECT_FALSE(client_->NoAudioDevice());
}

TEST_F(PhoneClientTest, DevicesAreListedAndChosenByExactName) {
    // The lists keep the engine's order: duplicates and a name with a trailing space each appear,
    // every name ends with a newline, and a device with both flags shows in both lists.
    engine_.setDevices({{"Mic", IAXC_AD_INPUT, 10},
                        {"Speakers", IAXC_AD_OUTPUT, 11},
                        {"Headset", IAXC_AD_INPUT | IAXC_AD_OUTPUT, 12},
                        {"Mic", IAXC_AD_INPUT, 13},
                        {"Mic ", IAXC_AD_INPUT, 14}},
                       1, 2, 3);
    EXPECT_EQ(client_->InputDevices(), "Mic\nHeadset\nMic\nMic \n");
    EXPECT_EQ(client_->OutputDevices(), "Speakers\nHeadset\n");

    struct Case {
        const char* name;
        bool input;
        std::string device;
        std::string expectedSet;
    };
    // Current ids are 1, 2 and 3; a match replaces only the id for the chosen direction, the match
    // is case-sensitive and needs that direction's flag, and of two equal names the later one, 13,
    // wins over 10. The third id is passed back unchanged.
    const Case cases[] = {
        {"last of equal names wins", true, "Mic", "iaxc_audio_devices_set(13,2,3)"},
        {"no match keeps the current ids", true, "mic", "iaxc_audio_devices_set(1,2,3)"},
        {"an output is not an input", true, "Speakers", "iaxc_audio_devices_set(1,2,3)"},
        {"output by name", false, "Headset", "iaxc_audio_devices_set(1,12,3)"},
        {"an input is not an output", false, "Mic", "iaxc_audio_devices_set(1,2,3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass restores the same list and current ids, so one case's choice cannot move
        // another's starting point.
        engine_.setDevices({{"Mic", IAXC_AD_INPUT, 10},
                            {"Speakers", IAXC_AD_OUTPUT, 11},
                            {"Headset", IAXC_AD_INPUT | IAXC_AD_OUTPUT, 12},
                            {"Mic", IAXC_AD_INPUT, 13}},
                           1, 2, 3);
        engine_.clearCalls();
        if (c.input)
            client_->SelectInputDevice(c.device);
        else
            client_->SelectOutputDevice(c.device);
        // Every selection first reads the devices from the engine and then sets all three ids in
        // one call.
        EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_audio_devices_get()", c.expectedSet));
    }

    // An empty list gives an empty string, not a lone newline.
    engine_.setDevices({}, 0, 0, 0);
    EXPECT_EQ(client_->InputDevices(), "");
}

// The balance query blocks the engine's thread; while it runs the page must keep
// reading the old state, and the state it gates must appear only afterwards.
TEST_F(PhoneClientTest, BalanceQueryRunsBeforeTheStateItGatesAndDoesNotStallPolls) {
    std::mutex mutex;
    std::condition_variable changed;
    bool inQuery = false, release = false;
    // The hook blocks the query until releaseQuery, flagging inQuery while it waits; it resets
    // release itself, so the same hook serves the second query too.
    script_.onQuery = [&] {
        std::unique_lock lock(mutex);
        inQuery = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        inQuery = false;
        release = false;
    };
    auto waitInQuery = [&] {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, [&] { return inQuery; });
    };
    auto releaseQuery = [&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    };

    // The fake sends the acceptance from its own thread before iaxc_register returns.
    engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
    ASSERT_TRUE(client_->LoginAndRegister("200", "secret"));
    // The acceptance's balance query is now blocked on the fake's delivery thread.
    ASSERT_TRUE(waitInQuery());
    // While it blocks, polls still read pending and the old balance of 10.00.
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);
    EXPECT_EQ(client_->Balance(), "10.00");
    releaseQuery();
    ASSERT_TRUE(engine_.waitDelivered(5s));
    // Only after the query finished does the state read registered, with the new balance.
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationRegistered);
    EXPECT_EQ(client_->Balance(), "9.99");

    // Both posts are delivered in turn; the end's balance query blocks the delivery thread.
    engine_.post({fakeCallState(0, kAnswered)});
    engine_.post({fakeCallState(0, IAXC_CALL_STATE_FREE)});
    ASSERT_TRUE(waitInQuery());
    // Polls meanwhile see the answered state but not the end, and repeat Connected since it is the
    // only unread entry left.
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(client_->PopCallState(), CallConnected);
    EXPECT_EQ(client_->PopCallState(), CallConnected);
    releaseQuery();
    ASSERT_TRUE(engine_.waitDelivered(5s));
    EXPECT_EQ(client_->PopCallState(), CallConnected);
    EXPECT_EQ(client_->PopCallState(), CallEnded);
    EXPECT_EQ(client_->Balance(), "9.98");
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    // Three callbacks, the acceptance and both call states, each answered 1.
    EXPECT_THAT(engine_.callbackResults(), ElementsAre(1, 1, 1));
}

// While an incoming call rang, it held the one call slot and every dial silently did
// nothing; the client turns it away, and its end is no end of a call of the user's.
TEST_F(PhoneClientTest, IncomingCallIsTurnedAwayAndItsEndIsNotTheUsersCallEnding) {
    // Active and ringing without outgoing is a call coming in.
    const int incoming = IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_RINGING;
    testing::internal::CaptureStdout();
    client_->OnEngineEvent(fakeCallState(0, incoming));
    client_->OnEngineEvent(fakeCallState(0, incoming));
    // Two ringing events for the same incoming call bring one rejection.
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_reject_call_number(0)"));
    client_->OnEngineEvent(fakeCallState(0, IAXC_CALL_STATE_FREE));
    // Its free event queues no end and runs no balance query.
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(script_.queries, 0);

    // The user's own call in the freed slot then runs and ends as ever.
    client_->OnEngineEvent(fakeCallState(0, kRinging));
    client_->OnEngineEvent(fakeCallState(0, IAXC_CALL_STATE_FREE));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(client_->PopCallState(), CallConnecting);
    EXPECT_EQ(client_->PopCallState(), CallEnded);
    EXPECT_EQ(client_->PopCallState(), CallIdle);
    EXPECT_EQ(script_.queries, 1);
}

// A refresh of the old registration whose balance query is still running when a
// re-login begins must not show the new login as registered before its own reply.
TEST_F(PhoneClientTest, OldRegistrationsReplyDoesNotOverrideAReloginThatBeganMeanwhile) {
    loginAs("200");
    ASSERT_EQ(client_->OnEngineEvent(fakeRegistration(1, IAXC_REGISTRATION_REPLY_ACK)), 1);
    ASSERT_EQ(client_->RegistrationStateValue(), RegistrationRegistered);

    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    // The hook signals when the query starts and then blocks until release is set.
    script_.onQuery = [&, released] {
        entered.set_value();
        released.wait();
    };
    // The fake's thread delivers this refresh of id 1 and then blocks in its balance query.
    engine_.post({fakeRegistration(1, IAXC_REGISTRATION_REPLY_ACK)});  // a refresh
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    ASSERT_TRUE(client_->LoginAndRegister("300", "other"));  // gets id 2
    // The re-login sets the state to pending while the old refresh is still blocked.
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);
    release.set_value();
    ASSERT_TRUE(engine_.waitDelivered(5s));
    // Once the old query finishes, its acceptance of id 1 does not move the state to registered.
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationPending);

    // With the hook cleared, the balance query for id 2 returns at once.
    script_.onQuery = nullptr;
    engine_.post({fakeRegistration(2, IAXC_REGISTRATION_REPLY_ACK)});
    ASSERT_TRUE(engine_.waitDelivered(5s));
    // Only the reply for id 2 does.
    EXPECT_EQ(client_->RegistrationStateValue(), RegistrationRegistered);
}

TEST_F(PhoneClientTest, DestructionStopsTheProcessingThread) {
    loginAs("200");
    ASSERT_TRUE(engine_.processing());
    // Reset runs the destructor, which must call iaxc_stop_processing_thread.
    client_.reset();
    EXPECT_FALSE(engine_.processing());
    EXPECT_THAT(engine_.calls(), testing::Contains("iaxc_stop_processing_thread()"));
}

}  // namespace
}  // namespace vocari

/*
 * Drives the engine through registration and calls against the test server: registering and
 * releasing, a wrong secret, malformed arguments, answered, busy, rejected and refused calls, a
 * peer's silence, DTMF, slot selection, and incoming calls. In these tests the dialled number
 * picks the server's behaviour, for example 486 for busy and 300 for ringing without an answer.
 * State events for slot 0 are read from the EventLog, and the server's per-call records and the
 * user's balance, starting at 10.00, are checked after them. Tests that end a call mostly wait for
 * state 0 afterwards, since the engine has only one slot.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

#include "wire/Frame.h"
#include "wire/IeList.h"

#include "support/EngineHarness.h"
#include "support/Eventually.h"

namespace vocari::test {
namespace {

// Call-state bits under short names, so expected sequences read as bit sets. For example, A|O|S is
// an active, outgoing, selected call that has not been answered.
constexpr int A = IAXC_CALL_STATE_ACTIVE, O = IAXC_CALL_STATE_OUTGOING, R = IAXC_CALL_STATE_RINGING,
              C = IAXC_CALL_STATE_COMPLETE, S = IAXC_CALL_STATE_SELECTED, B = IAXC_CALL_STATE_BUSY;

using EngineCallTest = EngineTest;

TEST_F(EngineCallTest, RegistersAndReleases) {
    startAll();
    // registerAndWait returns the registration id, and every registration event must carry that
    // id.
    const int id = registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    EXPECT_TRUE(server_->isRegistered(kUser));
    EXPECT_EQ(EventLog::instance().registrationReplies(),
              std::vector<int>{IAXC_REGISTRATION_REPLY_ACK});
    for (const auto& e : EventLog::instance().events())
        if (e.type == IAXC_EVENT_REGISTRATION) {
            EXPECT_EQ(e.ev.reg.id, id);
        }

    // Unregistering returns 1 for a known id and 0 for an unknown one.
    EXPECT_EQ(iaxc_unregister(id), 1);
    EXPECT_EQ(iaxc_unregister(id + 100), 0);
    // The release reaches the server asynchronously. It is confirmed both by the server's state
    // and by its REGREL log line.
    eventually([&] { return !server_->isRegistered(kUser); });
    EXPECT_FALSE(server_->isRegistered(kUser));
    const auto log = server_->log();
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("REGREL ") + kUser), log.end());
}

TEST_F(EngineCallTest, WrongSecretIsRejected) {
    startAll();
    // The server's stored secret is changed after startup, so kSecret no longer matches. The
    // register call still returns a positive id, and the refusal arrives later as a REJ event.
    users_.setDerivedSecret(kUser, "something-else");
    const int id = iaxc_register(kUser, kSecret, host().c_str());
    ASSERT_GT(id, 0);
    EXPECT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_REJ, ms(5000)));
    EXPECT_FALSE(server_->isRegistered(kUser));
}

TEST_F(EngineCallTest, RejectsMalformedRequests) {
    startAll();
    // These arguments are refused at once with -1: an empty user, a port above 65535, a dial
    // string without a slash, one with no host between '@' and '/', and null. None of them takes
    // the slot, so slot 0 is still free afterwards.
    EXPECT_EQ(iaxc_register("", kSecret, host().c_str()), -1);
    EXPECT_EQ(iaxc_register(kUser, kSecret, "127.0.0.1:99999"), -1);
    EXPECT_EQ(iaxc_call("no-slash-here"), -1);
    EXPECT_EQ(iaxc_call("user:pw@/201"), -1);
    EXPECT_EQ(iaxc_call(nullptr), -1);
    EXPECT_EQ(iaxc_first_free_call(), 0);
}

struct CallCase {
    const char* number;
    // Every state event on slot 0, in order, up to the answer.
    std::vector<int> states;  // up to and including the answer
};

class AnsweredCallTest : public EngineTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(AnsweredCallTest, RingsIfItShouldThenCompletesAndEndsFree) {
    testbed::IaxServer::Options options;
    options.ringMs = 300;
    startAll(options);
    const int call = iaxc_call(dial(GetParam().number).c_str());
    ASSERT_EQ(call, 0);
    // The new call is selected at once and takes the only slot, so no free slot remains.
    EXPECT_EQ(iaxc_selected_call(), 0);
    EXPECT_EQ(iaxc_first_free_call(), -1);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & C; }, ms(5000)));
    EXPECT_EQ(EventLog::instance().states(0), GetParam().states);
    // Hung up a little over a second into the call by the clock that bills it.
    ASSERT_TRUE(eventually([&] {
        // Measured from the server's answeredAt, so the call lasts past one second by the billing
        // clock rather than the test's.
        const auto calls = server_->calls();
        return !calls.empty() && calls[0].answeredAt &&
               iax::Clock::now() - *calls[0].answeredAt >= ms(1100);
    }));
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
    // Once the call reaches the free state, the slot is usable again and nothing is selected.
    EXPECT_EQ(iaxc_first_free_call(), 0);
    EXPECT_EQ(iaxc_selected_call(), -1);

    ASSERT_TRUE(eventually([&] { return server_->calls().at(0).ended; }));
    const auto calls = server_->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caller, kUser);
    EXPECT_EQ(calls[0].called, GetParam().number);
    EXPECT_EQ(calls[0].endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_EQ(calls[0].format, static_cast<uint32_t>(IAXC_FORMAT_ALAW));
    EXPECT_EQ(calls[0].billedSeconds, 2);  // a little over one second, rounded up
    // The two billed seconds cost 0.02, taking 10.00 down to 9.98.
    EXPECT_EQ(users_.balanceText(kUser), "9.98");
}

// 201 answers without ringing, so its sequence has no R state. The other two numbers ring first
// for the 300 ms set above.
INSTANTIATE_TEST_SUITE_P(
    Numbers, AnsweredCallTest,
    ::testing::Values(CallCase{"201", {A | O | S, A | O | C | S}},
                      CallCase{"100777", {A | O | S, A | O | R | S, A | O | C | S}},
                      CallCase{"226600300", {A | O | S, A | O | R | S, A | O | C | S}}));

TEST_F(EngineCallTest, BusyNumberSetsTheBusyBitThenEnds) {
    testbed::IaxServer::Options options;
    options.busyHangupMs = 300;
    startAll(options);
    ASSERT_EQ(iaxc_call(dial("486").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(5000)));
    // Busy is no longer active, so a client sees the line as finished at once.
    EXPECT_EQ(EventLog::instance().states(0), (std::vector<int>{A | O | S, O | B | S, 0}));
    // The busy call was never answered, so nothing was billed.
    EXPECT_FALSE(server_->calls().at(0).answered);
    EXPECT_EQ(users_.balanceText(kUser), "10.00");
}

TEST_F(EngineCallTest, RejectedNumbersEndFreeWithTheCause) {
    startAll();
    for (const char* number : {"403", "404"}) {
        SCOPED_TRACE(number);
        // The log is cleared for each number, so each sequence is checked on its own. The texts
        // checked after the loop come from the 404 call alone.
        EventLog::instance().clear();
        ASSERT_EQ(iaxc_call(dial(number).c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(5000)));
        EXPECT_EQ(EventLog::instance().states(0), (std::vector<int>{A | O | S, 0}));
    }
    const auto texts = EventLog::instance().texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "No such context/extension"), texts.end());
}

// Every way the server turns a call away reaches the program as a cause it can name:
// with the busy or congested state, and again with the free state.
TEST_F(EngineCallTest, EveryRefusalCarriesItsCause) {
    testbed::IaxServer::Options options;
    options.busyHangupMs = 200;
    startAll(options);
    // Busy and congested calls show their cause twice: with the busy state and again with the free
    // state. Rejected calls go straight to free, carrying the bare cause numbers listed here.
    const struct {
        const char* number;
        int indicated;  // with the BUSY bit; 0 when the call is rejected outright
        int atTheEnd;
    } cases[] = {{"486", IAXC_CAUSE_USER_BUSY, IAXC_CAUSE_USER_BUSY},
                 {"503", IAXC_CAUSE_CONGESTION, IAXC_CAUSE_CONGESTION},
                 {"403", 0, 21},
                 {"404", 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EventLog::instance().clear();
        ASSERT_EQ(iaxc_call(dial(c.number).c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(5000)));
        // Causes of slot 0's state events in order. The first state, the outgoing one, always
        // carries 0.
        std::vector<int> causes;
        for (const auto& e : EventLog::instance().events())
            if (e.type == IAXC_EVENT_STATE && e.ev.call.callNo == 0)
                causes.push_back(e.ev.call.cause);
        if (c.indicated != 0) {
            EXPECT_EQ(causes, (std::vector<int>{0, c.indicated, c.atTheEnd}));
        } else {
            EXPECT_EQ(causes, (std::vector<int>{0, c.atTheEnd}));
        }
    }
}

// The engine tells how long a call's peer has been silent. A peer that falls silent is
// asked for a PONG after a second, so once it is back it is heard within a round trip
// even when no voice flows (the null device sends none).
TEST_F(EngineCallTest, APeersSilenceIsMeasuredAndEndsWhenItAnswersAgain) {
    startAll();
    // Slot 0 reports -1 while no call is there.
    EXPECT_EQ(iaxc_get_call_silence(0), -1);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & C; }, ms(5000)));
    auto silenceReaches = [](const std::function<bool(int)>& pred,
                             std::chrono::milliseconds limit) {
        return eventually([&] { return pred(iaxc_get_call_silence(0)); }, limit);
    };
    // The server drops everything, so the engine hears nothing and the silence must grow past 2.5
    // s.
    server_->setLossPercent(100);
    ASSERT_TRUE(silenceReaches([](int ms) { return ms >= 2500; }, ms(10000)));
    // The next regular keep-alive is ten seconds off; only the probe brings an answer.
    server_->setLossPercent(0);
    // Within 5 s of restoring traffic the silence drops below 500 ms. Requiring ms >= 0 also
    // excludes -1, so the call must still exist.
    EXPECT_TRUE(silenceReaches([](int ms) { return ms >= 0 && ms < 500; }, ms(5000)));
    EXPECT_FALSE(server_->calls().at(0).ended);
    iaxc_dump_call();
    // Read right after the hang-up, with no wait.
    EXPECT_EQ(iaxc_get_call_silence(0), -1);
}

TEST_F(EngineCallTest, WrongCallSecretIsRefused) {
    startAll();
    // The second argument to dial replaces the call's secret. The refusal comes before the server
    // records a call, so calls() stays empty.
    ASSERT_EQ(iaxc_call(dial("201", "bad").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(5000)));
    EXPECT_EQ(EventLog::instance().states(0), (std::vector<int>{A | O | S, 0}));
    EXPECT_TRUE(server_->calls().empty());
}

TEST_F(EngineCallTest, ServerHangupEndsTheCall) {
    testbed::IaxServer::Options options;
    options.ringMs = 50;
    startAll(options);
    // The short ring time lets the ringing state appear quickly.
    ASSERT_EQ(iaxc_call(dial("300").c_str()), 0);  // rings forever
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & R; }, ms(5000)));
    server_->hangupAll();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));
    EXPECT_EQ(server_->calls().at(0).endedBy, testbed::IaxServer::EndedBy::Server);
    EXPECT_EQ(users_.balanceText(kUser), "10.00");  // never answered, never billed
}

TEST_F(EngineCallTest, DtmfDigitsArriveInOrder) {
    startAll();
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & C; }, ms(5000)));
    for (char digit : std::string("12x*#90D"))  // 'x' is no DTMF digit and is dropped
        iaxc_send_dtmf(digit);
    // 7 is the length of the expected digits, "12*#90D".
    eventually([&] { return server_->calls().at(0).digits.size() >= 7; });
    EXPECT_EQ(server_->calls().at(0).digits, "12*#90D");
    iaxc_dump_call();
}

TEST_F(EngineCallTest, SelectionAndQuelchFollowTheSlots) {
    startAll();
    // Slot 5 does not exist, and quelch fails on an empty slot.
    EXPECT_EQ(iaxc_select_call(5), -1);
    EXPECT_EQ(iaxc_quelch(0, 0), -1);  // no call there
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    EXPECT_EQ(iaxc_call(dial("201").c_str()), -1);  // the only slot is taken
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & C; }, ms(5000)));
    // -1 deselects, and the next state event loses the S bit.
    EXPECT_EQ(iaxc_select_call(-1), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return !(s & S); }, ms(1000)));
    iaxc_dump_call();  // nothing selected: nothing to hang up
    // Five ticks give the ignored hang-up time to act; the last state must still not be 0.
    waitMediaTicks(5);
    EXPECT_NE(EventLog::instance().states(0).back(), 0);
    EXPECT_EQ(iaxc_quelch(0, 0), 0);
    EXPECT_EQ(iaxc_unquelch(0), 0);
    // Reselected, so the next dump does end the call.
    EXPECT_EQ(iaxc_select_call(0), 0);
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
}

TEST_F(EngineCallTest, IncomingCallRingsAndIsAnsweredOrRejected) {
    startAll();
    registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    // The server calls the registered user from 500. The engine reports A|R, with no S bit, until
    // the call is answered.
    ASSERT_TRUE(server_->callUser(kUser, "500"));
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == (A | R); }, ms(3000)));
    const auto events = EventLog::instance().events();
    // The first state event is the ringing one, and it carries both numbers.
    const auto ringing = std::find_if(events.begin(), events.end(), [](const iaxc_event& e) {
        return e.type == IAXC_EVENT_STATE;
    });
    EXPECT_STREQ(ringing->ev.call.remote, "500");
    EXPECT_STREQ(ringing->ev.call.local, kUser);
    // Answering also selects the call, hence A|C|S.
    iaxc_answer_call(0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == (A | C | S); }, ms(3000)));
    eventually([&] { return server_->calls().at(0).voiceFramesIn >= 5; });
    EXPECT_TRUE(server_->calls().at(0).answered);
    EXPECT_GE(server_->calls().at(0).voiceFramesIn, 5);  // our audio reaches the caller
    server_->hangupAll();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));

    // Cleared so the wait below sees only the second incoming call.
    EventLog::instance().clear();
    ASSERT_TRUE(server_->callUser(kUser, "501"));
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & R; }, ms(3000)));
    iaxc_reject_call_number(0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));
    // The rejected call is the server's second record, at index 1.
    eventually([&] { return server_->calls().at(1).ended; });
    EXPECT_FALSE(server_->calls().at(1).answered);
    EXPECT_EQ(server_->calls().at(1).endedBy, testbed::IaxServer::EndedBy::Client);
    EXPECT_EQ(users_.balanceText(kUser), "10.00");  // incoming calls cost nothing
}

TEST_F(EngineCallTest, StrangersCannotCallIn) {
    startAll();
    registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    // The address the engine registered from, where the stranger's datagram is sent.
    const auto engine = server_->addressOf(kUser);
    ASSERT_TRUE(engine);
    // A NEW from an address we never registered with goes unanswered.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    iax::IeList ies;
    // A minimal NEW frame: a version, the user as the called number, and a format.
    ies.addU16(iax::ie::Version, 2).add(iax::ie::CalledNumber, kUser).addU32(iax::ie::Format, 8);
    iax::FullFrame f;
    f.sourceCall = 42;
    f.type = iax::FrameType::Iax;
    f.subclass = iax::cmd::New;
    f.timestamp = 1;
    f.payload = ies.bytes();
    const auto bytes = iax::buildFull(f);
    const sockaddr_in to = engine->toSockaddr();
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // 300 ms for any reply. MSG_DONTWAIT makes recv return at once, with a negative result when
    // nothing arrived.
    waitMediaTicks(15);
    char reply[256];
    EXPECT_LT(recv(fd, reply, sizeof reply, MSG_DONTWAIT), 0);
    // No state event either: the engine never offered the call to the program.
    EXPECT_TRUE(EventLog::instance().states(0).empty());
    close(fd);
}

}  // namespace
}  // namespace vocari::test

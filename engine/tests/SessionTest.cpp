#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/Session.h"

namespace vocari::iax {
namespace {

const Endpoint kPeer{0x7f000001, 4569};

// Collects what a session sends, parsed back.
struct Wire {
    std::vector<FullFrame> frames;
    SendFn fn() {
        return [this](const Endpoint& to, const Bytes& data) {
            EXPECT_EQ(to, kPeer);
            auto d = parseDatagram(data);
            ASSERT_TRUE(d.full);
            frames.push_back(*d.full);
        };
    }
};

FullFrame fromPeer(uint8_t outSeq, uint8_t inSeq, uint64_t subclass = cmd::Ping,
                   uint32_t ts = 100) {
    FullFrame f;
    f.sourceCall = 77;
    f.destinationCall = 5;
    f.outSeq = outSeq;
    f.inSeq = inSeq;
    f.type = FrameType::Iax;
    f.subclass = subclass;
    f.timestamp = ts;
    return f;
}

class SessionTest : public ::testing::Test {
  protected:
    Clock::time_point t0 = Clock::now();
    Session session{5, kPeer, t0, RetryPolicy{}};
    Wire wire;
};

TEST_F(SessionTest, NumbersFramesAndStampsThemMonotonically) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
    ASSERT_EQ(wire.frames.size(), 2u);
    EXPECT_EQ(wire.frames[0].outSeq, 0);
    EXPECT_EQ(wire.frames[1].outSeq, 1);
    EXPECT_EQ(wire.frames[0].destinationCall, 0);  // no peer call number yet
    EXPECT_GT(wire.frames[1].timestamp, wire.frames[0].timestamp);
    EXPECT_FALSE(wire.frames[0].retransmission);
}

TEST_F(SessionTest, InSequenceFramesAcknowledgeImplicitlyAndTeachThePeerCall) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
    EXPECT_EQ(session.receive(fromPeer(0, 1), t0, wire.fn()), Session::Receive::Deliver);
    EXPECT_FALSE(session.allAcknowledged());  // only the first was covered
    EXPECT_EQ(session.peerCall(), 77);
    EXPECT_EQ(session.receive(fromPeer(1, 2), t0, wire.fn()), Session::Receive::Deliver);
    EXPECT_TRUE(session.allAcknowledged());
    EXPECT_EQ(session.inSeq(), 2);
    // Nothing is retransmitted once acknowledged.
    wire.frames.clear();
    EXPECT_TRUE(session.service(t0 + std::chrono::seconds(60), wire.fn()));
    EXPECT_TRUE(wire.frames.empty());
}

TEST_F(SessionTest, DuplicatesAreAcknowledgedAgainAndGapsAskForResend) {
    ASSERT_EQ(session.receive(fromPeer(0, 0, cmd::Ping, 40), t0, wire.fn()),
              Session::Receive::Deliver);
    wire.frames.clear();
    EXPECT_EQ(session.receive(fromPeer(0, 0, cmd::Ping, 40), t0, wire.fn()),
              Session::Receive::Duplicate);
    ASSERT_EQ(wire.frames.size(), 1u);
    EXPECT_EQ(wire.frames[0].subclass, cmd::Ack);
    EXPECT_EQ(wire.frames[0].timestamp, 40u);  // an ACK echoes the stamp it answers
    EXPECT_EQ(wire.frames[0].inSeq, 1);

    wire.frames.clear();
    EXPECT_EQ(session.receive(fromPeer(3, 0), t0, wire.fn()), Session::Receive::OutOfOrder);
    ASSERT_EQ(wire.frames.size(), 1u);
    EXPECT_EQ(wire.frames[0].subclass, cmd::Vnak);
    EXPECT_EQ(wire.frames[0].inSeq, 1);  // what we expect next
    EXPECT_EQ(session.inSeq(), 1);
}

TEST_F(SessionTest, EveryFullFrameTakesItsSequenceNumberWhateverItCarries) {
    // As a server sends them: ANSWER, then the end of indications (0xff), a control
    // and a command nobody here knows, a voice format past 32 bits, a text.
    const std::vector<Bytes> datagrams = {
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 9, 0, 0, 4, 0x04},
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 12, 1, 0, 4, 0xff},
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 13, 2, 0, 4, 0x14},
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 14, 3, 0, 6, 0x63, 0x63, 0x01, 0x00},
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 15, 4, 0, 2, 0xa4, 1, 2, 3},
        {0x83, 0x84, 0x00, 0x05, 0, 0, 0, 16, 5, 0, 7, 0x00, 'h', 'i', 0},
    };
    for (size_t i = 0; i < datagrams.size(); ++i) {
        SCOPED_TRACE(i);
        const Datagram d = parseDatagram(datagrams[i]);
        ASSERT_TRUE(d.full);
        EXPECT_EQ(session.receive(*d.full, t0, wire.fn()), Session::Receive::Deliver);
        EXPECT_EQ(session.inSeq(), i + 1);
    }
    EXPECT_TRUE(wire.frames.empty());  // no VNAK for any of them
}

TEST_F(SessionTest, AGapIsAskedForOncePerRoundTrip) {
    session.noteRtt(100);  // a VNAK stands for 2 x 100 ms
    ASSERT_EQ(session.receive(fromPeer(0, 0), t0, wire.fn()), Session::Receive::Deliver);
    // Frame 1 is lost; 2..11 come every 20 ms.
    auto now = t0;
    for (uint8_t seq = 2; seq < 12; ++seq) {
        now += Millis(20);
        EXPECT_EQ(session.receive(fromPeer(seq, 0), now, wire.fn()), Session::Receive::OutOfOrder);
    }
    auto vnaks = [&] {
        return std::count_if(wire.frames.begin(), wire.frames.end(),
                             [](const FullFrame& f) { return f.subclass == cmd::Vnak; });
    };
    EXPECT_EQ(vnaks(), 1);
    EXPECT_EQ(wire.frames.front().inSeq, 1);
    // A round trip on, the gap is still there: asked for again, once.
    now += Millis(200);
    session.receive(fromPeer(12, 0), now, wire.fn());
    session.receive(fromPeer(13, 0), now + Millis(20), wire.fn());
    EXPECT_EQ(vnaks(), 2);
    // The gap fills; the next one is asked for at once.
    EXPECT_EQ(session.receive(fromPeer(1, 0), now, wire.fn()), Session::Receive::Deliver);
    EXPECT_EQ(session.receive(fromPeer(3, 0), now, wire.fn()), Session::Receive::OutOfOrder);
    EXPECT_EQ(vnaks(), 3);
    EXPECT_EQ(wire.frames.back().inSeq, 2);
}

TEST_F(SessionTest, VnaksForOneGapGetOneResend) {
    session.noteRtt(100);
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::LagRq, {}, t0, wire.fn());
    wire.frames.clear();
    // The peer has frame 0 and asks for 1 on; it repeats the VNAK for each frame of
    // ours that arrives before the resend does.
    for (int i = 0; i < 3; ++i)
        session.receive(fromPeer(0, 1, cmd::Vnak), t0 + Millis(10 * i), wire.fn());
    ASSERT_EQ(wire.frames.size(), 2u);
    EXPECT_EQ(wire.frames[0].outSeq, 1);
    EXPECT_EQ(wire.frames[1].outSeq, 2);
    EXPECT_TRUE(wire.frames[0].retransmission);
    // A VNAK from further on, at once: the first gap was filled and the next one is
    // open (the resends came reordered), so it is answered without waiting.
    session.receive(fromPeer(0, 2, cmd::Vnak), t0 + Millis(40), wire.fn());
    ASSERT_EQ(wire.frames.size(), 3u);
    EXPECT_EQ(wire.frames[2].outSeq, 2);
    // The same VNAK a round trip later means the resend was lost too: once more.
    session.receive(fromPeer(0, 2, cmd::Vnak), t0 + Millis(40 + 250), wire.fn());
    ASSERT_EQ(wire.frames.size(), 4u);
    EXPECT_EQ(wire.frames[3].outSeq, 2);
}

// Frames 3 and 2 overtake 1 on the way. Ours keeps them and hands them on in order
// once 1 comes; Asterisk's way (as the local server runs) drops them, asks for each,
// and answers every VNAK.
TEST(SessionGaps, EarlyFramesWaitForTheGapWhenKept) {
    struct Case {
        const char* name;
        bool ours;
        int vnaksSent;
        std::vector<uint8_t> delivered;  // after frame 1 comes
        int resendsForTwoVnaks;
    };
    const Case cases[] = {
        {"ours", true, 1, {1, 2, 3}, 1},
        {"asterisk", false, 3, {1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GapPolicy gaps;
        gaps.keepEarlyFrames = gaps.oneVnakPerGap = gaps.holdRepeatedVnaks = c.ours;
        const auto t0 = Clock::now();
        Session session{5, kPeer, t0, RetryPolicy{}, gaps};
        Wire wire;
        ASSERT_EQ(session.receive(fromPeer(0, 0), t0, wire.fn()), Session::Receive::Deliver);
        EXPECT_EQ(session.receive(fromPeer(3, 0), t0, wire.fn()), Session::Receive::OutOfOrder);
        EXPECT_EQ(session.receive(fromPeer(2, 0), t0, wire.fn()), Session::Receive::OutOfOrder);
        // The repeat of an early frame changes nothing.
        EXPECT_EQ(session.receive(fromPeer(3, 0), t0, wire.fn()), Session::Receive::OutOfOrder);
        EXPECT_EQ(wire.frames.size(), static_cast<size_t>(c.vnaksSent));
        for (const auto& f : wire.frames) EXPECT_EQ(f.subclass, cmd::Vnak);

        std::vector<uint8_t> delivered;
        EXPECT_EQ(session.receive(fromPeer(1, 0), t0, wire.fn()), Session::Receive::Deliver);
        delivered.push_back(1);
        while (auto next = session.nextKept()) delivered.push_back(next->outSeq);
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_EQ(session.inSeq(), c.delivered.back() + 1);

        wire.frames.clear();
        session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
        wire.frames.clear();
        session.receive(fromPeer(0, 0, cmd::Vnak), t0, wire.fn());
        session.receive(fromPeer(0, 0, cmd::Vnak), t0 + Millis(10), wire.fn());
        EXPECT_EQ(wire.frames.size(), static_cast<size_t>(c.resendsForTwoVnaks));
    }
}

TEST_F(SessionTest, FramesFromAnotherCallOfThePeerAreAnsweredWithInval) {
    ASSERT_EQ(session.receive(fromPeer(0, 0), t0, wire.fn()), Session::Receive::Deliver);
    FullFrame stray = fromPeer(0, 1, cmd::AuthReq);
    stray.sourceCall = 78;
    EXPECT_EQ(session.receive(stray, t0, wire.fn()), Session::Receive::Stray);
    ASSERT_EQ(wire.frames.size(), 1u);
    EXPECT_EQ(wire.frames[0].subclass, cmd::Inval);
    EXPECT_EQ(wire.frames[0].sourceCall, 5);
    EXPECT_EQ(wire.frames[0].destinationCall, 78);
    EXPECT_EQ(session.inSeq(), 1);  // our call's sequence is untouched
    EXPECT_EQ(session.peerCall(), 77);
    // Its INVALs and ACKs are not answered: no INVAL ping-pong.
    stray.subclass = cmd::Inval;
    EXPECT_EQ(session.receive(stray, t0, wire.fn()), Session::Receive::Stray);
    EXPECT_EQ(wire.frames.size(), 1u);
}

TEST_F(SessionTest, TokenBearingRequestsRetryNoSoonerThanTwoSecondsAndWithinTheTokensLife) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn(), std::nullopt,
                 Session::Retry::WithinToken);
    std::vector<long long> retryAt;
    bool alive = true;
    for (auto now = t0; alive && now < t0 + std::chrono::seconds(30);) {
        now += Millis(100);
        const size_t before = wire.frames.size();
        alive = session.service(now, wire.fn());
        if (wire.frames.size() > before)
            retryAt.push_back(std::chrono::duration_cast<Millis>(now - t0).count());
    }
    EXPECT_FALSE(alive);
    EXPECT_EQ(retryAt, (std::vector<long long>{2000, 4500, 7000, 9500}));
}

TEST_F(SessionTest, AFrameTooBigToSendTakesNoSequenceNumber) {
    EXPECT_FALSE(session.send(FrameType::Text, 0, Bytes(kMaxDatagram, 'x'), t0, wire.fn()));
    EXPECT_TRUE(wire.frames.empty());
    EXPECT_TRUE(session.allAcknowledged());
    EXPECT_TRUE(session.send(FrameType::Text, 0, Bytes(8, 'x'), t0, wire.fn()));
    EXPECT_EQ(wire.frames.at(0).outSeq, 0);
}

TEST_F(SessionTest, SequenceNumbersWrapAround) {
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(session.receive(fromPeer(static_cast<uint8_t>(i), 0), t0, wire.fn()),
                  Session::Receive::Deliver)
            << i;
    }
    EXPECT_EQ(session.receive(fromPeer(static_cast<uint8_t>(299), 0), t0, wire.fn()),
              Session::Receive::Duplicate);
}

TEST_F(SessionTest, VnakResendsEverythingUnacknowledged) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::LagRq, {}, t0, wire.fn());
    wire.frames.clear();
    EXPECT_EQ(session.receive(fromPeer(0, 1, cmd::Vnak), t0, wire.fn()), Session::Receive::Handled);
    ASSERT_EQ(wire.frames.size(), 2u);
    EXPECT_EQ(wire.frames[0].outSeq, 1);
    EXPECT_EQ(wire.frames[1].outSeq, 2);
    EXPECT_TRUE(wire.frames[0].retransmission);
}

TEST_F(SessionTest, RetransmitsWithBackOffAndGivesUpAfterFourRetries) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    std::vector<long long> retryAt;
    Clock::time_point now = t0;
    bool alive = true;
    while (alive && now < t0 + std::chrono::seconds(120)) {
        now += Millis(100);
        const size_t before = wire.frames.size();
        alive = session.service(now, wire.fn());
        if (wire.frames.size() > before)
            retryAt.push_back(std::chrono::duration_cast<Millis>(now - t0).count());
    }
    EXPECT_FALSE(alive);
    // 1 s before any round trip is known, then ten times longer, at most 10 s.
    EXPECT_EQ(retryAt, (std::vector<long long>{1000, 11000, 21000, 31000}));
    for (size_t i = 1; i < wire.frames.size(); ++i) EXPECT_TRUE(wire.frames[i].retransmission);
}

// A network that keeps coming and going (each return resends) must not keep a dead
// exchange alive: the resends are extra copies, not retries, and the schedule stands.
TEST_F(SessionTest, ResendingOnANetworkChangeLeavesTheRetryScheduleAlone) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.send(FrameType::Iax, cmd::Ping, {}, t0, wire.fn());
    Clock::time_point now = t0;
    bool alive = true;
    while (alive && now < t0 + std::chrono::seconds(120)) {
        now += Millis(100);
        if ((now - t0) % std::chrono::seconds(3) == Millis(0)) {
            const size_t before = wire.frames.size();
            session.resendOutstanding(wire.fn());
            ASSERT_EQ(wire.frames.size(), before + 2);  // both, at once, marked as resends
            EXPECT_TRUE(wire.frames.back().retransmission);
            EXPECT_EQ(wire.frames[wire.frames.size() - 2].outSeq, 0);
        }
        alive = session.service(now, wire.fn());
    }
    EXPECT_FALSE(alive);
    // Retries at 1, 11, 21 and 31 s, given up when a fifth would be due: as without them.
    EXPECT_EQ(now, t0 + Millis(41000));
}

TEST_F(SessionTest, ExplicitAckMeasuresTheRoundTripWhichSetsTheFirstRetry) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    FullFrame ack = fromPeer(0, 1, cmd::Ack, wire.frames[0].timestamp);
    EXPECT_EQ(session.receive(ack, t0 + Millis(300), wire.fn()), Session::Receive::Handled);
    EXPECT_EQ(session.rttMs(), 300);
    EXPECT_EQ(session.inSeq(), 0);  // an ACK takes no sequence number
    session.send(FrameType::Iax, cmd::Ping, {}, t0 + Millis(300), wire.fn());
    const size_t sent = wire.frames.size();
    session.service(t0 + Millis(899), wire.fn());
    EXPECT_EQ(wire.frames.size(), sent);
    session.service(t0 + Millis(900), wire.fn());
    EXPECT_EQ(wire.frames.size(), sent + 1);
}

TEST_F(SessionTest, RestartForgetsTheOldExchange) {
    session.send(FrameType::Iax, cmd::New, {}, t0, wire.fn());
    session.receive(fromPeer(0, 1), t0, wire.fn());
    session.restart();
    EXPECT_EQ(session.peerCall(), 0);
    EXPECT_EQ(session.outSeq(), 0);
    EXPECT_EQ(session.inSeq(), 0);
    EXPECT_TRUE(session.allAcknowledged());
}

TEST(RetryPolicyTest, ScaleComesFromTheEnvironment) {
    setenv("VOCARI_IAX_RETRY_SCALE", "0.01", 1);
    const RetryPolicy scaled = RetryPolicy::fromEnvironment();
    setenv("VOCARI_IAX_RETRY_SCALE", "nonsense", 1);
    const RetryPolicy ignored = RetryPolicy::fromEnvironment();
    unsetenv("VOCARI_IAX_RETRY_SCALE");
    EXPECT_EQ(scaled.firstInterval(-1), Millis(10));
    EXPECT_EQ(ignored.firstInterval(-1), Millis(1000));
    EXPECT_EQ(RetryPolicy{}.firstInterval(20), Millis(100));      // clamped up
    EXPECT_EQ(RetryPolicy{}.firstInterval(9000), Millis(10000));  // clamped down
}

}  // namespace
}  // namespace vocari::iax

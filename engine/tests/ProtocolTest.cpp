// The registration and call state machines against a scripted server.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/Call.h"
#include "protocol/Md5.h"
#include "protocol/Registration.h"
#include "wire/FrameCipher.h"
#include "wire/IeList.h"

namespace vocari::iax {
namespace {

const Endpoint kServer{0x7f000001, 4569};
constexpr uint16_t kServerCall = 900;

// What we sent, parsed back, and frames from the server with its sequence numbers.
struct ScriptedServer {
    // Full and mini frames the code under test sent, parsed back from their datagrams in order of
    // sending.
    std::vector<FullFrame> sent;
    std::vector<MiniFrame> sentMini;
    // The server's own outbound sequence counter, stamped on each sequenced frame it builds.
    uint8_t outSeq = 0;
    // Every send must be addressed to kServer, and each datagram is split into the full or mini
    // list by its parsed kind.
    SendFn fn() {
        return [this](const Endpoint& to, const Bytes& data) {
            EXPECT_EQ(to, kServer);
            auto d = parseDatagram(data);
            if (d.full) sent.push_back(*d.full);
            if (d.mini) sentMini.push_back(*d.mini);
        };
    }
    FullFrame frame(uint16_t toCall, FrameType type, uint64_t subclass, IeList ies = {},
                    uint32_t ts = 50) {
        FullFrame f;
        f.sourceCall = kServerCall;
        f.destinationCall = toCall;
        f.timestamp = ts;
        // Unsequenced frames reuse the current number; others take it and advance it.
        f.outSeq = isUnsequenced(type, subclass) ? outSeq : outSeq++;
        // Acknowledges the last frame we sent by expecting its outSeq + 1, or 0 before anything
        // was sent.
        f.inSeq = sent.empty() ? 0 : static_cast<uint8_t>(sent.back().outSeq + 1);
        f.type = type;
        f.subclass = subclass;
        f.payload = ies.bytes();
        return f;
    }
    const FullFrame& last() const { return sent.back(); }
    // Subclasses of the IAX commands sent, in order, with ACKs left out so tests can compare
    // exchanges without them.
    std::vector<uint32_t> commands() const {
        std::vector<uint32_t> out;
        for (const auto& f : sent)
            if (f.type == FrameType::Iax && f.subclass != cmd::Ack)
                out.push_back(static_cast<uint32_t>(f.subclass));
        return out;
    }
    // A reply from no call (call number 1), as a server sends when it keeps no state.
    FullFrame apathetic(uint16_t toCall, uint32_t command, IeList ies = {}) {
        FullFrame f = frame(toCall, FrameType::Iax, command, ies);
        f.sourceCall = 1;
        f.outSeq = 0;
        // Gives back the sequence number frame() took, so a reply from no call does not shift the
        // numbers of the server's real call.
        --outSeq;
        return f;
    }
};

// Offers MD5 by default. The expected answer is md5Hex of the challenge followed by the secret,
// "314159pw" here.
IeList challenge(uint16_t methods = auth::Md5) {
    IeList ies;
    ies.addU16(ie::AuthMethods, methods).add(ie::Challenge, "314159").add(ie::Username, "100");
    return ies;
}

class RegistrationTest : public ::testing::Test {
  protected:
    Clock::time_point t0 = Clock::now();
    ScriptedServer server;
    // Username, secret, server and a 60 s refresh period; the period is what ARefusalWithACause...
    // checks at 60000 ms.
    Registration reg{1, {"100", "pw", kServer, 60}, RetryPolicy{}};
};

TEST_F(RegistrationTest, TokenRoundThenChallengeThenAccepted) {
    // The first request carries an empty call token as its last element, asking the server for
    // one.
    reg.begin(7, t0, server.fn());
    auto ies = IeList::parse(server.last().payload);
    ASSERT_TRUE(ies);
    EXPECT_EQ(ies->text(ie::CallToken), "");
    EXPECT_EQ(ies->elements().back().first, ie::CallToken);

    IeList token;
    token.add(ie::CallToken, "1700000000?abc");
    FullFrame t = server.frame(7, FrameType::Iax, cmd::CallToken, token);
    // The token comes from call number 1, as from a server keeping no state.
    t.sourceCall = 1;
    EXPECT_EQ(reg.onFrame(t, kServer, t0, server.fn()), Registration::Outcome::None);
    // With the token, the request starts over: sequence 0 and no destination call yet.
    EXPECT_EQ(server.last().outSeq, 0);  // a fresh start
    EXPECT_EQ(server.last().destinationCall, 0);
    EXPECT_EQ(IeList::parse(server.last().payload)->text(ie::CallToken), "1700000000?abc");

    // The server's real call begins its own sequence from zero.
    server.outSeq = 0;
    EXPECT_EQ(reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAuth, challenge()), kServer, t0,
                          server.fn()),
              Registration::Outcome::None);
    ies = IeList::parse(server.last().payload);
    EXPECT_EQ(ies->text(ie::Md5Result), md5Hex("314159pw"));
    EXPECT_EQ(ies->text(ie::CallToken), "1700000000?abc");
    // Once challenged, the request is addressed to the server's call and still carries the token.
    EXPECT_EQ(server.last().destinationCall, kServerCall);

    IeList ack;
    ack.add(ie::Username, "100").addU16(ie::Refresh, 30).addU16(ie::MsgCount, 3);
    EXPECT_EQ(
        reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAck, ack), kServer, t0, server.fn()),
        Registration::Outcome::Accepted);
    EXPECT_EQ(server.last().subclass, cmd::Ack);
    EXPECT_EQ(reg.grantedRefresh(), 30);
    EXPECT_EQ(reg.messageCount(), 3);
    EXPECT_FALSE(reg.refreshDue(t0 + Millis(24999)));
    // Refresh is due at five sixths of the granted 30 s: 25000 ms is due, 24999 ms is not.
    EXPECT_TRUE(reg.refreshDue(t0 + Millis(25000)));  // 5/6 of 30 s
}

TEST_F(RegistrationTest, RefusesToSendTheSecretInPlainText) {
    reg.begin(7, t0, server.fn());
    EXPECT_EQ(reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAuth, challenge(auth::Plaintext)),
                          kServer, t0, server.fn()),
              Registration::Outcome::Rejected);
    for (const auto& f : server.sent) {
        const auto ies = IeList::parse(f.payload);
        // Neither the request nor anything after the plaintext-only challenge may carry a password
        // element.
        EXPECT_FALSE(ies && ies->has(ie::Password));
    }
    EXPECT_TRUE(reg.finished());
}

TEST_F(RegistrationTest, ASecondChallengeInOneExchangeIsARefusal) {
    reg.begin(7, t0, server.fn());
    reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAuth, challenge()), kServer, t0,
                server.fn());
    EXPECT_EQ(reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAuth, challenge()), kServer, t0,
                          server.fn()),
              Registration::Outcome::Rejected);
    // One request and one answer to the first challenge; the second challenge brings no third
    // request.
    EXPECT_EQ(server.commands(), (std::vector<uint32_t>{cmd::RegReq, cmd::RegReq}));
}

TEST_F(RegistrationTest, AReleaseDuringARefreshStopsRepeatingTheRefresh) {
    reg.begin(7, t0, server.fn());
    reg.release(8, t0, server.fn());
    server.sent.clear();
    // 1.5 s on, the request on call 7 would be repeated if it were still pending. Only the release
    // from call 8 goes out.
    reg.service(t0 + Millis(1500), server.fn());
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].subclass, cmd::RegRel);
    EXPECT_EQ(server.sent[0].sourceCall, 8);
}

TEST_F(RegistrationTest, ABareRefusalOfAStaleTokenStartsAFreshTokenRound) {
    reg.begin(7, t0, server.fn());
    IeList token;
    token.add(ie::CallToken, "1700000000?abc");
    reg.onFrame(server.apathetic(7, cmd::CallToken, token), kServer, t0, server.fn());
    server.sent.clear();
    // The token-bearing request was late; the server refuses it from no call, with
    // no cause.
    EXPECT_EQ(
        reg.onFrame(server.apathetic(7, cmd::RegRej), kServer, t0 + Millis(11000), server.fn()),
        Registration::Outcome::None);
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.last().subclass, cmd::RegReq);
    // A fresh round: sequence 0 and an empty token, asking for a new one.
    EXPECT_EQ(server.last().outSeq, 0);
    EXPECT_EQ(IeList::parse(server.last().payload)->text(ie::CallToken), "");
}

TEST_F(RegistrationTest, ARefusalWithACauseIsReportedAndTriedAgainAtTheRefreshPeriod) {
    reg.begin(7, t0, server.fn());
    IeList why;
    why.add(ie::Cause, "Registration Refused");
    EXPECT_EQ(
        reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegRej, why), kServer, t0, server.fn()),
        Registration::Outcome::Rejected);
    EXPECT_EQ(reg.rejectCause(), "Registration Refused");
    // A refusal with a cause is not final; registration is tried again once the configured 60 s
    // period has passed.
    EXPECT_FALSE(reg.finished());
    EXPECT_FALSE(reg.refreshDue(t0 + Millis(59999)));
    EXPECT_TRUE(reg.refreshDue(t0 + Millis(60000)));
}

TEST_F(RegistrationTest, AFourByteRefreshIsHeldToSixteenBits) {
    reg.begin(7, t0, server.fn());
    reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAuth, challenge()), kServer, t0,
                server.fn());
    IeList ack;
    ack.add(ie::Username, "100").addU32(ie::Refresh, 0xfffffff0u);
    EXPECT_EQ(
        reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAck, ack), kServer, t0, server.fn()),
        Registration::Outcome::Accepted);
    // 0xfffffff0 does not fit the 16-bit refresh and is held at 65535. Five sixths of that is
    // about 54612 s, so an hour on nothing is due.
    EXPECT_EQ(reg.grantedRefresh(), 65535);
    EXPECT_FALSE(reg.refreshDue(t0 + std::chrono::hours(1)));
}

TEST_F(RegistrationTest, TokenBearingRetriesStayWithinTheTokensLife) {
    reg.begin(7, t0, server.fn());
    IeList token;
    token.add(ie::CallToken, "1700000000?abc");
    reg.onFrame(server.apathetic(7, cmd::CallToken, token), kServer, t0, server.fn());
    server.sent.clear();
    // Serviced every 100 ms over the 10 s after the token arrived.
    for (auto now = t0; now < t0 + Millis(10000); now += Millis(100)) reg.service(now, server.fn());
    // Four repeats of the one request, the last before the token is 10 s old.
    ASSERT_EQ(server.sent.size(), 4u);
    for (const auto& f : server.sent) EXPECT_TRUE(f.retransmission);
}

TEST_F(RegistrationTest, UnknownCommandsAreRefusedAndSequenced) {
    reg.begin(7, t0, server.fn());
    reg.onFrame(server.frame(7, FrameType::Iax, 99), kServer, t0, server.fn());
    EXPECT_EQ(server.last().subclass, cmd::Unsupport);
    EXPECT_EQ(IeList::parse(server.last().payload)->number(ie::IaxUnknown), 99u);
    // The unknown command is still taken in sequence: the server sent outSeq 0, so 1 is
    // acknowledged as next.
    EXPECT_EQ(server.last().inSeq, 1);
}

TEST_F(RegistrationTest, IgnoresFramesFromOtherAddresses) {
    reg.begin(7, t0, server.fn());
    const Endpoint stranger{0x7f000001, 5000};
    EXPECT_EQ(reg.onFrame(server.frame(7, FrameType::Iax, cmd::RegAck), stranger, t0, server.fn()),
              Registration::Outcome::None);
    // Only the initial request; nothing answers or acknowledges the stranger.
    EXPECT_EQ(server.sent.size(), 1u);
}

// Observer that keeps every state a call reports and every text, so tests can check the last state
// or cause.
struct Recorder : CallObserver {
    std::vector<CallState> states;
    std::vector<std::string> texts;
    void callStateChanged(const Call& call) override { states.push_back(call.state()); }
    void callText(const Call&, TextKind, const std::string& text) override {
        texts.push_back(text);
    }
    void callUrl(const Call&, UrlKind, const std::string&) override {}
};

class CallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Capability 12 and format 8 are the ones NewCarriesTheOfferInOrder reads back from the
        // NEW.
        call.startOutgoing(9, {"100", "pw", "201", kServer, "Jan", "100", 8, 12}, t0, server.fn());
        IeList accept;
        accept.addU32(ie::Format, 8);
        call.onFrame(server.frame(9, FrameType::Iax, cmd::Accept, accept), t0, server.fn());
        call.onFrame(server.frame(9, FrameType::Control, control::Answer), t0, server.fn());
        // ACCEPT with the format and then ANSWER bring the call fully up before each test starts.
        ASSERT_EQ(call.state(), CallState::Active | CallState::Outgoing | CallState::Complete);
        // Cleared so each test sees only the frames it causes.
        server.sent.clear();
    }
    Clock::time_point t0 = Clock::now();
    ScriptedServer server;
    Recorder recorder;
    Call call{0, recorder, RetryPolicy{}};
};

TEST_F(CallTest, NewCarriesTheOfferInOrder) {
    ScriptedServer fresh;
    Recorder r;
    Call c(0, r, RetryPolicy{});
    c.startOutgoing(9, {"100", "pw", "201", kServer, "Jan", "100", 8, 12}, t0, fresh.fn());
    const auto ies = IeList::parse(fresh.last().payload);
    ASSERT_TRUE(ies);
    std::vector<uint8_t> order;
    for (const auto& [type, value] : ies->elements()) order.push_back(type);
    EXPECT_EQ(order,
              (std::vector<uint8_t>{ie::Version, ie::CalledNumber, ie::CallingNumber,
                                    ie::CallingName, ie::Username, ie::Format, ie::Capability,
                                    ie::DateTime, ie::Encryption, ie::CallToken}));
    EXPECT_EQ(ies->number(ie::Version), 2u);
    // Encryption is offered by default; EncryptsFromTheAnswer... turns it off through
    // offerEncryption.
    EXPECT_EQ(ies->number(ie::Encryption), encrypt::Aes128 | encrypt::KeyRotate);
    EXPECT_EQ(ies->number(ie::Capability), 12u);
}

TEST_F(CallTest, AnswersTheServersRequests) {
    struct Case {
        uint32_t request;
        uint32_t reply;
    } cases[] = {{cmd::Ping, cmd::Pong},
                 {cmd::LagRq, cmd::LagRp},
                 {cmd::TxReq, cmd::TxRej},
                 {cmd::Quelch, cmd::Ack},
                 {cmd::Unquelch, cmd::Ack}};
    uint32_t ts = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        call.onFrame(server.frame(9, FrameType::Iax, c.request, {}, ts), t0, server.fn());
        ASSERT_FALSE(server.sent.empty());
        EXPECT_EQ(server.last().subclass, c.reply);
        if (c.reply != cmd::TxRej) {
            // PONG, LAGRP and the ACKs echo the request's timestamp; TXREJ is not checked for it.
            EXPECT_EQ(server.last().timestamp, ts);  // echoed
        }
        // Each request gets a new stamp, so an echo of an earlier one would fail.
        ts += 10;
    }
    EXPECT_FALSE(call.ended());
}

TEST_F(CallTest, WhatItDoesNotUseIsAcknowledgedAndUnknownCommandsRefused) {
    struct Case {
        FrameType type;
        uint64_t subclass;
        uint32_t reply;
    } cases[] = {
        {FrameType::Control, kSubclassNone, cmd::Ack},
        {FrameType::Control, control::SrcUpdate, cmd::Ack},
        {FrameType::Control, control::Proceeding, cmd::Ack},
        {FrameType::Control, 99, cmd::Ack},
        {FrameType::Iax, cmd::FwDownload, cmd::Unsupport},
        {FrameType::Iax, 99, cmd::Unsupport},
        {FrameType::Iax, cmd::Unsupport, cmd::Ack},
    };
    // Each frame below is sequenced, so every reply must acknowledge one more.
    uint8_t expected = call.session()->inSeq();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subclass);
        call.onFrame(server.frame(9, c.type, c.subclass), t0, server.fn());
        ++expected;
        ASSERT_FALSE(server.sent.empty());
        EXPECT_EQ(server.last().subclass, c.reply);
        EXPECT_EQ(server.last().inSeq, expected);
        if (c.reply == cmd::Unsupport) {
            EXPECT_EQ(IeList::parse(server.last().payload)->number(ie::IaxUnknown),
                      static_cast<uint8_t>(c.subclass));
        }
    }
    EXPECT_FALSE(call.ended());
    EXPECT_EQ(call.state(), CallState::Active | CallState::Outgoing | CallState::Complete);
}

TEST_F(CallTest, ATextTooLongForOneFrameIsCutAndTakesOneNumber) {
    // 5000 bytes and then a two-byte UTF-8 character, more than one datagram holds.
    call.sendText(std::string(5000, 'a') + "\xc5\x82", t0, server.fn());
    call.sendDtmf('5', t0, server.fn());
    ASSERT_EQ(server.sent.size(), 2u);
    EXPECT_EQ(server.sent[0].type, FrameType::Text);
    // The header and the cut text together fit one datagram.
    EXPECT_LE(server.sent[0].payload.size() + kFullHeaderSize, static_cast<size_t>(kMaxDatagram));
    // DTMF follows at the next sequence number, so the text went out as one frame, not several.
    EXPECT_EQ(server.sent[1].outSeq, static_cast<uint8_t>(server.sent[0].outSeq + 1));
}

TEST_F(CallTest, ReceiverReportsTravelInPongs) {
    // Theirs, in the PONG answering our PING: loss is percent << 24 | count.
    IeList rr;
    rr.addU32(ie::RrJitter, 12)
        .addU32(ie::RrLoss, (3u << 24) | 7)
        .addU32(ie::RrPackets, 250)
        .addU16(ie::RrDelay, 60)
        .addU32(ie::RrDropped, 2)
        .addU32(ie::RrOutOfOrder, 1);
    call.onFrame(server.frame(9, FrameType::Iax, cmd::Pong, rr), t0, server.fn());
    ASSERT_TRUE(call.remoteReport());
    const auto& report = *call.remoteReport();
    EXPECT_EQ(report.jitter, 12);
    EXPECT_EQ(report.lossPercent, 3);
    EXPECT_EQ(report.lost, 7);
    EXPECT_EQ(report.packets, 250);
    EXPECT_EQ(report.delay, 60);
    EXPECT_EQ(report.dropped, 2);
    EXPECT_EQ(report.outOfOrder, 1);
    // Ours, in the PONG answering theirs.
    call.onFrame(server.frame(9, FrameType::Iax, cmd::Ping), t0, server.fn());
    ASSERT_EQ(server.last().subclass, cmd::Pong);
    const auto ours = IeList::parse(server.last().payload);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->has(ie::RrPackets));
    // Our PONG carries our own receive counters.
    EXPECT_TRUE(ours->has(ie::RrLoss));
}

TEST_F(CallTest, QuelchStopsTheVoiceUntilUnquelched) {
    const std::vector<int16_t> pcm(160, 100);
    call.onFrame(server.frame(9, FrameType::Iax, cmd::Quelch), t0, server.fn());
    call.sendAudio(pcm, t0 + Millis(20), server.fn());
    // While quelched, sendAudio sends nothing, not even a frame counted as sent.
    EXPECT_EQ(call.framesSent(), 0);
    call.onFrame(server.frame(9, FrameType::Iax, cmd::Unquelch), t0, server.fn());
    call.sendAudio(pcm, t0 + Millis(40), server.fn());
    EXPECT_EQ(call.framesSent(), 1);
}

TEST_F(CallTest, VoiceGoesFullFirstThenMiniUntilTheUpperStampChanges) {
    const std::vector<int16_t> pcm(160, 100);
    auto when = t0 + Millis(40);
    // Three 20 ms buffers of 160 samples each.
    for (int i = 0; i < 3; ++i, when += Millis(20)) call.sendAudio(pcm, when, server.fn());
    ASSERT_EQ(server.sent.size(), 1u);
    EXPECT_EQ(server.sent[0].type, FrameType::Voice);
    // The first voice frame is full and names the format, 8, as its subclass.
    EXPECT_EQ(server.sent[0].subclass, 8u);
    ASSERT_EQ(server.sentMini.size(), 2u);
    // Mini frames carry only the low 16 bits of the stamp.
    EXPECT_EQ(server.sentMini[0].timestamp, (server.sent[0].timestamp + 20) & 0xffff);
    EXPECT_EQ(server.sentMini[1].timestamp, (server.sent[0].timestamp + 40) & 0xffff);
    // 65.5 s on, the upper half of the stamp changes: a full frame again.
    when = t0 + Millis(65540);
    server.sent.clear();
    for (int i = 0; i < 3; ++i, when += Millis(20)) call.sendAudio(pcm, when, server.fn());
    // Exactly one full frame among the three buffers; the other two go as mini frames again.
    EXPECT_EQ(server.sent.size(), 1u);
}

TEST_F(CallTest, MiniFramesAcrossTheStampWrapKeepTheirOrder) {
    IeList none;
    const std::vector<uint8_t> a(160, 0xd5);
    FullFrame voice = server.frame(9, FrameType::Voice, 8, none, 0xfff0);
    voice.payload = a;
    call.onFrame(voice, t0, server.fn());
    // 0x0004 read next to 0xfff0 is taken as 0x10004, 20 ms later, not as a jump back.
    call.onMini(MiniFrame{kServerCall, 0x0004, a}, t0, server.fn());  // 0x10004: after the wrap
    // Unwrapped correctly, the second packet is in order.
    EXPECT_EQ(call.receiveStats().outOfOrder, 0);
    EXPECT_EQ(call.receiveStats().packets, 2);
}

// Mini frames before the first full voice frame cannot be played (the format and the
// whole stamp come with it): the first asks for it, once a round trip.
TEST_F(CallTest, MiniFramesBeforeTheFirstFullVoiceFrameAskForIt) {
    const std::vector<uint8_t> a(160, 0xd5);
    auto vnaks = [&] {
        const auto commands = server.commands();
        return std::count(commands.begin(), commands.end(), cmd::Vnak);
    };
    for (int i = 0; i < 3; ++i)
        call.onMini(MiniFrame{kServerCall, static_cast<uint16_t>(100 + 20 * i), a},
                    t0 + Millis(20 * i), server.fn());
    // Three mini frames within 40 ms bring one VNAK.
    EXPECT_EQ(vnaks(), 1);
    // The VNAK asks for everything after what the call has already taken.
    EXPECT_EQ(server.last().inSeq, call.session()->inSeq());
    call.onMini(MiniFrame{kServerCall, 1200, a}, t0 + Millis(1100), server.fn());
    // 1.1 s on, a further mini frame asks again.
    EXPECT_EQ(vnaks(), 2);
    // No mini frame is counted before a full voice frame has arrived.
    EXPECT_EQ(call.receiveStats().packets, 0);

    FullFrame voice = server.frame(9, FrameType::Voice, 8, {}, 1220);
    voice.payload = a;
    call.onFrame(voice, t0 + Millis(1120), server.fn());
    call.onMini(MiniFrame{kServerCall, 1240, a}, t0 + Millis(1140), server.fn());
    // After the full voice frame, mini frames play and no further VNAK goes out.
    EXPECT_EQ(vnaks(), 2);
    EXPECT_EQ(call.receiveStats().packets, 2);
}

TEST_F(CallTest, MiniStampsUnwrapToTheNearestEpochAndFollowFullFrames) {
    // Stamps as the server sends them; each mini frame should land within 0.1 s of
    // the full stamp before it (a late one before it, an early one after).
    struct Step {
        bool full;
        uint32_t stamp;  // the full stamp, or the 16 bits of a mini frame
    };
    const std::vector<Step> steps = {
        {true, 0xffc4},  {false, 0xffd8}, {false, 0xffec},
        {false, 0x0000}, {false, 0xffec},                  // late, from before the wrap
        {false, 0x0014}, {false, 0x0028}, {true, 0x2000},  // the peer's clock started again
        {false, 0x2014}, {false, 0x2028},
    };
    const std::vector<uint8_t> a(160, 0xd5);
    for (const auto& step : steps) {
        if (step.full) {
            FullFrame voice = server.frame(9, FrameType::Voice, 8, {}, step.stamp);
            voice.payload = a;
            call.onFrame(voice, t0, server.fn());
        } else {
            call.onMini(MiniFrame{kServerCall, static_cast<uint16_t>(step.stamp), a}, t0,
                        server.fn());
        }
    }
    // In the buffer's eyes: two packets before one already there (the late one, and
    // the restart of the peer's clock), none lost, none thrown 65 s away.
    EXPECT_EQ(call.receiveStats().packets, 10);
    // The late 0xffec and the full 0x2000 are the two that come before a packet already held.
    EXPECT_EQ(call.receiveStats().outOfOrder, 2);
    EXPECT_EQ(call.receiveStats().lost, 0);
}

TEST_F(CallTest, InvalAndHangupEndTheCall) {
    for (uint32_t command : {cmd::Inval, cmd::Hangup}) {
        SCOPED_TRACE(command);
        ScriptedServer s;
        Recorder r;
        Call c(0, r, RetryPolicy{});
        c.startOutgoing(9, {"100", "pw", "201", kServer, "", "", 8, 8}, t0, s.fn());
        IeList why;
        why.add(ie::Cause, "Normal Clearing");
        c.onFrame(s.frame(9, FrameType::Iax, command, why), t0, s.fn());
        EXPECT_TRUE(c.ended());
        // The observer's last reported state is Free.
        EXPECT_EQ(r.states.back(), CallState::Free);
    }
}

TEST_F(CallTest, AuthenticationIsAnsweredOnceWithMd5Only) {
    ScriptedServer s;
    Recorder r;
    Call c(0, r, RetryPolicy{});
    c.startOutgoing(9, {"100", "pw", "201", kServer, "", "", 8, 8}, t0, s.fn());
    c.onFrame(s.frame(9, FrameType::Iax, cmd::AuthReq, challenge()), t0, s.fn());
    EXPECT_EQ(s.last().subclass, cmd::AuthRep);
    EXPECT_EQ(IeList::parse(s.last().payload)->text(ie::Md5Result), md5Hex("314159pw"));
    c.onFrame(s.frame(9, FrameType::Iax, cmd::AuthReq, challenge()), t0, s.fn());
    // A second challenge in one call ends it with a HANGUP instead of a second answer.
    EXPECT_TRUE(c.ended());
    EXPECT_EQ(s.last().subclass, cmd::Hangup);

    ScriptedServer plain;
    Call p(0, r, RetryPolicy{});
    p.startOutgoing(9, {"100", "pw", "201", kServer, "", "", 8, 8}, t0, plain.fn());
    p.onFrame(plain.frame(9, FrameType::Iax, cmd::AuthReq, challenge(auth::Plaintext)), t0,
              plain.fn());
    // A challenge offering only plaintext ends the call.
    EXPECT_TRUE(p.ended());
    const std::string secret = "pw";
    for (const auto& f : plain.sent) {
        // The secret's bytes appear in no payload sent.
        EXPECT_EQ(std::search(f.payload.begin(), f.payload.end(), secret.begin(), secret.end()),
                  f.payload.end());
    }
}

// A call to 201 just placed: its NEW is on the wire.
class OutgoingCall : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing from the server yet; each test scripts what the server sends in reply.
        c.startOutgoing(9, {"100", "pw", "201", kServer, "", "", 8, 8}, t0, s.fn());
    }
    const Clock::time_point t0 = Clock::now();
    ScriptedServer s;
    Recorder r;
    Call c{0, r, RetryPolicy{}};
};

TEST_F(OutgoingCall,
       ALostAnswerToATokenBearingNewIsRepeatedAfterTwoSecondsAndStraysAreInvalidated) {
    IeList token;
    token.add(ie::CallToken, "1700000000?abc");
    c.onFrame(s.apathetic(9, cmd::CallToken, token), t0, s.fn());
    // The call has now sent two frames.
    ASSERT_EQ(s.sent.size(), 2u);
    // The server's AUTHREQ is lost; it repeats it after 2 s, and so do we, no sooner.
    c.service(t0 + Millis(1900), s.fn());
    // 1.9 s is too soon for a repeat.
    EXPECT_EQ(s.sent.size(), 2u);
    c.service(t0 + Millis(2000), s.fn());
    // At exactly 2 s the token-bearing NEW is sent again, marked as a retransmission.
    ASSERT_EQ(s.sent.size(), 3u);
    EXPECT_TRUE(s.last().retransmission);
    // Its repeat is answered; a second call it opened for our repeat is told to go.
    s.outSeq = 0;
    c.onFrame(s.frame(9, FrameType::Iax, cmd::AuthReq, challenge()), t0 + Millis(2000), s.fn());
    EXPECT_EQ(s.last().subclass, cmd::AuthRep);
    FullFrame stray = s.frame(9, FrameType::Iax, cmd::AuthReq, challenge());
    // A second server call, opened for our repeat, with its own sequence from zero.
    stray.sourceCall = kServerCall + 1;
    stray.outSeq = 0;
    c.onFrame(stray, t0 + Millis(2010), s.fn());
    // The stray call is told to go with INVAL, addressed to its own number.
    EXPECT_EQ(s.last().subclass, cmd::Inval);
    EXPECT_EQ(s.last().destinationCall, kServerCall + 1);
    EXPECT_FALSE(c.ended());
    // The call stays bound to the server call it answered first.
    EXPECT_EQ(c.session()->peerCall(), kServerCall);
}

// ACCEPT, ANSWER and the end of indications leave back to back; jitter can bring
// them in reverse. The call is up as soon as the first of them comes, with one VNAK
// and no wait for the server's retry seconds later.
TEST_F(OutgoingCall, ASetUpThatArrivesReversedIsUpWhenItsFirstFrameComes) {
    IeList accept;
    accept.addU32(ie::Format, 8);
    // Built in sending order, so they carry server sequence numbers 0, 1 and 2.
    const FullFrame frames[] = {s.frame(9, FrameType::Iax, cmd::Accept, accept),
                                s.frame(9, FrameType::Control, control::Answer),
                                s.frame(9, FrameType::Control, 0xff)};
    c.onFrame(frames[2], t0, s.fn());
    c.onFrame(frames[1], t0, s.fn());
    // Frames ahead of the missing ACCEPT do not yet bring the call up.
    EXPECT_FALSE(has(c.state(), CallState::Complete));
    c.onFrame(frames[0], t0, s.fn());
    EXPECT_EQ(c.state(), CallState::Active | CallState::Outgoing | CallState::Complete);
    // When ACCEPT fills the gap, all three are taken, so the next expected number is 3.
    EXPECT_EQ(c.session()->inSeq(), 3);
    const auto commands = s.commands();
    // The gap brings a single VNAK, not one for each frame that arrived early.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), cmd::Vnak), 1);
}

TEST_F(OutgoingCall, ABareRejectOfAStaleTokenStartsAFreshTokenRound) {
    IeList token;
    token.add(ie::CallToken, "1700000000?abc");
    c.onFrame(s.apathetic(9, cmd::CallToken, token), t0, s.fn());
    // The REJECT comes 11 s after the token, with no cause.
    c.onFrame(s.apathetic(9, cmd::Reject), t0 + Millis(11000), s.fn());
    EXPECT_FALSE(c.ended());
    EXPECT_EQ(s.last().subclass, cmd::New);
    // The NEW goes out again with an empty token, asking for a new one.
    EXPECT_EQ(IeList::parse(s.last().payload)->text(ie::CallToken), "");
    // A refusal with a cause ends the call.
    IeList why;
    why.add(ie::Cause, "No authority found");
    c.onFrame(s.apathetic(9, cmd::Reject, why), t0 + Millis(11010), s.fn());
    EXPECT_TRUE(c.ended());
    // The cause reaches the observer as text.
    EXPECT_EQ(r.texts.back(), "No authority found");
}

TEST(IncomingCall, AcceptsWhatItCanCodeAndRejectsTheRest) {
    const auto t0 = Clock::now();
    struct Case {
        uint16_t version;
        uint32_t format, capability;
        uint32_t reply;  // ACCEPT or REJECT
        uint32_t chosen;
    } cases[] = {
        {2, 8, 8 | 4, cmd::Accept, 8},
        {2, 2, 2 | 4, cmd::Accept, 4},  // GSM preferred, mu-law also offered
        {2, 2, 2, cmd::Reject, 0},      // nothing we can code
        {1, 8, 8, cmd::Reject, 0},      // another protocol version
    };
    for (const auto& c : cases) {
        // Labels each row by version and format, e.g. 2008 for version 2, format 8.
        SCOPED_TRACE(c.version * 1000 + c.format);
        ScriptedServer s;
        Recorder r;
        Call call(0, r, RetryPolicy{});
        IeList ies;
        ies.addU16(ie::Version, c.version)
            .add(ie::CalledNumber, "100")
            .add(ie::CallingNumber, "500")
            .addU32(ie::Format, c.format)
            .addU32(ie::Capability, c.capability);
        // A NEW from the server starts the incoming call on our call number 11.
        call.startIncoming(11, s.frame(0, FrameType::Iax, cmd::New, ies), kServer, 8 | 4, t0,
                           s.fn());
        const auto commands = s.commands();
        ASSERT_FALSE(commands.empty());
        // The reply is the first command sent.
        EXPECT_EQ(commands.front(), c.reply);
        EXPECT_EQ(call.format(), c.chosen);
        EXPECT_EQ(call.ended(), c.reply == cmd::Reject);
        if (c.reply == cmd::Accept) {
            EXPECT_EQ(call.state(), CallState::Active | CallState::Ringing);
            // The remote party is taken from the calling number.
            EXPECT_EQ(call.remote(), "500");
        }
    }
}

// An encrypted call as the server sees it: raw datagrams, decrypted with the key the
// server derives on its side.
struct RawServer {
    // Raw datagrams, kept unparsed because encrypted ones cannot be read.
    std::vector<Bytes> sent;
    SendFn fn() {
        return [this](const Endpoint&, const Bytes& data) { sent.push_back(data); };
    }
};

IeList encryptedChallenge() {
    IeList ies = challenge();
    // The server agrees to AES-128, so the call encrypts from its answer onward.
    ies.addU16(ie::Encryption, encrypt::Aes128);
    return ies;
}

TEST(EncryptedCallTest, EncryptsFromTheAnswerToAnAgreeingChallengeOnly) {
    const Clock::time_point t0 = Clock::now();
    for (const bool offer : {true, false}) {
        SCOPED_TRACE(offer);
        ScriptedServer frames;
        RawServer raw;
        Recorder r;
        Call c(0, r, RetryPolicy{});
        Call::Outgoing request{"100", "pw", "201", kServer, "", "", 8, 8};
        request.offerEncryption = offer;
        c.startOutgoing(9, request, t0, raw.fn());
        // The NEW offers encryption only when the request asks for it.
        EXPECT_EQ(IeList::parse(parseDatagram(raw.sent.back()).full->payload)->has(ie::Encryption),
                  offer);
        c.onFrame(frames.frame(9, FrameType::Iax, cmd::AuthReq, encryptedChallenge()), t0,
                  raw.fn());
        EXPECT_EQ(c.encrypted(), offer);
        const Bytes& answer = raw.sent.back();
        FrameCipher key(deriveCallKey("314159", "pw"));
        // The key comes from the challenge and the secret, so the server can derive it too.
        // Without an offer, the answer is read as sent.
        const auto clear = offer ? key.decrypt(answer) : std::optional<Bytes>(answer);
        ASSERT_TRUE(clear);
        // Only the call numbers of the encrypted answer are readable.
        EXPECT_TRUE(std::equal(clear->begin(), clear->begin() + 4, answer.begin()));
        const auto authrep = parseDatagram(*clear).full;
        ASSERT_TRUE(authrep);
        EXPECT_EQ(authrep->subclass, cmd::AuthRep);
        EXPECT_EQ(IeList::parse(authrep->payload)->text(ie::Md5Result), md5Hex("314159pw"));
    }
}

TEST(EncryptedCallTest, FollowsKeyRotationAndDropsWhatNoKeyOpens) {
    const Clock::time_point t0 = Clock::now();
    ScriptedServer frames;
    RawServer raw;
    Recorder r;
    Call c(0, r, RetryPolicy{});
    c.startOutgoing(9, {"100", "pw", "201", kServer, "", "", 8, 8}, t0, raw.fn());
    // Encryption is offered by default, so the answer to this challenge starts encryption.
    c.onFrame(frames.frame(9, FrameType::Iax, cmd::AuthReq, encryptedChallenge()), t0, raw.fn());
    FrameCipher first(deriveCallKey("314159", "pw"));
    // What the server sends goes through the call's decryption, as the engine routes it.
    auto deliver = [&](FrameCipher& key, const FullFrame& f) {
        // Encrypts with the given cipher, then passes the result through the call's own
        // decryption. Only frames that open are fed on.
        const auto clear = c.decrypt(key.encrypt(buildFull(f)), t0);
        if (clear) c.onFrame(*parseDatagram(*clear).full, t0, raw.fn());
        return clear.has_value();
    };
    IeList accept;
    accept.addU32(ie::Format, format::Alaw);
    const FullFrame acceptFrame = frames.frame(9, FrameType::Iax, cmd::Accept, accept);
    EXPECT_TRUE(deliver(first, acceptFrame));

    AesKey nextKey{};
    for (size_t i = 0; i < nextKey.size(); ++i) nextKey[i] = static_cast<uint8_t>(0xa0 + i);
    IeList rotate;
    // The new key travels in the challenge element of RTKEY.
    rotate.add(ie::Challenge, std::string(nextKey.begin(), nextKey.end()));
    EXPECT_TRUE(deliver(first, frames.frame(9, FrameType::Iax, cmd::RtKey, rotate)));
    // The rotation is counted once.
    EXPECT_EQ(c.keyRotations(), 1);

    FrameCipher next(nextKey);
    FrameCipher stranger(deriveCallKey("271828", "pw"));
    EXPECT_TRUE(deliver(next, frames.frame(9, FrameType::Control, control::Ringing)));
    EXPECT_TRUE(has(c.state(), CallState::Ringing));
    // A repeat of a frame sent before the rotation keeps its old key.
    FullFrame repeat = acceptFrame;
    repeat.retransmission = true;
    // A retransmission sent before the rotation still opens with the old key.
    EXPECT_TRUE(deliver(first, repeat));
    // No datagram so far failed to open.
    EXPECT_EQ(c.decryptFailures(), 0);

    // None of these open. Each returns nothing and adds exactly one to decryptFailures.
    const Bytes noise(48, 0x5a);
    const FullFrame answer = frames.frame(9, FrameType::Control, control::Answer);
    const struct {
        const char* name;
        Bytes datagram;
    } bad[] = {
        {"another key", stranger.encrypt(buildFull(answer))},
        {"noise behind the call numbers",
         [&] {
             Bytes d(4 + noise.size(), noise[0]);
             const uint8_t numbers[] = {0x83, 0x84, 0x00, 0x09};
             std::copy(std::begin(numbers), std::end(numbers), d.begin());
             return d;
         }()},
        {"not whole blocks", Bytes{0x83, 0x84, 0x00, 0x09, 1, 2, 3}},
        {"a clear frame", buildFull(answer)},
        {"a meta frame (call number 0) under the right key",
         next.encrypt(Bytes{0, 0, 0, 60, 1, 2, 3, 4})},
    };
    int failures = 0;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(c.decrypt(b.datagram, t0), std::nullopt);
        EXPECT_EQ(c.decryptFailures(), ++failures);
    }
    // None of it moved the call on: the answer still arrives in sequence.
    EXPECT_TRUE(deliver(next, answer));
    EXPECT_TRUE(has(c.state(), CallState::Complete));
}

}  // namespace
}  // namespace vocari::iax

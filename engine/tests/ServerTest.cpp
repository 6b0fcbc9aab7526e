// The local IAX2 server against a bare client that says exactly what a test wants:
// the server must answer as Asterisk's chan_iax2 does, not only as our engine asks.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "UserStore.h"
#include "iax/IaxServer.h"
#include "protocol/Md5.h"
#include "support/Eventually.h"
#include "wire/IeList.h"

namespace vocari::test {
namespace {

using namespace vocari::iax;
using namespace std::chrono_literals;

constexpr const char* kUser = "48600100200";
constexpr const char* kSecret = "9f3b2c7d5e";

// One UDP socket on loopback that speaks to the server frame by frame.
class RawClient {
  public:
    explicit RawClient(uint16_t serverPort) : server_{0x7f000001, serverPort} {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any = Endpoint{0x7f000001, 0}.toSockaddr();
        bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    ~RawClient() { close(fd_); }

    void send(uint16_t source, uint16_t destination, uint8_t outSeq, uint8_t inSeq,
              uint64_t command, const IeList& ies = {}, uint32_t ts = 7) {
        FullFrame f;
        f.sourceCall = source;
        f.destinationCall = destination;
        f.timestamp = ts;
        f.outSeq = outSeq;
        f.inSeq = inSeq;
        f.type = FrameType::Iax;
        f.subclass = command;
        f.payload = ies.bytes();
        const Bytes data = buildFull(f);
        const sockaddr_in to = server_.toSockaddr();
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    void sendMini(uint16_t source, uint16_t ts) {
        const Bytes data = buildMini(MiniFrame{source, ts, Bytes(160, 0xd5)});
        const sockaddr_in to = server_.toSockaddr();
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    // The next full frame that is not an ACK, or nothing within `wait`.
    std::optional<FullFrame> next(std::chrono::milliseconds wait = 3000ms) {
        const auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            timeval tv{0, 20000};
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            uint8_t buffer[kMaxDatagram];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) continue;
            const Datagram d = parseDatagram(std::span<const uint8_t>(buffer, size_t(n)));
            if (d.full && !(d.full->type == FrameType::Iax && d.full->subclass == cmd::Ack))
                return d.full;
        }
        return std::nullopt;
    }

  private:
    Endpoint server_;
    int fd_ = -1;
};

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testbed::UserStore::User user;
        user.number = kUser;
        users_.add(user);
        users_.setDerivedSecret(kUser, kSecret);
        testbed::IaxServer::Options options;
        options.ringMs = 60000;
        server_ = std::make_unique<testbed::IaxServer>(users_, options);
        ASSERT_TRUE(server_->start());
        client_ = std::make_unique<RawClient>(server_->port());
    }

    // The call-token round for a request from `callNo`; returns the token.
    std::string tokenFor(uint16_t callNo, uint32_t command, IeList ies) {
        ies.add(ie::CallToken, "");
        client_->send(callNo, 0, 0, 0, command, ies);
        const auto reply = client_->next();
        EXPECT_TRUE(reply && reply->subclass == cmd::CallToken);
        if (!reply) return {};
        EXPECT_EQ(reply->sourceCall, 1);
        return IeList::parse(reply->payload)->text(ie::CallToken).value_or("");
    }

    // A call from our call 9 up to the server's ACCEPT, which it returns.
    std::optional<FullFrame> placeCall(const char* number) {
        IeList request;
        request.addU16(ie::Version, 2)
            .add(ie::CalledNumber, number)
            .add(ie::Username, kUser)
            .addU32(ie::Format, format::Alaw)
            .addU32(ie::Capability, format::Alaw);
        IeList withToken = request;
        withToken.add(ie::CallToken, tokenFor(9, cmd::New, request));
        client_->send(9, 0, 0, 0, cmd::New, withToken);
        const auto challenge = client_->next();
        EXPECT_TRUE(challenge && challenge->subclass == cmd::AuthReq);
        if (!challenge) return std::nullopt;
        IeList answer;
        answer.add(
            ie::Md5Result,
            md5Hex(IeList::parse(challenge->payload)->text(ie::Challenge).value() + kSecret));
        client_->send(9, challenge->sourceCall, 1, 1, cmd::AuthRep, answer);
        auto accept = client_->next();
        EXPECT_TRUE(accept && accept->subclass == cmd::Accept);
        return accept;
    }

    // What the server sends within `span`, ACKs left out.
    std::vector<FullFrame> collect(std::chrono::milliseconds span) {
        std::vector<FullFrame> frames;
        const auto until = Clock::now() + span;
        while (Clock::now() < until)
            if (auto f = client_->next(20ms)) frames.push_back(*f);
        return frames;
    }

    testbed::UserStore users_;
    std::unique_ptr<testbed::IaxServer> server_;
    std::unique_ptr<RawClient> client_;
};

TEST_F(ServerTest, AStaleTokenGetsABareRefusalFromNoCall) {
    struct Case {
        uint32_t request, refusal;
    } cases[] = {{cmd::RegReq, cmd::RegRej}, {cmd::New, cmd::Reject}};
    uint16_t callNo = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        IeList ies;
        ies.add(ie::Username, kUser).add(ie::CalledNumber, "201");
        // Issued long ago (tokens live 10 s), or never.
        ies.add(ie::CallToken, "1700000000?0123456789abcdef0123456789abcdef01234567");
        client_->send(++callNo, 0, 0, 0, c.request, ies);
        const auto reply = client_->next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->subclass, c.refusal);
        EXPECT_EQ(reply->sourceCall, 1);
        EXPECT_EQ(reply->destinationCall, callNo);
        EXPECT_TRUE(reply->payload.empty());  // no cause: the client asks for a new token
    }
    EXPECT_TRUE(server_->calls().empty());
}

TEST_F(ServerTest, RegistrationAsAsteriskRunsIt) {
    IeList request;
    request.add(ie::Username, kUser).addU16(ie::Refresh, 60);
    IeList withToken = request;
    withToken.add(ie::CallToken, tokenFor(7, cmd::RegReq, request));
    client_->send(7, 0, 0, 0, cmd::RegReq, withToken);
    const auto sentAt = Clock::now();
    const auto challenge = client_->next();
    ASSERT_TRUE(challenge);
    ASSERT_EQ(challenge->subclass, cmd::RegAuth);
    const uint16_t serverCall = challenge->sourceCall;

    // Left unacknowledged, the challenge comes again, no sooner than 2 s.
    const auto again = client_->next(8000ms);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->subclass, cmd::RegAuth);
    EXPECT_TRUE(again->retransmission);
    EXPECT_GE(Clock::now() - sentAt, 1900ms);

    // A command it does not know: UNSUPPORT naming it, in sequence.
    client_->send(7, serverCall, 1, 1, 99);
    auto reply = client_->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->subclass, cmd::Unsupport);
    EXPECT_EQ(IeList::parse(reply->payload)->number(ie::IaxUnknown), 99u);
    EXPECT_EQ(reply->inSeq, 2);

    // PING: PONG with the receiver report, echoing the stamp.
    client_->send(7, serverCall, 2, 2, cmd::Ping, {}, 1234);
    reply = client_->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->subclass, cmd::Pong);
    EXPECT_EQ(reply->timestamp, 1234u);
    const auto rr = IeList::parse(reply->payload);
    ASSERT_TRUE(rr);
    for (uint8_t element :
         {ie::RrJitter, ie::RrLoss, ie::RrPackets, ie::RrDelay, ie::RrDropped, ie::RrOutOfOrder})
        EXPECT_TRUE(rr->has(element)) << int(element);

    // The answer to the challenge: a POKE from a call of its own, then the REGACK.
    IeList answer = withToken;
    answer.add(ie::Md5Result,
               md5Hex(IeList::parse(challenge->payload)->text(ie::Challenge).value() + kSecret));
    client_->send(7, serverCall, 3, 3, cmd::RegReq, answer);
    const auto poke = client_->next();
    ASSERT_TRUE(poke);
    EXPECT_EQ(poke->subclass, cmd::Poke);
    EXPECT_EQ(poke->destinationCall, 0);
    EXPECT_NE(poke->sourceCall, serverCall);
    EXPECT_EQ(IeList::parse(poke->payload)->text(ie::CallToken), "");
    const auto ack = client_->next();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->subclass, cmd::RegAck);
    client_->send(8, poke->sourceCall, 0, 1, cmd::Pong, {}, poke->timestamp);
    eventually([&] {
        const auto log = server_->log();
        return std::any_of(log.begin(), log.end(),
                           [](const std::string& l) { return l.rfind("PONG from", 0) == 0; });
    });
    const auto log = server_->log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("PONG from", 0) == 0; }));
    EXPECT_TRUE(server_->isRegistered(kUser));
}

// What the AUTHREQ says about encryption, as chan_iax2's merge of both sides' methods
// decides it: AES-128 alone (the rotation bit is never passed on) when the user's
// setting and the NEW both have it; and a forced user who did not offer it is refused
// after the answer with "No authority found", cause 50.
TEST_F(ServerTest, EncryptionIsNegotiatedInTheChallenge) {
    using Encryption = testbed::UserStore::Encryption;
    struct Case {
        const char* name;
        Encryption setting;
        std::optional<uint16_t> offer;
        std::optional<uint32_t> agreed;  // the AUTHREQ's ENCRYPTION
        bool refused;
    } cases[] = {
        {"both with rotation", Encryption::Aes128KeyRotate, 0x8001, 1, false},
        {"user without rotation", Encryption::Aes128, 0x8001, 1, false},
        {"clear user", Encryption::Off, 0x8001, std::nullopt, false},
        {"no offer", Encryption::Aes128KeyRotate, std::nullopt, std::nullopt, false},
        {"other method only", Encryption::Aes128, 0x0002, std::nullopt, false},
        {"forced, no offer", Encryption::Forced, std::nullopt, std::nullopt, true},
    };
    uint16_t callNo = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = users_.find(kUser);
        user->encryption = c.setting;
        users_.add(*user);
        IeList request;
        request.addU16(ie::Version, 2)
            .add(ie::CalledNumber, "201")
            .add(ie::Username, kUser)
            .addU32(ie::Format, format::Alaw)
            .addU32(ie::Capability, format::Alaw);
        if (c.offer) request.addU16(ie::Encryption, *c.offer);
        IeList withToken = request;
        withToken.add(ie::CallToken, tokenFor(++callNo, cmd::New, request));
        client_->send(callNo, 0, 0, 0, cmd::New, withToken);
        const auto challenge = client_->next();
        ASSERT_TRUE(challenge && challenge->subclass == cmd::AuthReq);
        const auto ies = IeList::parse(challenge->payload);
        EXPECT_EQ(ies->number(ie::Encryption), c.agreed);
        if (c.agreed) continue;  // the rest of an encrypted call is the engine tests' part
        IeList answer;
        answer.add(ie::Md5Result, md5Hex(ies->text(ie::Challenge).value() + kSecret));
        client_->send(callNo, challenge->sourceCall, 1, 1, cmd::AuthRep, answer);
        const auto reply = client_->next();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->subclass, c.refused ? cmd::Reject : cmd::Accept);
        if (c.refused) {
            const auto why = IeList::parse(reply->payload);
            EXPECT_EQ(why->text(ie::Cause), "No authority found");
            EXPECT_EQ(why->number(ie::CauseCode), cause::FacilityNotSubscribed);
        }
        client_->send(callNo, challenge->sourceCall, 2, 2, cmd::Hangup);
        collect(100ms);
    }
}

TEST_F(ServerTest, InvalEndsTheCall) {
    const auto accept = placeCall("300");
    ASSERT_TRUE(accept && accept->subclass == cmd::Accept);
    // Asterisk's ACCEPT carries the format twice: 32 and 64 bits.
    EXPECT_TRUE(IeList::parse(accept->payload)->has(ie::Format2));
    const auto proceeding = client_->next();
    ASSERT_TRUE(proceeding);
    EXPECT_EQ(proceeding->type, FrameType::Control);
    EXPECT_EQ(proceeding->subclass, control::Proceeding);

    client_->send(9, accept->sourceCall, 2, 3, cmd::Inval);
    eventually([&] { return server_->calls().at(0).ended; });
    EXPECT_TRUE(server_->calls().at(0).ended);
    EXPECT_EQ(server_->calls().at(0).endedBy, testbed::IaxServer::EndedBy::Inval);
}

// As chan_iax2's find_callno: a call is known by its peer's address and call number
// together and never moves, so its frames from another address (another port will do)
// match nothing and are dropped without a word to anyone.
TEST_F(ServerTest, ACallsFramesFromAnotherAddressAreDroppedAndTheCallStays) {
    const auto accept = placeCall("300");  // rings until we hang up
    ASSERT_TRUE(accept);
    RawClient moved(server_->port());
    moved.send(9, accept->sourceCall, 2, 2, cmd::Hangup);
    moved.sendMini(9, 100);
    // The server reads in order: once it answers this, it has dealt with the two above.
    client_->send(9, accept->sourceCall, 2, 2, cmd::Ping);
    std::optional<FullFrame> pong;
    while ((pong = client_->next()) &&
           !(pong->type == FrameType::Iax && pong->subclass == cmd::Pong)) {
    }
    ASSERT_TRUE(pong);
    EXPECT_EQ(server_->unmatchedFrames(), 2);
    EXPECT_FALSE(server_->calls().at(0).ended);
    EXPECT_FALSE(moved.next(50ms));
}

// Asterisk drops a frame that comes before its turn and asks with a VNAK each time,
// asks for the first full voice frame at every mini frame that comes before it, and
// resends everything unacknowledged at every VNAK.
TEST_F(ServerTest, GapsAreAskedForAndAnsweredAsAsteriskDoes) {
    const auto accept = placeCall("300");  // rings until we hang up
    ASSERT_TRUE(accept);
    const uint16_t server = accept->sourceCall;
    auto count = [](const std::vector<FullFrame>& frames, auto&& match) {
        return std::count_if(frames.begin(), frames.end(), match);
    };
    auto isVnak = [](const FullFrame& f) {
        return f.type == FrameType::Iax && f.subclass == cmd::Vnak;
    };
    for (uint16_t ts = 100; ts < 160; ts += 20) client_->sendMini(9, ts);
    EXPECT_EQ(count(collect(300ms), isVnak), 3);

    // Our frames 3 and 4 before 2: a VNAK for each, asking for 2.
    client_->send(9, server, 3, 2, cmd::Ping);
    client_->send(9, server, 4, 2, cmd::Ping);
    auto frames = collect(300ms);
    EXPECT_EQ(count(frames, isVnak), 2);
    for (const auto& f : frames) {
        if (isVnak(f)) {
            EXPECT_EQ(f.inSeq, 2);
        }
    }

    // Two VNAKs at once from its frame 2 on: both answered with the frames from 2.
    client_->send(9, server, 2, 2, cmd::Vnak);
    client_->send(9, server, 2, 2, cmd::Vnak);
    frames = collect(300ms);
    EXPECT_GE(count(frames, [](const FullFrame& f) { return f.retransmission && f.outSeq == 2; }),
              2);
    for (const auto& f : frames) {
        if (f.retransmission) {
            EXPECT_GE(f.outSeq, 2);
        }
    }
}

}  // namespace
}  // namespace vocari::test

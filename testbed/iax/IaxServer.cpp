#include "IaxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <cmath>

#include "media/VoiceCodec.h"
#include "protocol/Md5.h"
#include "wire/IeList.h"

namespace testbed {

using namespace vocari::iax;

namespace {

constexpr Millis kLinger{2000};
// Elements only the server sends.
constexpr uint8_t kAdsiCpe = 12;
constexpr uint8_t kCallingPres = 38;
constexpr uint8_t kCallingTon = 39;
constexpr uint8_t kCallingTns = 40;

// The 64-bit forms of FORMAT and CAPABILITY: a version byte, then the bits.
std::string wideFormat(uint64_t bits) {
    std::string out(1, '\0');
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
    return out;
}

Bytes apparentAddress(const Endpoint& who) {
    // The element carries the sender's socket address structure as it is in memory.
    const sockaddr_in sa = who.toSockaddr();
    const auto* p = reinterpret_cast<const uint8_t*>(&sa);
    return Bytes(p, p + sizeof sa);
}

}  // namespace

struct IaxServer::Peer {
    enum class Kind { Register, Release, Call, Poke };
    enum class Stage { Setup, Ringing, Answered, Busy };

    Peer(uint16_t callNo, const Endpoint& from, Clock::time_point now, RetryPolicy policy,
         Kind kind)
        : kind(kind), from(from), session(callNo, from, now, policy) {}

    Kind kind;
    Endpoint from;
    Session session;
    Stage stage = Stage::Setup;
    bool done = false;
    bool outbound = false;  // we called the user
    Clock::time_point doneAt{};
    std::string username;
    std::string challenge;
    std::string called;
    uint32_t preferred = 0;
    uint32_t capability = 0;
    std::optional<size_t> record;
    std::optional<Clock::time_point> answerAt;
    std::optional<Clock::time_point> busyHangupAt;
    Clock::time_point connectedAt{};
    Clock::time_point nextPing{};
    // echo
    bool echoStarted = false;
    int64_t echoBase = 0;
    uint32_t lastEchoTs = 0;
    uint32_t rxLastTs = 0;
    bool rxAny = false;
    uint32_t format = 0;
    bool voiceOut = false;  // a full voice frame has gone out
    // early media
    bool earlyMedia = false;
    Clock::time_point nextEarly{};
    uint32_t earlyTs = 0;
    int64_t earlySample = 0;
    std::unique_ptr<vocari::media::VoiceCodec> coder;
};

IaxServer::IaxServer(UserStore& users, Options options)
    : users_(users), options_(std::move(options)) {
    send_ = [this](const Endpoint& to, const Bytes& data) {
        count(data, to, false);
        if (dropped()) return;
        if (options_.jitterMs > 0) {
            std::uniform_int_distribution<int> delay(0, options_.jitterMs);
            delayed_.push(
                Delayed{Clock::now() + Millis(delay(random_)), delayedOrder_++, to, data});
        } else {
            sendRaw(to, data);
        }
    };
}

IaxServer::~IaxServer() { stop(); }

bool IaxServer::start() {
    std::lock_guard life(lifeMutex_);
    if (running_) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(options_.port);
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &sa.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return false;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // A restart comes back on the same port.
    options_.port = port_;
    fd_ = fd;
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void IaxServer::stop() {
    std::lock_guard life(lifeMutex_);
    if (!running_) return;
    running_ = false;
    if (thread_.joinable()) thread_.join();
    close(fd_);
    fd_ = -1;
    std::lock_guard lock(mutex_);
    peers_.clear();
    registered_.clear();
    delayed_ = {};
    note("stopped");
}

void IaxServer::run() {
    pthread_setname_np(pthread_self(), "iax-server");
    uint8_t buffer[kMaxDatagram + 1];
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        poll(&p, 1, 5);
        std::lock_guard lock(mutex_);
        for (int i = 0; i < 256 && (p.revents & POLLIN); ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (dropped()) continue;
            const Bytes data(buffer, buffer + n);
            count(data, Endpoint::fromSockaddr(from), true);
            receive(data, Endpoint::fromSockaddr(from), Clock::now());
        }
        service(Clock::now());
    }
}

bool IaxServer::dropped() {
    if (options_.lossPercent <= 0) return false;
    std::uniform_real_distribution<double> roll(0, 100);
    return roll(random_) < options_.lossPercent;
}

void IaxServer::sendRaw(const Endpoint& to, const Bytes& data) {
    if (fd_ < 0 || data.empty()) return;
    const sockaddr_in sa = to.toSockaddr();
    sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
           sizeof sa);
}

void IaxServer::flushDelayed(Clock::time_point now) {
    while (!delayed_.empty() && delayed_.top().due <= now) {
        sendRaw(delayed_.top().to, delayed_.top().data);
        delayed_.pop();
    }
}

void IaxServer::note(const std::string& line) { log_.push_back(line); }

RetryPolicy IaxServer::policy() const {
    RetryPolicy policy;
    policy.scale = options_.retryScale;
    policy.unmeasured = Millis(2000);
    return policy;
}

void IaxServer::count(const Bytes& data, const Endpoint& from, bool in) {
    if (data.size() < 4) return;
    const bool full = (data[0] & 0x80) != 0;
    Peer* peer = nullptr;
    if (!in) {
        const auto it = peers_.find(static_cast<uint16_t>(((data[0] & 0x7f) << 8) | data[1]));
        if (it != peers_.end()) peer = it->second.get();
    } else if (full) {
        const auto it = peers_.find(static_cast<uint16_t>(((data[2] & 0x7f) << 8) | data[3]));
        if (it != peers_.end() && it->second->from == from) peer = it->second.get();
    } else {
        const uint16_t source = static_cast<uint16_t>((data[0] << 8) | data[1]);
        for (auto& [call, p] : peers_)
            if (p->from == from && p->session.peerCall() == source) peer = p.get();
    }
    if (!peer || !peer->record) return;
    auto& record = calls_[*peer->record];
    ++(in ? record.datagramsIn : record.datagramsOut);
    if (full && data.size() >= kFullHeaderSize &&
        data[10] == static_cast<uint8_t>(FrameType::Iax) && data[11] == cmd::Vnak)
        ++(in ? record.vnaksIn : record.vnaksOut);
}

std::string IaxServer::challenge() {
    std::uniform_int_distribution<uint32_t> digits(100000000, 999999999);
    return std::to_string(digits(random_));
}

uint16_t IaxServer::allocateCall() {
    for (;;) {
        nextCall_ = static_cast<uint16_t>(nextCall_ >= 32767 ? 2 : nextCall_ + 1);
        if (!peers_.count(nextCall_)) return nextCall_;
    }
}

void IaxServer::receive(const Bytes& data, const Endpoint& from, Clock::time_point now) {
    const Datagram d = parseDatagram(data);
    if (d.mini) {
        for (auto& [call, peer] : peers_) {
            if (peer->kind == Peer::Kind::Call && peer->from == from &&
                peer->session.peerCall() == d.mini->sourceCall && peer->rxAny && !peer->done) {
                uint32_t ts = (peer->rxLastTs & 0xffff0000u) | d.mini->timestamp;
                if (ts + 0x8000 < peer->rxLastTs) ts += 0x10000;
                echo(*peer, ts, d.mini->payload, now);
                return;
            }
        }
        return;
    }
    if (!d.full) return;
    const FullFrame& f = *d.full;
    if (f.destinationCall != 0) {
        auto it = peers_.find(f.destinationCall);
        if (it != peers_.end() && it->second->from == from) onPeerFrame(*it->second, f, now);
        return;
    }
    // A repeat of the frame that opened an exchange we already have.
    for (auto& [call, peer] : peers_) {
        if (peer->from == from && peer->session.peerCall() == f.sourceCall) {
            onPeerFrame(*peer, f, now);
            return;
        }
    }
    onNewExchange(f, from, now);
}

void IaxServer::onNewExchange(const FullFrame& f, const Endpoint& from, Clock::time_point now) {
    if (f.type != FrameType::Iax) return;
    Peer::Kind kind;
    switch (f.subclass) {
        case cmd::New:
            kind = Peer::Kind::Call;
            break;
        case cmd::RegReq:
            kind = Peer::Kind::Register;
            break;
        case cmd::RegRel:
            kind = Peer::Kind::Release;
            break;
        case cmd::Poke:
            kind = Peer::Kind::Poke;
            break;
        default:
            return;
    }
    const auto ies = IeList::parse(f.payload);
    if (!ies) return;
    // Answers without a call of our own come from call number 1.
    auto reply = [&](uint32_t command, const IeList& elements) {
        FullFrame r;
        r.sourceCall = 1;
        r.destinationCall = f.sourceCall;
        r.timestamp = f.timestamp;
        r.outSeq = 0;
        r.inSeq = static_cast<uint8_t>(f.inSeq + 1);
        r.type = FrameType::Iax;
        r.subclass = command;
        r.payload = elements.bytes();
        send_(from, buildFull(r));
    };
    const auto token = ies->text(ie::CallToken);
    if (!token) {
        IeList why;
        why.add(ie::Cause, "CallToken Support required");
        why.addU8(ie::CauseCode, cause::FacilityRejected);
        reply(kind == Peer::Kind::Call ? cmd::Reject : cmd::RegRej, why);
        note("no call token from " + from.toString());
        return;
    }
    if (token->empty()) {
        IeList t;
        t.add(ie::CallToken, tokens_.issue(from));
        reply(cmd::CallToken, t);
        return;
    }
    if (!tokens_.valid(*token, from)) {
        // As Asterisk: a bare refusal from no call, so nothing is kept for a request
        // that may be forged; the client starts a fresh token round.
        reply(kind == Peer::Kind::Call ? cmd::Reject : cmd::RegRej, IeList{});
        note("bad call token from " + from.toString());
        return;
    }
    const uint16_t callNo = allocateCall();
    auto& peer = *(peers_[callNo] = std::make_unique<Peer>(callNo, from, now, policy(), kind));
    if (peer.session.receive(f, now, send_) != Session::Receive::Deliver) return;
    if (kind == Peer::Kind::Poke) {
        peer.session.send(FrameType::Iax, cmd::Pong, {}, now, send_, f.timestamp);
        peer.done = true;
        peer.doneAt = now;
    } else if (kind == Peer::Kind::Call) {
        onCallSetup(peer, f, now);
    } else {
        onRegistration(peer, f, now);
    }
}

void IaxServer::onPeerFrame(Peer& peer, const FullFrame& f, Clock::time_point now) {
    if (peer.session.receive(f, now, send_) != Session::Receive::Deliver) return;
    if (f.type == FrameType::Iax && f.subclass == cmd::Inval) {
        // The client has no such call: drop ours at once, as Asterisk does.
        if (peer.kind == Peer::Kind::Call) endCall(peer, "inval", now);
        peer.done = true;
        peer.doneAt = now - policy().scaled(kLinger);
        peer.session.abandon();
        return;
    }
    if (peer.kind == Peer::Kind::Poke && peer.outbound) {
        // The answer to our POKE: acknowledged, and the exchange is over.
        if (f.type == FrameType::Iax && f.subclass == cmd::Pong) {
            peer.session.sendAck(f, send_);
            note("PONG from " + peer.from.toString());
            peer.done = true;
            peer.doneAt = now;
        }
        return;
    }
    if (peer.done) {
        if (!isUnsequenced(f.type, f.subclass)) peer.session.sendAck(f, send_);
        return;
    }
    if (peer.outbound && peer.stage != Peer::Stage::Answered &&
        (f.type == FrameType::Control ||
         (f.type == FrameType::Iax && (f.subclass == cmd::Accept || f.subclass == cmd::Reject)))) {
        onOutboundProgress(peer, f, now);
        return;
    }
    switch (f.type) {
        case FrameType::Iax:
            switch (f.subclass) {
                case cmd::RegReq:
                case cmd::RegRel:
                    if (peer.kind != Peer::Kind::Call) onRegistration(peer, f, now);
                    return;
                case cmd::AuthRep:
                    if (peer.kind == Peer::Kind::Call) onCallSetup(peer, f, now);
                    return;
                case cmd::Hangup:
                    peer.session.sendAck(f, send_);
                    endCall(peer, "client", now);
                    return;
                case cmd::Ping:
                case cmd::Poke: {
                    // The receiver report goes with the PONG.
                    IeList rr;
                    const int in = peer.record ? calls_[*peer.record].voiceFramesIn : 0;
                    rr.addU32(ie::RrJitter, 0)
                        .addU32(ie::RrLoss, 0)
                        .addU32(ie::RrPackets, static_cast<uint32_t>(in))
                        .addU16(ie::RrDelay, 0)
                        .addU32(ie::RrDropped, 0)
                        .addU32(ie::RrOutOfOrder, 0);
                    peer.session.send(FrameType::Iax, cmd::Pong, rr.bytes(), now, send_,
                                      f.timestamp);
                    return;
                }
                case cmd::LagRq:
                    peer.session.send(FrameType::Iax, cmd::LagRp, {}, now, send_, f.timestamp);
                    return;
                case cmd::Ack:
                case cmd::Pong:
                case cmd::LagRp:
                case cmd::Unsupport:
                case cmd::Quelch:
                case cmd::Unquelch:
                case cmd::TxRej:
                case cmd::Transfer:  // a blind transfer: taken, not carried out here
                    if (!isUnsequenced(f.type, f.subclass)) peer.session.sendAck(f, send_);
                    return;
                default:
                    peer.session.refuseCommand(f, now, send_);
                    return;
            }
        case FrameType::Voice:
            peer.session.sendAck(f, send_);
            peer.format = f.subclass;
            if (!peer.rxAny || f.timestamp > peer.rxLastTs) peer.rxLastTs = f.timestamp;
            peer.rxAny = true;
            echo(peer, f.timestamp, f.payload, now);
            return;
        case FrameType::DtmfEnd:
            peer.session.sendAck(f, send_);
            if (peer.record) calls_[*peer.record].digits.push_back(static_cast<char>(f.subclass));
            note("DTMF " + std::string(1, static_cast<char>(f.subclass)));
            return;
        case FrameType::Control:
            peer.session.sendAck(f, send_);
            if (f.subclass == control::Hangup) endCall(peer, "client", now);
            return;
        case FrameType::Text:
        case FrameType::Html: {
            peer.session.sendAck(f, send_);
            std::string text(f.payload.begin(), f.payload.end());
            if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            if (peer.record) {
                auto& record = calls_[*peer.record];
                (f.type == FrameType::Text ? record.texts : record.urls).push_back(text);
            }
            return;
        }
        default:
            peer.session.sendAck(f, send_);
            return;
    }
}

void IaxServer::onRegistration(Peer& peer, const FullFrame& f, Clock::time_point now) {
    const auto ies = IeList::parse(f.payload);
    const std::string user = ies ? ies->text(ie::Username).value_or("") : "";
    const char* what = f.subclass == cmd::RegRel ? "REGREL" : "REGREQ";
    if (peer.challenge.empty()) {
        peer.username = user;
        peer.challenge = challenge();
        IeList a;
        a.addU16(ie::AuthMethods, auth::Md5);
        a.add(ie::Challenge, peer.challenge);
        a.add(ie::Username, user);
        peer.session.send(FrameType::Iax, cmd::RegAuth, a.bytes(), now, send_);
        note(std::string(what) + " " + user + " challenged");
        return;
    }
    const auto answer = ies ? ies->text(ie::Md5Result) : std::nullopt;
    const std::string secret = users_.derivedSecret(user);
    peer.done = true;
    peer.doneAt = now;
    if (user != peer.username || !answer || secret.empty() ||
        *answer != md5Hex(peer.challenge + secret)) {
        IeList r;
        r.add(ie::Cause, "Registration Refused");
        r.addU8(ie::CauseCode, cause::FacilityRejected);
        peer.session.send(FrameType::Iax, cmd::RegRej, r.bytes(), now, send_);
        note("REGREJ " + user);
        return;
    }
    IeList ack;
    ack.add(ie::Username, user);
    ack.addU32(ie::DateTime, currentDateTime());
    if (f.subclass == cmd::RegRel) {
        registered_.erase(user);
        ack.addU16(ie::Refresh, 0);
        note("REGREL " + user);
    } else {
        const int asked = static_cast<int>(ies->number(ie::Refresh).value_or(60));
        const int refresh = std::clamp(asked, options_.minRefresh, options_.maxRefresh);
        const bool moved = !registered_.count(user) || registered_[user].address != peer.from;
        registered_[user] = Binding{peer.from, now + Millis((refresh + 10) * 1000)};
        ack.addU16(ie::Refresh, static_cast<uint16_t>(refresh));
        note("REGACK " + user + " refresh " + std::to_string(refresh));
        // A peer at a new address is qualified at once, before its REGACK leaves.
        if (moved) poke(peer.from, now);
    }
    const Bytes address = apparentAddress(peer.from);
    ack.add(ie::ApparentAddr, std::string(address.begin(), address.end()));
    ack.add(ie::CallingNumber, user);
    ack.add(ie::CallingName, user);
    peer.session.send(FrameType::Iax, cmd::RegAck, ack.bytes(), now, send_);
}

void IaxServer::onCallSetup(Peer& peer, const FullFrame& f, Clock::time_point now) {
    const auto ies = IeList::parse(f.payload);
    if (f.subclass == cmd::New) {
        peer.username = ies ? ies->text(ie::Username).value_or("") : "";
        peer.called = ies ? ies->text(ie::CalledNumber).value_or("") : "";
        peer.preferred = ies ? ies->number(ie::Format).value_or(0) : 0;
        peer.capability = ies ? ies->number(ie::Capability).value_or(peer.preferred) : 0;
        peer.challenge = challenge();
        IeList a;
        a.addU16(ie::AuthMethods, auth::Md5);
        a.add(ie::Challenge, peer.challenge);
        a.add(ie::Username, peer.username);
        peer.session.send(FrameType::Iax, cmd::AuthReq, a.bytes(), now, send_);
        lastCaller_ = peer.from;
        note("NEW " + peer.username + " -> " + peer.called);
        return;
    }
    const auto answer = ies ? ies->text(ie::Md5Result) : std::nullopt;
    const std::string secret = users_.derivedSecret(peer.username);
    if (peer.challenge.empty() || !answer || secret.empty() ||
        *answer != md5Hex(peer.challenge + secret)) {
        IeList r;
        r.add(ie::Cause, "No authority found");
        r.addU8(ie::CauseCode, cause::FacilityRejected);
        peer.session.send(FrameType::Iax, cmd::Reject, r.bytes(), now, send_);
        peer.done = true;
        peer.doneAt = now;
        note("REJECT " + peer.username + " authentication");
        return;
    }
    routeCall(peer, now);
}

void IaxServer::routeCall(Peer& peer, Clock::time_point now) {
    peer.record = calls_.size();
    CallRecord record;
    record.caller = peer.username;
    record.called = peer.called;
    calls_.push_back(record);
    auto reject = [&](const char* why, uint8_t code) {
        IeList r;
        r.add(ie::Cause, why);
        r.addU8(ie::CauseCode, code);
        peer.session.send(FrameType::Iax, cmd::Reject, r.bytes(), now, send_);
        endCall(peer, "server", now);
        note(std::string("REJECT ") + peer.called + " " + why);
    };
    if (peer.called == "403") return reject("Forbidden", cause::CallRejected);
    if (peer.called == "404") return reject("No such context/extension", cause::Unallocated);
    const uint32_t offered = peer.capability | peer.preferred;
    // The echo returns payloads as they come, so any format we know can be carried.
    constexpr uint32_t kEchoable =
        format::Alaw | format::Ulaw | format::Gsm | format::Speex | format::Ilbc;
    uint32_t format = 0;
    if ((peer.preferred & kEchoable) == peer.preferred && (offered & peer.preferred))
        format = peer.preferred;
    else
        for (uint32_t f : {format::Alaw, format::Ulaw, format::Gsm, format::Speex, format::Ilbc})
            if (!format && (offered & f)) format = f;
    if (format == 0) return reject("Unable to negotiate codec", cause::BearerCapabilityNotAvail);

    peer.format = format;
    calls_[*peer.record].format = format;
    IeList accept;
    accept.addU32(ie::Format, format);
    accept.add(ie::Format2, wideFormat(format));
    peer.session.send(FrameType::Iax, cmd::Accept, accept.bytes(), now, send_);
    peer.nextPing = now + Millis(options_.pingMs);
    note("ACCEPT " + peer.called);
    if (peer.called == "201") return answer(peer, now);
    if (peer.called == "486") {
        peer.stage = Peer::Stage::Busy;
        peer.session.send(FrameType::Control, control::Busy, {}, now, send_);
        if (options_.busyHangupMs > 0) peer.busyHangupAt = now + Millis(options_.busyHangupMs);
        note("BUSY " + peer.called);
        return;
    }
    peer.stage = Peer::Stage::Ringing;
    peer.answerAt = now + Millis(options_.ringMs);
    if (peer.called.rfind("180", 0) == 0) {
        // The network plays its own tone (or an announcement) until the answer.
        peer.session.send(FrameType::Control, control::Progress, {}, now, send_);
        peer.earlyMedia = true;
        peer.nextEarly = now;
        return;
    }
    peer.session.send(FrameType::Control, control::Proceeding, {}, now, send_);
    peer.session.send(FrameType::Control, control::Ringing, {}, now, send_);
    if (peer.called == "300") peer.answerAt.reset();
}

void IaxServer::sendEarlyMedia(Peer& peer, Clock::time_point now) {
    if (!peer.coder) peer.coder = std::make_unique<vocari::media::VoiceCodec>();
    // 20 ms frames on the call's clock; after a stall, on from now.
    const uint32_t elapsed = peer.session.elapsedMs(now);
    if (peer.earlyTs == 0 || elapsed > peer.earlyTs + 100) peer.earlyTs = (elapsed + 19) / 20 * 20;
    std::vector<int16_t> tone(160);
    for (auto& v : tone) {
        v = static_cast<int16_t>(std::lround(
            8000 * std::sin(2 * M_PI * 425.0 * static_cast<double>(peer.earlySample) / 8000.0)));
        ++peer.earlySample;
    }
    std::vector<uint8_t> coded;
    if (!peer.coder->encode(peer.format, tone, coded)) return;
    sendVoice(peer, peer.earlyTs, coded, now);
    if (peer.record) ++calls_[*peer.record].earlyFramesOut;
    peer.earlyTs += 20;
    peer.nextEarly += Millis(20);
    if (now - peer.nextEarly > Millis(100)) peer.nextEarly = now + Millis(20);
}

void IaxServer::poke(const Endpoint& to, Clock::time_point now) {
    const uint16_t callNo = allocateCall();
    auto& peer =
        *(peers_[callNo] = std::make_unique<Peer>(callNo, to, now, policy(), Peer::Kind::Poke));
    peer.outbound = true;
    IeList ies;
    ies.add(ie::CallToken, "");
    peer.session.send(FrameType::Iax, cmd::Poke, ies.bytes(), now, send_);
    note("POKE " + to.toString());
}

bool IaxServer::callUser(const std::string& number, const std::string& callerNumber) {
    std::lock_guard lock(mutex_);
    const auto binding = registered_.find(number);
    if (binding == registered_.end() || !running_) return false;
    const auto now = Clock::now();
    const uint16_t callNo = allocateCall();
    auto& peer = *(peers_[callNo] = std::make_unique<Peer>(callNo, binding->second.address, now,
                                                           policy(), Peer::Kind::Call));
    peer.outbound = true;
    peer.username = callerNumber;
    peer.called = number;
    peer.format = format::Alaw;
    peer.nextPing = now + Millis(options_.pingMs);
    peer.record = calls_.size();
    CallRecord record;
    record.caller = callerNumber;
    record.called = number;
    record.format = format::Alaw;
    calls_.push_back(record);
    // The elements and their order as Asterisk sends them.
    IeList ies;
    ies.addU16(ie::Version, 2);
    ies.add(ie::CalledNumber, number);
    ies.add(ie::CodecPrefs, "EC");
    ies.add(ie::CallingNumber, callerNumber);
    ies.add(ie::CallingName, callerNumber);
    ies.addU8(kCallingPres, 0x43);
    ies.addU8(kCallingTon, 0);
    ies.addU16(kCallingTns, 0);
    ies.add(ie::Language, "en");
    ies.addU32(ie::Format, format::Alaw);
    ies.add(ie::Format2, wideFormat(format::Alaw));
    ies.addU32(ie::Capability, format::Alaw | format::Ulaw);
    ies.add(ie::Capability2, wideFormat(format::Alaw | format::Ulaw));
    ies.addU16(kAdsiCpe, 2);
    ies.addU32(ie::DateTime, currentDateTime());
    ies.add(ie::CallToken, "");
    peer.session.send(FrameType::Iax, cmd::New, ies.bytes(), now, send_);
    note("NEW out " + callerNumber + " -> " + number);
    return true;
}

void IaxServer::onOutboundProgress(Peer& peer, const FullFrame& f, Clock::time_point now) {
    peer.session.sendAck(f, send_);
    if (f.type == FrameType::Iax && f.subclass == cmd::Reject) {
        endCall(peer, "client", now);
        return;
    }
    if (f.type == FrameType::Iax && f.subclass == cmd::Accept) {
        const auto ies = IeList::parse(f.payload);
        const uint32_t format = ies ? ies->number(ie::Format).value_or(0) : 0;
        if (format == format::Alaw || format == format::Ulaw || format == format::Gsm ||
            format == format::Speex || format == format::Ilbc) {
            peer.format = format;
            calls_[*peer.record].format = format;
        }
        return;
    }
    if (f.type != FrameType::Control) return;
    if (f.subclass == control::Ringing) {
        peer.stage = Peer::Stage::Ringing;
    } else if (f.subclass == control::Answer) {
        peer.stage = Peer::Stage::Answered;
        peer.connectedAt = now;
        calls_[*peer.record].answered = true;
        note("ANSWERED by " + peer.called);
    } else if (f.subclass == control::Hangup) {
        endCall(peer, "client", now);
    }
}

void IaxServer::answer(Peer& peer, Clock::time_point now) {
    const bool rung = peer.stage == Peer::Stage::Ringing;
    peer.stage = Peer::Stage::Answered;
    peer.answerAt.reset();
    peer.earlyMedia = false;
    peer.connectedAt = now;
    calls_[*peer.record].answered = true;
    peer.session.send(FrameType::Control, control::Answer, {}, now, send_);
    // Asterisk ends any indication it was playing with the CONTROL -1 right after
    // ANSWER, and a call connected through to someone brings a new media source.
    peer.session.send(FrameType::Control, kSubclassNone, {}, now, send_);
    if (rung) peer.session.send(FrameType::Control, control::SrcUpdate, {}, now, send_);
    note("ANSWER " + peer.called);
}

void IaxServer::echo(Peer& peer, uint32_t timestamp, const Bytes& payload, Clock::time_point now) {
    if (peer.stage != Peer::Stage::Answered || peer.done || !peer.record) return;
    auto& record = calls_[*peer.record];
    ++record.voiceFramesIn;
    record.lastVoiceBytes = payload.size();
    // Our stamps keep the caller's spacing, moved onto our call's clock.
    if (!peer.echoStarted) {
        peer.echoBase = static_cast<int64_t>(peer.session.elapsedMs(now)) - timestamp;
        peer.echoStarted = true;
    }
    const int64_t shifted = static_cast<int64_t>(timestamp) + peer.echoBase;
    const uint32_t ts = static_cast<uint32_t>(std::max<int64_t>(1, shifted));
    sendVoice(peer, ts, payload, now);
    ++record.voiceFramesOut;
}

void IaxServer::sendVoice(Peer& peer, uint32_t ts, const Bytes& payload, Clock::time_point now) {
    const bool full = !peer.voiceOut || (ts >> 16) != (peer.lastEchoTs >> 16);
    if (full) {
        peer.session.send(FrameType::Voice, peer.format, payload, now, send_, ts);
    } else {
        send_(peer.from, buildMini(MiniFrame{peer.session.localCall(),
                                             static_cast<uint16_t>(ts & 0xffff), payload}));
    }
    peer.voiceOut = true;
    peer.lastEchoTs = std::max(peer.lastEchoTs, ts);
}

void IaxServer::endCall(Peer& peer, const std::string& by, Clock::time_point now) {
    if (peer.done) return;
    peer.done = true;
    peer.doneAt = now;
    if (!peer.record) return;
    auto& record = calls_[*peer.record];
    record.ended = true;
    record.endedBy = by;
    if (record.answered && !peer.outbound) {
        const auto ms = std::chrono::duration_cast<Millis>(now - peer.connectedAt).count();
        record.billedSeconds = static_cast<int>((ms + 999) / 1000);
        users_.charge(record.caller, record.billedSeconds, record.called);
    }
    note("END " + peer.called + " by " + by + " billed " + std::to_string(record.billedSeconds));
}

void IaxServer::hangup(Peer& peer, uint8_t causeCode, const std::string& why,
                       Clock::time_point now) {
    IeList h;
    h.add(ie::Cause, why);
    h.addU8(ie::CauseCode, causeCode);
    peer.session.send(FrameType::Iax, cmd::Hangup, h.bytes(), now, send_);
    endCall(peer, "server", now);
}

void IaxServer::service(Clock::time_point now) {
    flushDelayed(now);
    const RetryPolicy policy = this->policy();
    for (auto it = peers_.begin(); it != peers_.end();) {
        Peer& peer = *it->second;
        if (!peer.session.service(now, send_)) {
            if (peer.kind == Peer::Kind::Call) endCall(peer, "timeout", now);
            if (peer.kind == Peer::Kind::Poke) note("POKE unanswered by " + peer.from.toString());
            it = peers_.erase(it);
            continue;
        }
        if (!peer.done && peer.kind == Peer::Kind::Call) {
            while (peer.earlyMedia && now >= peer.nextEarly) sendEarlyMedia(peer, now);
            if (peer.answerAt && now >= *peer.answerAt) answer(peer, now);
            if (peer.busyHangupAt && now >= *peer.busyHangupAt) {
                peer.busyHangupAt.reset();
                hangup(peer, cause::UserBusy, "User busy", now);
            } else if (peer.stage != Peer::Stage::Setup && now >= peer.nextPing) {
                peer.session.send(FrameType::Iax, cmd::Ping, {}, now, send_);
                peer.nextPing = now + Millis(options_.pingMs);
            }
        }
        if (peer.done && peer.session.allAcknowledged() &&
            now - peer.doneAt >= policy.scaled(kLinger)) {
            it = peers_.erase(it);
            continue;
        }
        ++it;
    }
    std::erase_if(registered_, [now](const auto& r) { return r.second.expiry < now; });
}

std::vector<std::string> IaxServer::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<IaxServer::CallRecord> IaxServer::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

bool IaxServer::isRegistered(const std::string& number) const {
    std::lock_guard lock(mutex_);
    return registered_.count(number) > 0;
}

std::optional<Endpoint> IaxServer::addressOf(const std::string& number) const {
    std::lock_guard lock(mutex_);
    const auto it = registered_.find(number);
    if (it == registered_.end()) return std::nullopt;
    return it->second.address;
}

std::optional<Endpoint> IaxServer::lastCaller() const {
    std::lock_guard lock(mutex_);
    return lastCaller_;
}

void IaxServer::hangupAll() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& [call, peer] : peers_)
        if (peer->kind == Peer::Kind::Call && !peer->done && peer->record)
            hangup(*peer, cause::NormalClearing, "Normal Clearing", now);
}

void IaxServer::setLossPercent(double percent) {
    std::lock_guard lock(mutex_);
    options_.lossPercent = percent;
}

}  // namespace testbed

/*
 * Runs a test IAX2 server on one UDP socket: a thread polls it, passes each datagram to receive
 * under mutex_, then calls service for timers, retransmissions and expiry. Frames are matched to
 * an Exchange by the peer's address and call numbers; a NEW, REGREQ, REGREL or POKE needs a valid
 * call token before it gets a call number. Registrations and calls are MD5-challenged with
 * UserStore secrets; calls are routed by the dial plan, echoed, billed on their end and kept in
 * calls_. Every frame out goes through send_, which counts it and hands it to link_ for loss and
 * jitter before sendRaw.
 */
#include "IaxServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <cmath>

#include "media/ThreadPriority.h"
#include "media/VoiceCodec.h"
#include "protocol/Md5.h"
#include "wire/IeList.h"

namespace testbed {

using namespace vocari::iax;

namespace {

// A finished exchange is kept until all its frames are acknowledged and this long, scaled by the
// retry policy, has passed since it finished, so late repeats from the peer still find it.
constexpr Millis kLinger{2000};
// Elements only the server sends.
constexpr uint8_t kAdsiCpe = 12;
constexpr uint8_t kCallingPres = 38;
constexpr uint8_t kCallingTon = 39;
constexpr uint8_t kCallingTns = 40;

// The 64-bit forms of FORMAT and CAPABILITY: a version byte, then the bits.
std::string wideFormat(uint64_t bits) {
    // Nine bytes in all: a zero version byte, then the 64 bits most significant first; bits 0x4
    // become eight zero bytes after the version byte and then 0x04.
    std::string out(1, '\0');
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(bits >> shift));
    return out;
}

Bytes apparentAddress(const Endpoint& who) {
    // The element carries the sender's socket address structure as it is in memory.
    const sockaddr_in sa = who.toSockaddr();
    // The bytes are the sockaddr_in as laid out in this host's memory, so the family field is in
    // host byte order while the port and address are in network order.
    const auto* p = reinterpret_cast<const uint8_t*>(&sa);
    return Bytes(p, p + sizeof sa);
}

}  // namespace

IaxServer::IaxServer(UserStore& users, Options options)
    : users_(users),
      options_(std::move(options)),
      link_(options_.lossPercent, options_.jitterMs,
            [this](const Endpoint& to, const Bytes& data) { sendRaw(to, data); }) {
    // The one path for frames out: each is counted against its call record first, then given to
    // link_, which applies the configured loss and jitter before sendRaw puts it on the socket.
    send_ = [this](const Endpoint& to, const Bytes& data) {
        count(data, to, false);
        link_.send(to, data, Clock::now());
    };
}

IaxServer::~IaxServer() { stop(); }

bool IaxServer::start() {
    std::lock_guard life(lifeMutex_);
    // A second start while running changes nothing and reports success.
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
    // With port 0 the kernel picks a port; getsockname reads it back so port() reports the real
    // one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    // A restart comes back on the same port.
    options_.port = port_;
    fd_ = fd;
    running_ = true;
    // The thread starts only after fd_ and running_ are set, since run loops on running_ and reads
    // from fd_.
    thread_ = std::thread([this] { run(); });
    return true;
}

void IaxServer::stop() {
    std::lock_guard life(lifeMutex_);
    if (!running_) return;
    running_ = false;
    // The thread is joined before the socket closes, so run never polls or reads a closed
    // descriptor.
    if (thread_.joinable()) thread_.join();
    close(fd_);
    fd_ = -1;
    // Exchanges, registrations and queued link traffic are dropped, while calls_ and log_ stay
    // readable after a stop.
    std::lock_guard lock(mutex_);
    exchanges_.clear();
    registrar_.clear();
    link_.clear();
    note("stopped");
}

void IaxServer::run() {
    pthread_setname_np(pthread_self(), "iax-server");
    // The server stands in for a machine of its own: a test machine's load, which a real
    // server would never share, must not turn into jitter and loss on its side of calls.
    vocari::media::raiseForAudio();
    uint8_t buffer[kMaxDatagram + 1];
    while (running_) {
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 5 ms, so service runs about every 5 ms even with no traffic; this bounds
        // how late ring, ping, hang-up and tone timers can fire.
        poll(&p, 1, 5);
        std::lock_guard lock(mutex_);
        // At most 256 datagrams are read per wake before service runs again, so a flood of input
        // cannot hold off retransmissions and timers for long.
        for (int i = 0; i < 256 && (p.revents & POLLIN); ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            // A datagram that link_ chooses to lose is thrown away before it is counted or parsed,
            // as if lost on the way in.
            if (link_.dropped()) continue;
            const Bytes data(buffer, buffer + n);
            count(data, Endpoint::fromSockaddr(from), true);
            receive(data, Endpoint::fromSockaddr(from), Clock::now());
        }
        service(Clock::now());
    }
}

void IaxServer::sendRaw(const Endpoint& to, const Bytes& data) {
    // Nothing is sent once stop has closed the socket, nor for an empty datagram.
    if (fd_ < 0 || data.empty()) return;
    const sockaddr_in sa = to.toSockaddr();
    sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
           sizeof sa);
}

const char* toString(IaxServer::EndedBy by) {
    switch (by) {
        case IaxServer::EndedBy::Nobody:
            return "nobody";
        case IaxServer::EndedBy::Client:
            return "client";
        case IaxServer::EndedBy::Server:
            return "server";
        case IaxServer::EndedBy::Timeout:
            return "timeout";
        case IaxServer::EndedBy::Inval:
            return "inval";
    }
    return "?";
}

void IaxServer::note(const std::string& line) { log_.push_back(line); }

void IaxServer::dropUnmatched(uint16_t sourceCall, const Endpoint& from) {
    ++unmatchedFrames_;
    // chan_iax2 warns for each such frame; one line per peer call keeps the log short.
    const auto key = std::make_pair(from.toString(), sourceCall);
    if (unmatchedFrom_.insert(key).second)
        note("dropping frame without existent call number " + std::to_string(sourceCall) +
             " from " + from.toString());
}

int IaxServer::unmatchedFrames() const {
    std::lock_guard lock(mutex_);
    return unmatchedFrames_;
}

RetryPolicy IaxServer::policy() const {
    RetryPolicy policy;
    policy.scale = options_.retryScale;
    policy.unmeasured = Millis(2000);
    return policy;
}

// The downcast rests on kind: only CallLeg is built with Kind::Call.
CallLeg* IaxServer::callOf(Exchange* exchange) {
    return exchange && exchange->kind == Exchange::Kind::Call ? static_cast<CallLeg*>(exchange)
                                                              : nullptr;
}

// Finds a datagram's call without parsing it. Our own datagrams, full or mini, begin with our call
// number, the high bit marking a full frame. Incoming full frames name our call in bytes 2 and 3
// with the retransmission bit masked off, and must come from the call's address. Incoming mini
// frames carry only the peer's call number, so every exchange is searched for that address and
// peer call, and the last match wins.
CallLeg* IaxServer::legOf(const Bytes& data, const Endpoint& peer, bool in) {
    if (data.size() < 4) return nullptr;
    const bool full = (data[0] & 0x80) != 0;
    Exchange* exchange = nullptr;
    if (!in) {
        const auto it = exchanges_.find(static_cast<uint16_t>(((data[0] & 0x7f) << 8) | data[1]));
        if (it != exchanges_.end()) exchange = it->second.get();
    } else if (full) {
        const auto it = exchanges_.find(static_cast<uint16_t>(((data[2] & 0x7f) << 8) | data[3]));
        if (it != exchanges_.end() && it->second->from == peer) exchange = it->second.get();
    } else {
        const uint16_t source = static_cast<uint16_t>((data[0] << 8) | data[1]);
        for (auto& [number, e] : exchanges_)
            if (e->from == peer && e->session.peerCall() == source) exchange = e.get();
    }
    return callOf(exchange);
}

void IaxServer::count(const Bytes& data, const Endpoint& from, bool in) {
    if (data.size() < 4) return;
    CallLeg* call = legOf(data, from, in);
    if (!call || !call->record) return;
    auto& record = calls_[*call->record];
    ++(in ? record.datagramsIn : record.datagramsOut);
    // Mini frames count only as datagrams; VNAKs are looked for in full frames alone.
    if ((data[0] & 0x80) == 0) return;
    // An encrypted call's VNAKs are seen under its key.
    const auto& key = in ? call->encryption.receiveKey() : call->session.transmitKey();
    std::optional<Bytes> clear;
    if (key) clear = key->decrypt(data);
    // When there is no key or decryption fails, the raw bytes are inspected.
    const Bytes& frame = clear ? *clear : data;
    // Bytes 10 and 11 of a full header are the frame type and subclass.
    if (frame.size() >= kFullHeaderSize && frame[10] == static_cast<uint8_t>(FrameType::Iax) &&
        frame[11] == cmd::Vnak)
        ++(in ? record.vnaksIn : record.vnaksOut);
}

// Returns the decrypted datagram when its call has a receive key and the result parses as a mini
// frame or as a full frame of a type from 1 up to DtmfBegin; anything else under a key is counted
// as undecryptable and reported through dropped. With no call or no key it returns nothing and
// leaves dropped false, so the caller parses the bytes as they came.
std::optional<Bytes> IaxServer::openEncrypted(const Bytes& data, const Endpoint& from,
                                              bool& dropped) {
    dropped = false;
    CallLeg* call = legOf(data, from, true);
    if (!call || !call->encryption.receiveKey()) return std::nullopt;
    auto clear = call->encryption.receiveKey()->decrypt(data);
    if (clear) {
        const Datagram d = parseDatagram(*clear);
        if (d.mini ||
            (d.full && static_cast<uint8_t>(d.full->type) != 0 &&
             static_cast<uint8_t>(d.full->type) <= static_cast<uint8_t>(FrameType::DtmfBegin)))
            return clear;
    }
    dropped = true;
    if (call->record) ++calls_[*call->record].undecryptable;
    return std::nullopt;
}

// A nine-digit decimal number, from 100000000 to 999999999.
std::string IaxServer::challenge() {
    std::uniform_int_distribution<uint32_t> digits(100000000, 999999999);
    return std::to_string(digits(random_));
}

// Hands out 2 to 32767 in turn, skipping numbers still in use, so after 32767 comes 2. Number 1 is
// left for the replies onNewExchange sends without an exchange, and 0 in a frame's destination
// marks a frame that opens an exchange.
uint16_t IaxServer::allocateCall() {
    for (;;) {
        nextCall_ = static_cast<uint16_t>(nextCall_ >= 32767 ? 2 : nextCall_ + 1);
        if (!exchanges_.count(nextCall_)) return nextCall_;
    }
}

// Decryption comes first because an encrypted call's frames cannot be read otherwise; then mini
// frames, frames addressed to one of our calls, repeats of an opening frame, and last new
// exchanges.
void IaxServer::receive(const Bytes& data, const Endpoint& from, Clock::time_point now) {
    bool dropped = false;
    const std::optional<Bytes> clear = openEncrypted(data, from, dropped);
    if (dropped) return;
    const Datagram d = parseDatagram(clear ? *clear : data);
    if (d.mini) {
        for (auto& [number, exchange] : exchanges_) {
            CallLeg* call = callOf(exchange.get());
            if (!call || call->from != from || call->session.peerCall() != d.mini->sourceCall ||
                call->done)
                continue;
            const auto ts = call->voice.heardMini(d.mini->timestamp);
            if (!ts) {
                // Asterisk asks again for every mini frame that comes before the first
                // full voice frame.
                call->session.askForGap(now, send_);
                return;
            }
            echo(*call, *ts, d.mini->payload, now);
            return;
        }
        dropUnmatched(d.mini->sourceCall, from);
        return;
    }
    if (!d.full) return;
    const FullFrame& f = *d.full;
    if (f.destinationCall != 0) {
        // As chan_iax2's find_callno: a call is known by the peer's address and call
        // number together, and its address is never moved, so a call's frames from a
        // new address (the client's changed) match nothing and are dropped; nothing
        // tells the client.
        auto it = exchanges_.find(f.destinationCall);
        // A frame from any other address is dropped as unmatched, except an ACK to call number 1,
        // which acknowledges one of onNewExchange's replies and is ignored without being counted.
        if (it != exchanges_.end() && it->second->from == from)
            onPeerFrame(*it->second, f, now);
        else if (f.type != FrameType::Iax || f.subclass != cmd::Ack || f.destinationCall != 1)
            dropUnmatched(f.sourceCall, from);
        return;
    }
    // A repeat of the frame that opened an exchange we already have.
    for (auto& [number, exchange] : exchanges_) {
        // Destination 0 with a known address and peer call number is the opening frame sent again,
        // so it goes to that exchange's session instead of opening a second one.
        if (exchange->from == from && exchange->session.peerCall() == f.sourceCall) {
            onPeerFrame(*exchange, f, now);
            return;
        }
    }
    onNewExchange(f, from, now);
}

// Opens an exchange only for a NEW, REGREQ, REGREL or POKE with a parsable element list, and only
// after the call-token round: a request without a token element is refused with a cause, an empty
// token gets a fresh one back, and a token that fails its check gets a bare refusal.
void IaxServer::onNewExchange(const FullFrame& f, const Endpoint& from, Clock::time_point now) {
    if (f.type != FrameType::Iax) return;
    if (f.subclass != cmd::New && f.subclass != cmd::RegReq && f.subclass != cmd::RegRel &&
        f.subclass != cmd::Poke)
        return;
    const bool isCall = f.subclass == cmd::New;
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
        reply(isCall ? cmd::Reject : cmd::RegRej,
              IeList::cause("CallToken Support required", cause::FacilityRejected));
        note("no call token from " + from.toString());
        return;
    }
    // The reply carries a token bound to this address, which valid accepts for ten seconds after
    // issue.
    if (token->empty()) {
        IeList t;
        t.add(ie::CallToken, tokens_.issue(from));
        reply(cmd::CallToken, t);
        return;
    }
    if (!tokens_.valid(*token, from)) {
        // As Asterisk: a bare refusal from no call, so nothing is kept for a request
        // that may be forged; the client starts a fresh token round.
        reply(isCall ? cmd::Reject : cmd::RegRej, IeList{});
        note("bad call token from " + from.toString());
        return;
    }
    // A call number is taken only once the token checks out.
    const uint16_t callNo = allocateCall();
    if (f.subclass == cmd::Poke) {
        auto& poke =
            *(exchanges_[callNo] = std::make_unique<PokeExchange>(callNo, from, now, policy()));
        // If the session does not deliver the frame, nothing is answered here and the new exchange
        // stays in exchanges_ for service to handle.
        if (poke.session.receive(f, now, send_) != Session::Receive::Deliver) return;
        poke.session.send(FrameType::Iax, cmd::Pong, {}, now, send_, f.timestamp);
        // An incoming POKE is over as soon as its PONG is sent; the exchange is kept only until
        // that PONG is acknowledged and the linger has passed.
        poke.finish(now);
    } else if (isCall) {
        auto& call = *(exchanges_[callNo] = std::make_unique<CallLeg>(callNo, from, now, policy()));
        if (call.session.receive(f, now, send_) != Session::Receive::Deliver) return;
        onCallSetup(static_cast<CallLeg&>(call), f, now);
    } else {
        auto& registration = *(exchanges_[callNo] = std::make_unique<RegistrationExchange>(
                                   callNo, from, now, policy()));
        if (registration.session.receive(f, now, send_) != Session::Receive::Deliver) return;
        onRegistration(static_cast<RegistrationExchange&>(registration), f, now);
    }
}

void IaxServer::onPeerFrame(Exchange& exchange, const FullFrame& f, Clock::time_point now) {
    // Every frame first passes the session, which decides whether it is delivered; only delivered
    // frames reach the handlers below.
    if (exchange.session.receive(f, now, send_) != Session::Receive::Deliver) return;
    if (f.type == FrameType::Iax && f.subclass == cmd::Inval) {
        // The peer has no such call: drop ours at once, as Asterisk does.
        if (CallLeg* call = callOf(&exchange)) endCall(*call, EndedBy::Inval, now);
        // doneAt is set one linger back in time, so service erases the exchange as soon as
        // everything is acknowledged instead of waiting out the linger.
        exchange.finish(now - policy().scaled(kLinger));
        exchange.session.abandon();
        return;
    }
    switch (exchange.kind) {
        case Exchange::Kind::Poke:
            return onPokeFrame(static_cast<PokeExchange&>(exchange), f, now);
        case Exchange::Kind::Registration:
            return onRegistrationFrame(static_cast<RegistrationExchange&>(exchange), f, now);
        case Exchange::Kind::Call:
            return onCallFrame(static_cast<CallLeg&>(exchange), f, now);
    }
}

void IaxServer::onPokeFrame(PokeExchange& poke, const FullFrame& f, Clock::time_point now) {
    if (poke.outbound) {
        // The answer to our POKE: acknowledged, and the exchange is over.
        if (f.type == FrameType::Iax && f.subclass == cmd::Pong) {
            poke.session.sendAck(f, send_);
            note("PONG from " + poke.from.toString());
            poke.finish(now);
        }
        return;
    }
    // onCommonCommand returns true in every case, so this extra ACK goes only to frames of a
    // finished POKE and to frames that are not IAX commands, and never to unsequenced ones.
    if (poke.done || f.type != FrameType::Iax || !onCommonCommand(poke, f, now)) {
        if (!isUnsequenced(f.type, f.subclass)) poke.session.sendAck(f, send_);
    }
}

void IaxServer::onRegistrationFrame(RegistrationExchange& registration, const FullFrame& f,
                                    Clock::time_point now) {
    if (registration.done || f.type != FrameType::Iax) {
        if (!isUnsequenced(f.type, f.subclass)) registration.session.sendAck(f, send_);
        return;
    }
    switch (f.subclass) {
        case cmd::RegReq:
        case cmd::RegRel:
            onRegistration(registration, f, now);
            return;
        // A registration's answer is checked only when it comes in a REGREQ or REGREL, so an
        // AUTHREP is ignored here.
        case cmd::AuthRep:
            return;
        case cmd::Hangup:
            registration.session.sendAck(f, send_);
            registration.finish(now);
            return;
        default:
            onCommonCommand(registration, f, now);
            return;
    }
}

// Handles the commands all kinds of exchange share and returns true in every case. PING and POKE
// get a PONG whose receiver report holds only the count of voice frames heard on the call, the
// other fields zero; LAGRQ gets a LAGRP carrying the request's timestamp; the listed commands get
// only an ACK, when sequenced; anything else is refused through the session.
bool IaxServer::onCommonCommand(Exchange& exchange, const FullFrame& f, Clock::time_point now) {
    switch (f.subclass) {
        case cmd::Ping:
        case cmd::Poke: {
            // The receiver report goes with the PONG.
            const CallLeg* call = callOf(&exchange);
            const int in = call && call->record ? calls_[*call->record].voiceFramesIn : 0;
            IeList rr;
            rr.addU32(ie::RrJitter, 0)
                .addU32(ie::RrLoss, 0)
                .addU32(ie::RrPackets, static_cast<uint32_t>(in))
                .addU16(ie::RrDelay, 0)
                .addU32(ie::RrDropped, 0)
                .addU32(ie::RrOutOfOrder, 0);
            exchange.session.send(FrameType::Iax, cmd::Pong, rr.bytes(), now, send_, f.timestamp);
            return true;
        }
        case cmd::LagRq:
            exchange.session.send(FrameType::Iax, cmd::LagRp, {}, now, send_, f.timestamp);
            return true;
        case cmd::Ack:
        case cmd::Pong:
        case cmd::LagRp:
        case cmd::Unsupport:
        case cmd::Quelch:
        case cmd::Unquelch:
        case cmd::TxRej:
        case cmd::Transfer:  // a blind transfer: taken, not carried out here
            if (!isUnsequenced(f.type, f.subclass)) exchange.session.sendAck(f, send_);
            return true;
        default:
            exchange.session.refuseCommand(f, now, send_);
            return true;
    }
}

void IaxServer::onCallFrame(CallLeg& call, const FullFrame& f, Clock::time_point now) {
    if (call.done) {
        if (!isUnsequenced(f.type, f.subclass)) call.session.sendAck(f, send_);
        return;
    }
    // Before our outbound call is answered, control frames and ACCEPT or REJECT report the
    // callee's progress and are handled apart from the inbound call flow.
    if (call.outbound && call.stage != CallLeg::Stage::Answered &&
        (f.type == FrameType::Control ||
         (f.type == FrameType::Iax && (f.subclass == cmd::Accept || f.subclass == cmd::Reject)))) {
        onOutboundProgress(call, f, now);
        return;
    }
    switch (f.type) {
        case FrameType::Iax:
            switch (f.subclass) {
                case cmd::RegReq:
                case cmd::RegRel:
                    return;
                case cmd::AuthRep:
                    onCallSetup(call, f, now);
                    return;
                case cmd::Hangup:
                    call.session.sendAck(f, send_);
                    endCall(call, EndedBy::Client, now);
                    return;
                default:
                    onCommonCommand(call, f, now);
                    return;
            }
        case FrameType::Voice:
            call.session.sendAck(f, send_);
            // The format is taken from each full voice frame, so the echo follows a peer that
            // changes codec mid-call.
            call.voice.format = f.subclass;
            // The stamp is kept so that the mini frames after it can be given their upper 16 bits.
            call.voice.heardFull(f.timestamp);
            echo(call, f.timestamp, f.payload, now);
            return;
        case FrameType::DtmfEnd:
            call.session.sendAck(f, send_);
            // A DTMF end frame's subclass is the digit's character.
            if (call.record) calls_[*call.record].digits.push_back(static_cast<char>(f.subclass));
            note("DTMF " + std::string(1, static_cast<char>(f.subclass)));
            return;
        case FrameType::Control:
            call.session.sendAck(f, send_);
            if (f.subclass == control::Hangup) endCall(call, EndedBy::Client, now);
            return;
        case FrameType::Text:
        case FrameType::Html: {
            call.session.sendAck(f, send_);
            std::string text(f.payload.begin(), f.payload.end());
            // The text is cut at its first NUL; TEXT frames go to texts and HTML frames to urls.
            if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            if (call.record) {
                auto& record = calls_[*call.record];
                (f.type == FrameType::Text ? record.texts : record.urls).push_back(text);
            }
            return;
        }
        default:
            call.session.sendAck(f, send_);
            return;
    }
}

// Runs a registration in two passes on one exchange: the first REGREQ or REGREL stores the
// username and answers with a REGAUTH challenge; the next one finishes the exchange and is
// acknowledged only if it names the same user and carries the MD5 of the challenge and the user's
// derived secret. While registrationsRefused_ is set, REGREQs are refused but REGRELs still go
// through.
void IaxServer::onRegistration(RegistrationExchange& registration, const FullFrame& f,
                               Clock::time_point now) {
    const auto ies = IeList::parse(f.payload);
    const std::string user = ies ? ies->text(ie::Username).value_or("") : "";
    const char* what = f.subclass == cmd::RegRel ? "REGREL" : "REGREQ";
    if (!registration.challenge.issued()) {
        registration.username = user;
        registration.challenge.text = challenge();
        registration.session.send(FrameType::Iax, cmd::RegAuth,
                                  registration.challenge.request(user).bytes(), now, send_);
        note(std::string(what) + " " + user + " challenged");
        return;
    }
    registration.finish(now);
    const bool refused = registrationsRefused_ && f.subclass == cmd::RegReq;
    if (refused || user != registration.username ||
        !registration.challenge.answeredBy(ies, users_.derivedSecret(user))) {
        registration.session.send(
            FrameType::Iax, cmd::RegRej,
            IeList::cause("Registration Refused", cause::FacilityRejected).bytes(), now, send_);
        note("REGREJ " + user);
        return;
    }
    IeList ack;
    ack.add(ie::Username, user);
    ack.addU32(ie::DateTime, currentDateTime());
    if (f.subclass == cmd::RegRel) {
        registrar_.release(user);
        // A release is acknowledged with a refresh of 0.
        ack.addU16(ie::Refresh, 0);
        note("REGREL " + user);
    } else {
        // The requested refresh, 60 s when absent, is clamped to the configured range, and the
        // binding lasts 10 s longer; asking 3600 against a maximum of 300 gives 300 in the REGACK
        // and a binding that expires after 310 s.
        const int asked = static_cast<int>(ies->number(ie::Refresh).value_or(60));
        const int refresh = std::clamp(asked, options_.minRefresh, options_.maxRefresh);
        const bool moved =
            registrar_.bind(user, registration.from, now + Millis((refresh + 10) * 1000));
        ack.addU16(ie::Refresh, static_cast<uint16_t>(refresh));
        note("REGACK " + user + " refresh " + std::to_string(refresh));
        // A registration at a new address is qualified at once, before its REGACK leaves.
        if (moved) poke(registration.from, now);
    }
    const Bytes address = apparentAddress(registration.from);
    ack.add(ie::ApparentAddr, std::string(address.begin(), address.end()));
    ack.add(ie::CallingNumber, user);
    ack.add(ie::CallingName, user);
    registration.session.send(FrameType::Iax, cmd::RegAck, ack.bytes(), now, send_);
}

// Sets up an inbound call in two steps. On the NEW it keeps the offer, settles encryption against
// the user's setting (Off for a user the store does not know) and sends an AUTHREQ with a fresh
// challenge. On the answer it refuses a clear call when encryption is forced, refuses a wrong MD5
// answer, and otherwise routes the call.
void IaxServer::onCallSetup(CallLeg& call, const FullFrame& f, Clock::time_point now) {
    const auto ies = IeList::parse(f.payload);
    if (f.subclass == cmd::New) {
        call.offer.username = ies ? ies->text(ie::Username).value_or("") : "";
        call.offer.called = ies ? ies->text(ie::CalledNumber).value_or("") : "";
        call.offer.preferred = ies ? ies->number(ie::Format).value_or(0) : 0;
        // A missing CAPABILITY falls back to the preferred format.
        call.offer.capability =
            ies ? ies->number(ie::Capability).value_or(call.offer.preferred) : 0;
        call.challenge.text = challenge();
        const auto user = users_.find(call.offer.username);
        call.encryption.negotiate(
            static_cast<uint16_t>(ies ? ies->number(ie::Encryption).value_or(0) : 0),
            user ? user->encryption : UserStore::Encryption::Off);
        call.session.send(
            FrameType::Iax, cmd::AuthReq,
            call.challenge.request(call.offer.username, call.encryption.authMethod()).bytes(), now,
            send_);
        // From the AUTHREQ on, what the client sends is encrypted with the digest of the
        // challenge and its secret.
        const std::string secret = users_.derivedSecret(call.offer.username);
        // Without agreed encryption or without a secret no receive key is set, and the client's
        // frames are parsed as they come.
        if (call.encryption.agreed() && !secret.empty())
            call.encryption.setReceiveKey(
                std::make_shared<FrameCipher>(deriveCallKey(call.challenge.text, secret)));
        // lastCaller_ is taken at the NEW, before the caller has proved who it is.
        lastCaller_ = call.from;
        note("NEW " + call.offer.username + " -> " + call.offer.called +
             (call.encryption.agreed() ? " (encryption agreed)" : ""));
        return;
    }
    if (call.encryption.refused()) {
        // forceencryption=yes: the answer is checked no further, and the refusal is
        // the one a failed authentication gets.
        call.session.send(FrameType::Iax, cmd::Reject,
                          IeList::cause("No authority found", cause::FacilityNotSubscribed).bytes(),
                          now, send_);
        call.finish(now);
        note("REJECT " + call.offer.username + ": call unencrypted while encryption is forced");
        return;
    }
    // A user with no secret always fails here, since answeredBy turns down an empty secret.
    if (!call.challenge.answeredBy(ies, users_.derivedSecret(call.offer.username))) {
        call.session.send(FrameType::Iax, cmd::Reject,
                          IeList::cause("No authority found", cause::FacilityRejected).bytes(), now,
                          send_);
        call.finish(now);
        note("REJECT " + call.offer.username + " authentication");
        return;
    }
    // The answer decrypted: our frames are encrypted from here on, with the same key.
    if (call.encryption.receiveKey())
        call.session.setTransmitKey(std::make_shared<FrameCipher>(
            deriveCallKey(call.challenge.text, users_.derivedSecret(call.offer.username))));
    routeCall(call, now);
}

void IaxServer::routeCall(CallLeg& call, Clock::time_point now) {
    // The record is made before any refusal, so rejected calls also appear in calls() with how
    // they ended.
    call.record = calls_.size();
    CallRecord record;
    record.caller = call.offer.username;
    record.called = call.offer.called;
    record.encrypted = call.session.encrypting();
    calls_.push_back(record);
    const DialPlan::Rule& rule = options_.dialPlan.route(call.offer.called);
    auto reject = [&](const std::string& why, uint8_t code) {
        call.session.send(FrameType::Iax, cmd::Reject, IeList::cause(why, code).bytes(), now,
                          send_);
        endCall(call, EndedBy::Server, now);
        note("REJECT " + call.offer.called + " " + why);
    };
    if (rule.action == DialPlan::Action::Reject) return reject(rule.cause, rule.causeCode);
    if (rule.encryptedOnly && !call.session.encrypting())
        return reject("Encryption required", cause::FacilityRejected);
    const uint32_t offered = call.offer.capability | call.offer.preferred;
    // The echo returns payloads as they come, so any format we know can be carried.
    constexpr uint32_t kEchoable = vocari::media::kSupportedFormats;
    uint32_t format = 0;
    // offered includes preferred, so a non-zero preferred format is taken whenever all its bits
    // are formats the echo knows; otherwise the first entry of kCodecs that the caller offers is
    // chosen, and with none the call is rejected.
    if ((call.offer.preferred & kEchoable) == call.offer.preferred &&
        (offered & call.offer.preferred))
        format = call.offer.preferred;
    else
        for (const auto& codec : vocari::media::kCodecs)
            if (!format && (offered & codec.format)) format = codec.format;
    if (format == 0) return reject("Unable to negotiate codec", cause::BearerCapabilityNotAvail);

    call.voice.format = format;
    calls_[*call.record].format = format;
    IeList accept;
    accept.addU32(ie::Format, format);
    accept.add(ie::Format2, wideFormat(format));
    call.session.send(FrameType::Iax, cmd::Accept, accept.bytes(), now, send_);
    // The first PING falls due one ping interval after the ACCEPT.
    call.timers.nextPing = now + Millis(options_.pingMs);
    note("ACCEPT " + call.offer.called);
    // An Answer rule skips ringing; answer then sees stage Setup and sends no SRCUPDATE.
    if (rule.action == DialPlan::Action::Answer) return answer(call, now);
    if (rule.action == DialPlan::Action::Busy || rule.action == DialPlan::Action::Congestion) {
        // As Asterisk's Busy() and Congestion(): the indication, and the hang-up with its
        // cause once the caller has heard the tone for a while.
        const bool busy = rule.action == DialPlan::Action::Busy;
        call.stage = CallLeg::Stage::Busy;
        call.timers.busyCause = busy ? cause::UserBusy : cause::Congestion;
        call.session.send(FrameType::Control, busy ? control::Busy : control::Congestion, {}, now,
                          send_);
        // With busyHangupMs at 0 nothing is scheduled, and the line stays busy until the caller
        // hangs up.
        if (options_.busyHangupMs > 0)
            call.timers.busyHangupAt = now + Millis(options_.busyHangupMs);
        note((busy ? "BUSY " : "CONGESTION ") + call.offer.called);
        return;
    }
    // Early-media calls are also in stage Ringing, so their answer sends a SRCUPDATE too.
    call.stage = CallLeg::Stage::Ringing;
    call.timers.answerAt = now + Millis(options_.ringMs);
    if (rule.action == DialPlan::Action::EarlyMedia) {
        // The network plays its own tone (or an announcement) until the answer.
        call.session.send(FrameType::Control, control::Progress, {}, now, send_);
        call.early.start(now);
        return;
    }
    call.session.send(FrameType::Control, control::Proceeding, {}, now, send_);
    call.session.send(FrameType::Control, control::Ringing, {}, now, send_);
    // RingForever rings like the others but drops its answer time, so service never answers it.
    if (rule.action == DialPlan::Action::RingForever) call.timers.answerAt.reset();
}

void IaxServer::sendEarlyMedia(CallLeg& call, Clock::time_point now) {
    std::vector<uint8_t> coded;
    // The tone is coded in the call's format; when coding fails nothing goes out for this frame.
    if (!call.early.frame(call.voice.format, call.session.elapsedMs(now), coded)) return;
    // The tone goes out under its own stamps, on 20 ms steps, not the echo's.
    sendVoice(call, call.early.stamp(), coded, now);
    if (call.record) ++calls_[*call.record].earlyFramesOut;
    call.early.sent(now);
}

// Sends our own POKE, with an empty CALLTOKEN element, from a new outbound exchange; its PONG is
// handled by onPokeFrame's outbound branch, and if the session gives up first, service logs the
// POKE as unanswered.
void IaxServer::poke(const Endpoint& to, Clock::time_point now) {
    const uint16_t callNo = allocateCall();
    auto& poke = *(exchanges_[callNo] = std::make_unique<PokeExchange>(callNo, to, now, policy()));
    poke.outbound = true;
    IeList ies;
    ies.add(ie::CallToken, "");
    poke.session.send(FrameType::Iax, cmd::Poke, ies.bytes(), now, send_);
    note("POKE " + to.toString());
}

// Places a call from the server to a registered number, offering A-law with u-law also capable;
// returns false when the number has no binding or the server is stopped. The call counts as
// answered only once the callee's ANSWER arrives, and endCall bills no outbound call.
bool IaxServer::callUser(const std::string& number, const std::string& callerNumber) {
    std::lock_guard lock(mutex_);
    const auto address = registrar_.find(number);
    if (!address || !running_) return false;
    const auto now = Clock::now();
    const uint16_t callNo = allocateCall();
    auto owned = std::make_unique<CallLeg>(callNo, *address, now, policy());
    CallLeg& call = *owned;
    exchanges_[callNo] = std::move(owned);
    call.outbound = true;
    call.offer.username = callerNumber;
    call.offer.called = number;
    // A-law until the callee's ACCEPT names a format we support.
    call.voice.format = format::Alaw;
    call.timers.nextPing = now + Millis(options_.pingMs);
    call.record = calls_.size();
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
    call.session.send(FrameType::Iax, cmd::New, ies.bytes(), now, send_);
    note("NEW out " + callerNumber + " -> " + number);
    return true;
}

void IaxServer::onOutboundProgress(CallLeg& call, const FullFrame& f, Clock::time_point now) {
    // Every progress frame is acknowledged first, whatever it is.
    call.session.sendAck(f, send_);
    if (f.type == FrameType::Iax && f.subclass == cmd::Reject) {
        endCall(call, EndedBy::Client, now);
        return;
    }
    if (f.type == FrameType::Iax && f.subclass == cmd::Accept) {
        const auto ies = IeList::parse(f.payload);
        const uint32_t format = ies ? ies->number(ie::Format).value_or(0) : 0;
        // An unsupported or missing format in the ACCEPT leaves the call on A-law.
        if (vocari::media::isSupported(format)) {
            call.voice.format = format;
            calls_[*call.record].format = format;
        }
        return;
    }
    if (f.type != FrameType::Control) return;
    if (f.subclass == control::Ringing) {
        call.stage = CallLeg::Stage::Ringing;
    } else if (f.subclass == control::Answer) {
        call.stage = CallLeg::Stage::Answered;
        call.connectedAt = now;
        calls_[*call.record].answered = true;
        calls_[*call.record].answeredAt = now;
        note("ANSWERED by " + call.offer.called);
    } else if (f.subclass == control::Hangup) {
        endCall(call, EndedBy::Client, now);
    }
}

void IaxServer::answer(CallLeg& call, Clock::time_point now) {
    // Read before the stage changes: only a call that had been ringing, early media included, gets
    // the SRCUPDATE below.
    const bool rung = call.stage == CallLeg::Stage::Ringing;
    call.stage = CallLeg::Stage::Answered;
    call.timers.answerAt.reset();
    call.early.stop();
    call.connectedAt = now;
    calls_[*call.record].answered = true;
    calls_[*call.record].answeredAt = now;
    call.session.send(FrameType::Control, control::Answer, {}, now, send_);
    // Asterisk ends any indication it was playing with the CONTROL -1 right after
    // ANSWER, and a call connected through to someone brings a new media source.
    call.session.send(FrameType::Control, kSubclassNone, {}, now, send_);
    if (rung) call.session.send(FrameType::Control, control::SrcUpdate, {}, now, send_);
    note("ANSWER " + call.offer.called);
}

void IaxServer::echo(CallLeg& call, uint32_t timestamp, const Bytes& payload,
                     Clock::time_point now) {
    // Voice before the answer, after the end, or on a call without a record is neither echoed nor
    // counted.
    if (call.stage != CallLeg::Stage::Answered || call.done || !call.record) return;
    auto& record = calls_[*call.record];
    ++record.voiceFramesIn;
    record.lastVoiceBytes = payload.size();
    // echoStamp keeps the caller's spacing, moved onto our call's clock by an offset fixed at the
    // first echoed frame, and never returns less than 1.
    sendVoice(call, call.voice.echoStamp(timestamp, call.session.elapsedMs(now)), payload, now);
    ++record.voiceFramesOut;
}

void IaxServer::sendVoice(CallLeg& call, uint32_t ts, const Bytes& payload, Clock::time_point now) {
    // As iax2_send: the first voice of an encrypted call with rotation starts the
    // rotation schedule with a new key at once.
    if (call.encryption.rotates() && call.session.encrypting() &&
        !call.encryption.rotationStarted())
        rotateKey(call, now);
    // A frame goes full when it is the first or when the stamp's upper 16 bits change, since a
    // mini frame carries only the lower 16: after 65530 (0x0000FFFA), 65550 (0x0001000E) goes full
    // and 65570 after it goes mini.
    if (call.voice.sendsFull(ts)) {
        call.session.send(FrameType::Voice, call.voice.format, payload, now, send_, ts);
    } else {
        call.session.sendDatagram(buildMini(MiniFrame{call.session.localCall(),
                                                      static_cast<uint16_t>(ts & 0xffff), payload}),
                                  send_);
    }
}

// Schedules the next rotation (options_.keyRotateMs, or a random 120 to 300 s when that is 0 or
// less), announces a new key in an RTKEY and switches our transmit key to it; the receive key is
// left as it is.
void IaxServer::rotateKey(CallLeg& call, Clock::time_point now) {
    std::uniform_int_distribution<int> between(120000, 300000);
    const int period = options_.keyRotateMs > 0 ? options_.keyRotateMs : between(random_);
    call.encryption.scheduleRotation(now + Millis(period));
    // The new key is the MD5 of a random hexadecimal text, sent raw in a CHALLENGE
    // element; the RTKEY itself still goes under the old key.
    std::uniform_int_distribution<uint64_t> any;
    char text[17];
    // The random 64-bit value becomes uppercase hexadecimal text without leading zeros, at most 16
    // characters plus the terminator.
    std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(any(random_)));
    const AesKey key = deriveCallKey(text, "");
    IeList ies;
    ies.add(ie::Challenge, std::string(key.begin(), key.end()));
    call.session.send(FrameType::Iax, cmd::RtKey, ies.bytes(), now, send_);
    call.session.setTransmitKey(std::make_shared<FrameCipher>(key));
    if (call.record) ++calls_[*call.record].keyRotations;
}

// Ends a call once: a second call returns at once, so a client hang-up and a timeout cannot both
// bill it. Only answered inbound calls are billed, rounding up to whole seconds from the answer:
// 61001 ms bills 62 s.
void IaxServer::endCall(CallLeg& call, EndedBy by, Clock::time_point now) {
    if (call.done) return;
    call.finish(now);
    if (!call.record) return;
    auto& record = calls_[*call.record];
    record.ended = true;
    record.endedBy = by;
    if (record.answered && !call.outbound) {
        const auto ms = std::chrono::duration_cast<Millis>(now - call.connectedAt).count();
        record.billedSeconds = static_cast<int>((ms + 999) / 1000);
        users_.charge(record.caller, record.billedSeconds, record.called);
    }
    note("END " + call.offer.called + " by " + toString(by) + " billed " +
         std::to_string(record.billedSeconds));
}

void IaxServer::hangup(CallLeg& call, uint8_t causeCode, const std::string& why,
                       Clock::time_point now) {
    // Billed before the hang-up leaves: a client that asks for its balance as soon as
    // the call is over already sees the charge.
    endCall(call, EndedBy::Server, now);
    call.session.send(FrameType::Iax, cmd::Hangup, IeList::cause(why, causeCode).bytes(), now,
                      send_);
}

// One pass over all exchanges: link_'s delayed datagrams that are due go out first; an exchange
// whose session gives up is ended by timeout and erased; a live call then plays its due tone
// frames, is answered when its ring time is up, and does at most one of the busy hang-up, a key
// rotation or a PING. Finished exchanges are erased once all is acknowledged and the linger has
// passed, and expired registrations go last.
void IaxServer::service(Clock::time_point now) {
    link_.flush(now);
    const RetryPolicy policy = this->policy();
    for (auto it = exchanges_.begin(); it != exchanges_.end();) {
        Exchange& exchange = *it->second;
        CallLeg* call = callOf(&exchange);
        if (!exchange.session.service(now, send_)) {
            if (call) endCall(*call, EndedBy::Timeout, now);
            if (exchange.kind == Exchange::Kind::Poke)
                note("POKE unanswered by " + exchange.from.toString());
            it = exchanges_.erase(it);
            continue;
        }
        // The tone loop sends every frame that is due, so a late pass catches up, while EarlyTone
        // moves its schedule on to now after a stall of over 100 ms.
        if (call && !call->done) {
            while (call->early.due(now)) sendEarlyMedia(*call, now);
            if (call->timers.answerAt && now >= *call->timers.answerAt) answer(*call, now);
            if (call->timers.busyHangupAt && now >= *call->timers.busyHangupAt) {
                // Cleared before the hang-up so it fires only once.
                call->timers.busyHangupAt.reset();
                if (call->timers.busyCause == cause::UserBusy)
                    hangup(*call, cause::UserBusy, "User busy", now);
                else
                    hangup(*call, cause::Congestion, "Circuit/channel congestion", now);
            } else if (call->encryption.rotationDue(now)) {
                rotateKey(*call, now);
            } else if (call->stage != CallLeg::Stage::Setup && now >= call->timers.nextPing) {
                call->session.send(FrameType::Iax, cmd::Ping, {}, now, send_);
                call->timers.nextPing = now + Millis(options_.pingMs);
            }
        }
        if (exchange.done && exchange.session.allAcknowledged() &&
            now - exchange.doneAt >= policy.scaled(kLinger)) {
            it = exchanges_.erase(it);
            continue;
        }
        ++it;
    }
    registrar_.expire(now);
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
    return registrar_.find(number).has_value();
}

std::optional<Endpoint> IaxServer::addressOf(const std::string& number) const {
    std::lock_guard lock(mutex_);
    return registrar_.find(number);
}

std::optional<Endpoint> IaxServer::lastCaller() const {
    std::lock_guard lock(mutex_);
    return lastCaller_;
}

// Hangs up every live call that has a record with normal clearing; hangup ends and bills each one
// before its HANGUP leaves.
void IaxServer::hangupAll() {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& [number, exchange] : exchanges_)
        if (CallLeg* call = callOf(exchange.get()); call && !call->done && call->record)
            hangup(*call, cause::NormalClearing, "Normal Clearing", now);
}

void IaxServer::setLossPercent(double percent) {
    std::lock_guard lock(mutex_);
    options_.lossPercent = percent;
    link_.setLossPercent(percent);
}

void IaxServer::setJitterMs(int jitterMs) {
    std::lock_guard lock(mutex_);
    options_.jitterMs = jitterMs;
    link_.setJitterMs(jitterMs);
}

void IaxServer::setRegistrationsRefused(bool refused) {
    std::lock_guard lock(mutex_);
    registrationsRefused_ = refused;
}

}  // namespace testbed

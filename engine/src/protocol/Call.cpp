#include "protocol/Call.h"

#include <algorithm>

#include "media/VoiceCodec.h"
#include "protocol/Md5.h"
#include "wire/FrameCipher.h"
#include "wire/IeList.h"

namespace vocari::iax {

namespace {

constexpr Millis kPingPeriod{20000};
constexpr Millis kLagPeriod{10000};
// A peer not heard from for this long is asked whether it is still there. Voice comes
// every 20 ms and a PONG within a round trip, so only a lost peer stays silent.
constexpr Millis kProbeAfter{1000};
// After the call ends its number stays to acknowledge repeats of the last frames.
constexpr Millis kLinger{2000};
// How far a decrypted frame's stamp may lie from where the call's clock stands (full
// frames) or from the last voice stamp (mini frames). Frames under a wrong key decrypt
// to noise whose stamp almost never falls that close.
constexpr int64_t kFullStampWindowMs = 120000;
constexpr int kMiniStampWindowMs = 5000;

std::string causeText(const std::optional<IeList>& ies, const char* fallback) {
    const auto cause = ies ? ies->text(ie::Cause) : std::nullopt;
    return cause && !cause->empty() ? *cause : fallback;
}

// The Q.850 code a REJECT or HANGUP carries; `fallback` when it names none.
int causeCode(const std::optional<IeList>& ies, int fallback) {
    const auto code = ies ? ies->number(ie::CauseCode) : std::nullopt;
    return code && *code != 0 ? static_cast<int>(*code) : fallback;
}

uint32_t pickFormat(uint32_t preferred, uint32_t capability, uint32_t ours) {
    if ((preferred & ours & capability) && media::isSupported(preferred)) return preferred;
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if ((capability & ours & bit) && media::isSupported(bit)) return bit;
    return 0;
}

}  // namespace

Call::Call(int slot, CallObserver& observer, RetryPolicy policy)
    : slot_(slot), observer_(observer), policy_(policy) {}

void Call::setState(CallState state) {
    if (state == state_) return;
    state_ = state;
    observer_.callStateChanged(*this);
}

void Call::end(const std::string& why, Clock::time_point now) {
    if (ended_) return;
    ended_ = true;
    endedAt_ = now;
    if (!why.empty()) observer_.callText(*this, TextKind::Status, why);
    setState(CallState::Free);
}

bool Call::finished(Clock::time_point now) const {
    if (!ended_) return false;
    if (!session_) return true;
    return session_->allAcknowledged() && now - endedAt_ >= policy_.scaled(kLinger);
}

void Call::startOutgoing(uint16_t callNo, Outgoing request, Clock::time_point now,
                         const SendFn& out) {
    request_ = std::move(request);
    session_.emplace(callNo, request_.server, now, policy_);
    remote_ = request_.number;
    remoteName_ = request_.number;
    local_ = request_.user;
    heard(now);
    nextPing_ = now + policy_.scaled(kPingPeriod);
    nextLag_ = now + policy_.scaled(kLagPeriod);
    sendNew(now, out);
    setState(CallState::Active | CallState::Outgoing);
}

void Call::sendNew(Clock::time_point now, const SendFn& out) {
    IeList ies;
    ies.addU16(ie::Version, 2);
    ies.add(ie::CalledNumber, request_.number);
    if (!request_.callerNumber.empty()) ies.add(ie::CallingNumber, request_.callerNumber);
    if (!request_.callerName.empty()) ies.add(ie::CallingName, request_.callerName);
    ies.add(ie::Username, request_.user);
    ies.addU32(ie::Format, request_.preferredFormat);
    ies.addU32(ie::Capability, request_.allowedFormats);
    ies.addU32(ie::DateTime, currentDateTime());
    if (request_.offerEncryption) ies.addU16(ie::Encryption, encrypt::Aes128 | encrypt::KeyRotate);
    ies.add(ie::CallToken, token_);
    session_->send(FrameType::Iax, cmd::New, ies.bytes(), now, out, std::nullopt,
                   token_.empty() ? Session::Retry::Normal : Session::Retry::WithinToken);
}

void Call::startIncoming(uint16_t callNo, const FullFrame& newFrame, const Endpoint& from,
                         uint32_t allowedFormats, Clock::time_point now, const SendFn& out) {
    session_.emplace(callNo, from, now, policy_);
    heard(now);
    session_->receive(newFrame, now, out);
    const auto ies = IeList::parse(newFrame.payload);
    remote_ = ies ? ies->text(ie::CallingNumber).value_or("") : "";
    remoteName_ = ies ? ies->text(ie::CallingName).value_or(remote_) : remote_;
    local_ = ies ? ies->text(ie::CalledNumber).value_or("") : "";
    const uint32_t preferred = ies ? ies->number(ie::Format).value_or(0) : 0;
    const uint32_t capability = ies ? ies->number(ie::Capability).value_or(preferred) : 0;
    nextPing_ = now + policy_.scaled(kPingPeriod);
    nextLag_ = now + policy_.scaled(kLagPeriod);
    format_ = pickFormat(preferred, capability | preferred, allowedFormats);
    const uint32_t version = ies ? ies->number(ie::Version).value_or(2) : 2;
    if (format_ == 0 || version != 2) {
        const IeList reply =
            version != 2
                ? IeList::cause("Protocol version mismatch", cause::FacilityRejected)
                : IeList::cause("Unable to negotiate codec", cause::BearerCapabilityNotAvail);
        session_->send(FrameType::Iax, cmd::Reject, reply.bytes(), now, out);
        format_ = 0;
        ended_ = true;
        endedAt_ = now;
        return;
    }
    IeList reply;
    reply.addU32(ie::Format, format_);
    session_->send(FrameType::Iax, cmd::Accept, reply.bytes(), now, out);
    session_->send(FrameType::Control, control::Ringing, {}, now, out);
    accepted_ = true;
    setState(CallState::Active | CallState::Ringing);
}

void Call::answer(Clock::time_point now, const SendFn& out) {
    if (ended_ || has(state_, CallState::Outgoing) || !has(state_, CallState::Ringing)) return;
    session_->send(FrameType::Control, control::Answer, {}, now, out);
    setState(CallState::Active | CallState::Complete);
}

void Call::reject(Clock::time_point now, const SendFn& out) {
    if (ended_) return;
    if (has(state_, CallState::Outgoing)) return hangup(now, out);
    session_->send(FrameType::Iax, cmd::Reject,
                   IeList::cause("Call rejected", cause::CallRejected).bytes(), now, out);
    end("", now);
}

void Call::hangup(Clock::time_point now, const SendFn& out) {
    if (ended_) return;
    session_->send(FrameType::Iax, cmd::Hangup,
                   IeList::cause("Dumped Call", cause::NormalClearing).bytes(), now, out);
    noteCause(cause::NormalClearing);
    end("", now);
}

void Call::sendDtmf(char digit, Clock::time_point now, const SendFn& out) {
    const bool valid = (digit >= '0' && digit <= '9') || digit == '*' || digit == '#' ||
                       (digit >= 'A' && digit <= 'D');
    if (ended_ || !valid) return;
    session_->send(FrameType::DtmfEnd, static_cast<uint8_t>(digit), {}, now, out);
}

void Call::sendText(const std::string& text, Clock::time_point now, const SendFn& out) {
    if (ended_) return;
    // One frame carries the text: a longer one is cut where a character begins.
    size_t length = std::min(text.size(), static_cast<size_t>(kMaxDatagram - kFullHeaderSize - 1));
    while (length < text.size() && length > 0 &&
           (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80)
        --length;
    Bytes payload(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
    payload.push_back(0);
    session_->send(FrameType::Text, 0, std::move(payload), now, out);
}

void Call::sendUrl(const std::string& url, bool link, Clock::time_point now, const SendFn& out) {
    if (ended_) return;
    Bytes payload(url.begin(), url.end());
    payload.push_back(0);
    session_->send(FrameType::Html, link ? html::LinkUrl : html::Url, std::move(payload), now, out);
}

void Call::transfer(const std::string& number, Clock::time_point now, const SendFn& out) {
    if (ended_ || !has(state_, CallState::Complete)) return;
    IeList ies;
    ies.add(ie::CalledNumber, number);
    session_->send(FrameType::Iax, cmd::Transfer, ies.bytes(), now, out);
    setState(state_ | CallState::Transfer);
}

void Call::onFrame(const FullFrame& frame, Clock::time_point now, const SendFn& out) {
    if (!session_) return;
    heard(now);
    const bool apathetic = frame.sourceCall == 1 && frame.type == FrameType::Iax;
    if (apathetic && frame.subclass == cmd::CallToken) {
        if (ended_ || accepted_ || !has(state_, CallState::Outgoing)) return;
        const auto ies = IeList::parse(frame.payload);
        const auto token = ies ? ies->text(ie::CallToken) : std::nullopt;
        if (!token || token->empty() || ++tokenRounds_ > 2) return;
        token_ = *token;
        authAnswered_ = false;
        session_->restart();
        sendNew(now, out);
        return;
    }
    if (apathetic && frame.subclass == cmd::Reject) {
        if (ended_ || accepted_ || !has(state_, CallState::Outgoing)) return;
        const auto ies = IeList::parse(frame.payload);
        // A bare refusal from no call is the server's word on a token that expired on
        // the way: a fresh token round, once.
        if (!token_.empty() && ies && ies->elements().empty() && tokenRounds_ < 2) {
            token_.clear();
            authAnswered_ = false;
            session_->restart();
            sendNew(now, out);
            return;
        }
        noteCause(causeCode(ies, cause::CallRejected));
        end(causeText(ies, "Call rejected"), now);
        session_->abandon();
        return;
    }
    if (session_->receive(frame, now, out) != Session::Receive::Deliver) return;
    onDelivered(frame, now, out);
    // Frames that came early wait for this one; their turn is now.
    while (auto next = session_->nextKept()) onDelivered(*next, now, out);
}

void Call::onDelivered(const FullFrame& frame, Clock::time_point now, const SendFn& out) {
    if (ended_) {
        // Only acknowledgements matter now; anything else is answered so the
        // peer stops repeating it.
        if (!isUnsequenced(frame.type, frame.subclass)) session_->sendAck(frame, out);
        return;
    }
    switch (frame.type) {
        case FrameType::Iax:
            onIax(frame, now, out);
            break;
        case FrameType::Control:
            onControl(frame, now, out);
            break;
        case FrameType::Voice:
            session_->sendAck(frame, out);
            // A format past the 32 bits we know is none we can decode.
            rxFormat_ = frame.subclass <= 0xffffffffu ? static_cast<uint32_t>(frame.subclass) : 0;
            // Every full voice frame carries the whole stamp: mini frames count on from it.
            rxAnchor_ = frame.timestamp;
            rxAnyTs_ = true;
            receiveVoice(frame.timestamp, frame.payload, now);
            break;
        case FrameType::Text: {
            session_->sendAck(frame, out);
            std::string text(frame.payload.begin(), frame.payload.end());
            if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
            observer_.callText(*this, TextKind::Iax, text);
            break;
        }
        case FrameType::Html: {
            session_->sendAck(frame, out);
            std::string url(frame.payload.begin(), frame.payload.end());
            if (const auto nul = url.find('\0'); nul != std::string::npos) url.resize(nul);
            std::optional<UrlKind> kind;
            switch (frame.subclass) {
                case html::Url:
                    kind = UrlKind::Url;
                    break;
                case html::LoadComplete:
                    kind = UrlKind::LoadComplete;
                    break;
                case html::LinkUrl:
                    kind = UrlKind::LinkUrl;
                    break;
                case html::LinkReject:
                    kind = UrlKind::LinkReject;
                    break;
                case html::Unlink:
                    kind = UrlKind::Unlink;
                    break;
                default:
                    break;
            }
            if (kind) observer_.callUrl(*this, *kind, url);
            break;
        }
        default:
            // DTMF, NULL, comfort noise and the rest need nothing but an ACK.
            session_->sendAck(frame, out);
            break;
    }
}

void Call::onIax(const FullFrame& frame, Clock::time_point now, const SendFn& out) {
    const auto ies = IeList::parse(frame.payload);
    switch (frame.subclass) {
        case cmd::AuthReq: {
            const auto methods = ies ? ies->number(ie::AuthMethods) : std::nullopt;
            const auto challenge = ies ? ies->text(ie::Challenge) : std::nullopt;
            if (!methods || !(*methods & auth::Md5) || !challenge || authAnswered_) {
                hangup(now, out);
                observer_.callText(*this, TextKind::Error, "Authentication refused");
                return;
            }
            authAnswered_ = true;
            // The server encrypts from its AUTHREQ on when both offered AES-128 and it
            // asks for MD5: the key is the digest that answers it, and our answer is
            // the first frame under it.
            const uint32_t ciphers = ies->number(ie::Encryption).value_or(0);
            if (request_.offerEncryption && (ciphers & encrypt::Aes128)) {
                const AesKey key = deriveCallKey(*challenge, request_.secret);
                rxKey_ = std::make_shared<FrameCipher>(key);
                session_->setTransmitKey(std::make_shared<FrameCipher>(key));
            }
            IeList reply;
            reply.add(ie::Md5Result, md5Hex(*challenge + request_.secret));
            session_->send(FrameType::Iax, cmd::AuthRep, reply.bytes(), now, out);
            return;
        }
        case cmd::RtKey: {
            session_->sendAck(frame, out);
            // The peer's frames after this one use the new key; ours keep theirs.
            const auto key = ies ? ies->text(ie::Challenge) : std::nullopt;
            if (!rxKey_ || !key || key->size() != AesKey{}.size()) return;
            AesKey next{};
            std::copy(key->begin(), key->end(), next.begin());
            previousRxKey_ = std::move(rxKey_);
            rxKey_ = std::make_shared<FrameCipher>(next);
            ++keyRotations_;
            return;
        }
        case cmd::Accept: {
            session_->sendAck(frame, out);
            accepted_ = true;
            const uint32_t format = ies ? ies->number(ie::Format).value_or(0) : 0;
            if (!media::isSupported(format)) {
                hangup(now, out);
                observer_.callText(*this, TextKind::Error, "Unable to negotiate codec");
                return;
            }
            format_ = format;
            rxFormat_ = format;
            return;
        }
        case cmd::Hangup:
        case cmd::Reject:
            session_->sendAck(frame, out);
            noteCause(causeCode(ies, frame.subclass == cmd::Reject ? cause::CallRejected : 0));
            end(causeText(ies, frame.subclass == cmd::Hangup ? "Hung up" : "Call rejected"), now);
            return;
        case cmd::Inval:
            end("Call invalidated by the server", now);
            return;
        case cmd::Ping:
        case cmd::Poke:
            session_->send(FrameType::Iax, cmd::Pong, receiverReport(), now, out, frame.timestamp);
            return;
        case cmd::LagRq:
            session_->send(FrameType::Iax, cmd::LagRp, {}, now, out, frame.timestamp);
            return;
        case cmd::TxReq:
            // The media stays on the server: this engine does not take part in transfers.
            session_->send(FrameType::Iax, cmd::TxRej, {}, now, out);
            return;
        case cmd::Quelch:
        case cmd::Unquelch:
            session_->sendAck(frame, out);
            serverQuelched_ = frame.subclass == cmd::Quelch;
            return;
        case cmd::Pong:
        case cmd::LagRp: {
            session_->sendAck(frame, out);
            if (ies && ies->has(ie::RrPackets)) {
                auto value = [&](uint8_t type) {
                    return static_cast<int>(ies->number(type).value_or(0) & 0x7fffffff);
                };
                const auto loss = static_cast<uint32_t>(value(ie::RrLoss));
                remoteReport_ = RemoteReport{value(ie::RrJitter),
                                             static_cast<int>(loss >> 24),
                                             static_cast<int>(loss & 0xffffff),
                                             value(ie::RrPackets),
                                             value(ie::RrDelay),
                                             value(ie::RrDropped),
                                             value(ie::RrOutOfOrder)};
            }
            const int64_t rtt = static_cast<int64_t>(session_->elapsedMs(now)) -
                                static_cast<int64_t>(frame.timestamp);
            if (rtt >= 0 && rtt < 60000) session_->noteRtt(static_cast<int>(rtt));
            return;
        }
        default:
            session_->refuseCommand(frame, now, out);
            return;
    }
}

void Call::onControl(const FullFrame& frame, Clock::time_point now, const SendFn& out) {
    session_->sendAck(frame, out);
    switch (frame.subclass) {
        case control::Ringing:
            if (!has(state_, CallState::Complete)) setState(state_ | CallState::Ringing);
            break;
        case control::Answer:
            if (has(state_, CallState::Outgoing))
                setState((state_ & ~CallState::Ringing) | CallState::Complete);
            break;
        case control::Busy:
        case control::Congestion:
            // The line is not reachable: the slot stays taken until someone hangs up,
            // but the call no longer counts as active.
            noteCause(frame.subclass == control::Busy ? cause::UserBusy : cause::Congestion);
            setState((state_ & ~(CallState::Active | CallState::Ringing)) | CallState::Busy);
            break;
        case control::Hangup:
            end("Hung up", now);
            break;
        default:
            break;
    }
}

void Call::resendOutstanding(const SendFn& out) {
    if (session_) session_->resendOutstanding(out);
}

void Call::addressLost(Clock::time_point now) {
    if (!session_ || ended_) return;
    noteCause(cause::NetworkOutOfOrder);
    end("Network address changed", now);
    // Nothing we send can reach the call any more: give the number up at once.
    session_->restart();
    endedAt_ = now - policy_.scaled(kLinger);
}

void Call::service(Clock::time_point now, const SendFn& out) {
    if (!session_) return;
    if (!session_->service(now, out)) {
        noteCause(cause::NetworkOutOfOrder);
        if (!ended_) end("Server not responding", now);
        // Nothing more will be acknowledged: give the number up.
        session_->restart();
        endedAt_ = now - policy_.scaled(kLinger);
        return;
    }
    if (ended_ || !accepted_) return;
    if (now >= nextPing_) {
        session_->send(FrameType::Iax, cmd::Ping, {}, now, out);
        nextPing_ = now + policy_.scaled(kPingPeriod);
    }
    if (now >= nextLag_) {
        session_->send(FrameType::Iax, cmd::LagRq, {}, now, out);
        nextLag_ = now + policy_.scaled(kLagPeriod);
    }
    const Millis probeAfter = policy_.scaled(kProbeAfter);
    if (silentFor(now) >= probeAfter && now - lastProbe_ >= probeAfter) {
        session_->send(FrameType::Iax, cmd::Ping, {}, now, out);
        lastProbe_ = now;
    }
}

std::optional<Clock::time_point> Call::nextDeadline() const {
    if (!session_) return std::nullopt;
    auto next = session_->nextDeadline();
    if (!ended_ && accepted_) {
        auto keepAlive = std::min(nextPing_, nextLag_);
        const auto probe = std::max(lastHeard_, lastProbe_) + policy_.scaled(kProbeAfter);
        keepAlive = std::min(keepAlive, probe);
        if (!next || keepAlive < *next) next = keepAlive;
    }
    if (ended_) {
        const auto gone = endedAt_ + policy_.scaled(kLinger);
        if (!next || gone < *next) next = gone;
    }
    return next;
}

void Call::sendAudio(std::span<const int16_t> samples, Clock::time_point now, const SendFn& out) {
    if (ended_ || quelched_ || serverQuelched_ || format_ == 0 ||
        !has(state_, CallState::Complete) || !has(state_, CallState::Active) || samples.empty())
        return;
    const uint32_t frameMs = static_cast<uint32_t>(samples.size() / 8);
    const uint32_t elapsed = session_->elapsedMs(now);
    // The media clock advances by the audio sent, and falls back on the wall clock
    // after a pause (silence suppression) so stamps stay near real time.
    uint32_t ts = voiceTs_ + frameMs;
    if (!voiceStarted_ || (ts > elapsed + 100) || (elapsed > ts + 100)) {
        // Restart on a 20 ms boundary after every stamp already sent.
        const uint32_t floor = std::max(elapsed, session_->lastTimestamp() + 1);
        ts = (floor + 19) / 20 * 20;
        if (voiceStarted_ && ts <= voiceTs_) ts = voiceTs_ + frameMs;
    }
    if (!codec_.encode(format_, samples, encoded_)) return;
    const bool full = !voiceStarted_ || format_ != lastVoiceFormat_ ||
                      (ts >> 16) != (lastFullVoiceTs_ >> 16) || (ts >> 16) != (voiceTs_ >> 16);
    voiceStarted_ = true;
    voiceTs_ = ts;
    ++framesSent_;
    if (full) {
        lastFullVoiceTs_ = ts;
        lastVoiceFormat_ = format_;
        session_->send(FrameType::Voice, format_, encoded_, now, out, ts);
    } else {
        buildMini(session_->localCall(), static_cast<uint16_t>(ts & 0xffff), encoded_,
                  miniDatagram_);
        session_->sendDatagram(miniDatagram_, out);
    }
}

bool Call::plausible(const Bytes& clear, Clock::time_point now) const {
    // Read in place: this runs for every datagram of an encrypted call. Call number 0
    // is no frame of a call (a meta frame, or no source).
    if (clear.size() < 2 || ((clear[0] & 0x7f) == 0 && clear[1] == 0)) return false;
    if (clear.size() >= static_cast<size_t>(kFullHeaderSize) && (clear[0] & 0x80)) {
        const uint8_t type = clear[10];
        if (type == 0 || type > static_cast<uint8_t>(FrameType::DtmfBegin)) return false;
        const uint32_t stamp = (uint32_t{clear[4]} << 24) | (uint32_t{clear[5]} << 16) |
                               (uint32_t{clear[6]} << 8) | uint32_t{clear[7]};
        const int64_t drift =
            static_cast<int64_t>(stamp) - static_cast<int64_t>(session_->elapsedMs(now));
        return drift > -kFullStampWindowMs && drift < kFullStampWindowMs;
    }
    if (clear.size() >= static_cast<size_t>(kMiniHeaderSize) && !(clear[0] & 0x80)) {
        if (!rxAnyTs_) return true;
        const auto stamp = static_cast<uint16_t>((clear[2] << 8) | clear[3]);
        const auto offset = static_cast<int16_t>(stamp - (rxAnchor_ & 0xffffu));
        return offset > -kMiniStampWindowMs && offset < kMiniStampWindowMs;
    }
    return false;
}

std::optional<Bytes> Call::decrypt(std::span<const uint8_t> datagram, Clock::time_point now) {
    for (const auto& key : {rxKey_, previousRxKey_}) {
        if (!key) continue;
        auto clear = key->decrypt(datagram);
        if (clear && plausible(*clear, now)) return clear;
    }
    ++decryptFailures_;
    return std::nullopt;
}

Bytes Call::receiverReport() const {
    const auto& st = jitter_.stats();
    const int percent = st.packets > 0 ? st.lost * 100 / (st.packets + st.lost) : 0;
    IeList rr;
    rr.addU32(ie::RrJitter, static_cast<uint32_t>(st.jitterMs))
        .addU32(ie::RrLoss, (static_cast<uint32_t>(percent) << 24) |
                                (static_cast<uint32_t>(st.lost) & 0xffffff))
        .addU32(ie::RrPackets, static_cast<uint32_t>(st.packets))
        .addU16(ie::RrDelay, static_cast<uint16_t>(std::clamp(st.delayMs, 0, 65535)))
        .addU32(ie::RrDropped, static_cast<uint32_t>(st.late))
        .addU32(ie::RrOutOfOrder, static_cast<uint32_t>(st.outOfOrder));
    return rr.bytes();
}

void Call::onMini(uint16_t timestamp, std::span<const uint8_t> payload, Clock::time_point now,
                  const SendFn& out) {
    if (ended_) return;
    heard(now);
    if (!rxAnyTs_) {
        // The format and the whole stamp come with the first full voice frame: without
        // it nothing can be played, so it is asked for now rather than at the peer's
        // next retry, seconds away.
        session_->askForGap(now, out);
        return;
    }
    // The 16-bit stamp goes in the 65.536 s epoch that puts it nearest the last full
    // stamp we know, so a packet a little late or early across the wrap lands where
    // it belongs.
    const int16_t offset = static_cast<int16_t>(timestamp - (rxAnchor_ & 0xffffu));
    const uint32_t ts = rxAnchor_ + static_cast<uint32_t>(static_cast<int32_t>(offset));
    // Only a stamp that moves forward carries the anchor on, so a late one cannot
    // drag it back.
    if (offset > 0) rxAnchor_ = ts;
    receiveVoice(ts, payload, now);
}

void Call::receiveVoice(uint32_t timestamp, std::span<const uint8_t> payload,
                        Clock::time_point now) {
    // Decoded at play time, so a missing packet can be concealed in the codec's order.
    jitter_.insert(timestamp, rxFormat_, payload, session_->elapsedMs(now));
}

}  // namespace vocari::iax

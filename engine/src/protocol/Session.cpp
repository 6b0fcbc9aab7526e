#include "protocol/Session.h"

#include <algorithm>

namespace vocari::iax {

namespace {

// Sequence numbers wrap at 256; `a` comes before `b` when b is at most 128 ahead.
bool before(uint8_t a, uint8_t b) {
    const uint8_t distance = static_cast<uint8_t>(b - a);
    return distance != 0 && distance <= 128;
}

}  // namespace

Session::Session(uint16_t localCall, Endpoint peer, Clock::time_point now, RetryPolicy policy,
                 GapPolicy gaps)
    : localCall_(localCall), peer_(peer), start_(now), policy_(policy), gaps_(gaps) {}

uint32_t Session::elapsedMs(Clock::time_point now) const {
    const auto ms = std::chrono::duration_cast<Millis>(now - start_).count();
    return static_cast<uint32_t>(std::max<long long>(0, ms));
}

uint32_t Session::nextTimestamp(Clock::time_point now) {
    uint32_t ts = elapsedMs(now);
    // A zero stamp would look like "no timestamp" to some peers; start at 1.
    if (ts == 0) ts = 1;
    if (anyTimestamp_ && ts <= lastTimestamp_) ts = lastTimestamp_ + 1;
    lastTimestamp_ = ts;
    anyTimestamp_ = true;
    return ts;
}

void Session::transmit(FullFrame& frame, const SendFn& out) const { transmit(frame, txKey_, out); }

void Session::transmit(FullFrame& frame, const std::shared_ptr<FrameCipher>& key,
                       const SendFn& out) const {
    frame.destinationCall = peerCall_;
    frame.inSeq = inSeq_;
    const Bytes data = buildFull(frame);
    if (data.empty()) return;
    if (key) {
        const Bytes sealed = key->encrypt(data);
        if (!sealed.empty()) out(peer_, sealed);
    } else {
        out(peer_, data);
    }
}

void Session::sendDatagram(const Bytes& datagram, const SendFn& out) const {
    if (datagram.empty()) return;
    if (!txKey_) return out(peer_, datagram);
    const Bytes sealed = txKey_->encrypt(datagram);
    if (!sealed.empty()) out(peer_, sealed);
}

bool Session::send(FrameType type, uint64_t subclass, Bytes payload, Clock::time_point now,
                   const SendFn& out, std::optional<uint32_t> timestamp, Retry retry) {
    Pending p;
    p.frame.sourceCall = localCall_;
    p.frame.type = type;
    p.frame.subclass = subclass;
    p.frame.payload = std::move(payload);
    // A frame that cannot go out must not take a sequence number: the peer would wait
    // for it for ever.
    if (buildFull(p.frame).empty()) return false;
    if (timestamp) {
        p.frame.timestamp = *timestamp;
        if (!anyTimestamp_ || *timestamp > lastTimestamp_) lastTimestamp_ = *timestamp;
        anyTimestamp_ = true;
    } else {
        p.frame.timestamp = nextTimestamp(now);
    }
    p.frame.outSeq = outSeq_++;
    p.key = txKey_;
    transmit(p.frame, p.key, out);
    p.sentAt = now;
    p.retry = retry;
    p.interval =
        retry == Retry::WithinToken ? policy_.firstTokenInterval() : policy_.firstInterval(rttMs_);
    p.due = now + p.interval;
    pending_.push_back(std::move(p));
    return true;
}

Millis Session::vnakHold() const { return policy_.firstInterval(rttMs_); }

void Session::sendAck(const FullFrame& frame, const SendFn& out) {
    FullFrame ack;
    ack.sourceCall = localCall_;
    ack.timestamp = frame.timestamp;
    ack.outSeq = outSeq_;
    ack.type = FrameType::Iax;
    ack.subclass = cmd::Ack;
    transmit(ack, out);
}

void Session::sendUnsequenced(uint32_t command, Clock::time_point now, const SendFn& out) {
    FullFrame f;
    f.sourceCall = localCall_;
    f.timestamp = elapsedMs(now);
    f.outSeq = outSeq_;
    f.type = FrameType::Iax;
    f.subclass = command;
    transmit(f, out);
}

void Session::acknowledgeBelow(uint8_t seq) {
    std::erase_if(pending_, [seq](const Pending& p) { return before(p.frame.outSeq, seq); });
}

Session::Receive Session::receive(const FullFrame& frame, Clock::time_point now,
                                  const SendFn& out) {
    // A server answers a request it will not open a call for (a call-token round, a
    // refused token) from call number 1, outside any call's sequence.
    if (frame.sourceCall == 1 && frame.type == FrameType::Iax &&
        (frame.subclass == cmd::CallToken || frame.subclass == cmd::Reject ||
         frame.subclass == cmd::RegRej))
        return Receive::Deliver;
    if (peerCall_ == 0) peerCall_ = frame.sourceCall;
    if (frame.sourceCall != peerCall_) {
        // Another call the peer opened for us (it took a repeated request for a new
        // one): INVAL makes it drop that call instead of feeding it our voice.
        if (!isUnsequenced(frame.type, frame.subclass)) {
            FullFrame inval;
            inval.sourceCall = localCall_;
            inval.destinationCall = frame.sourceCall;
            inval.timestamp = frame.timestamp;
            inval.outSeq = frame.inSeq;
            inval.inSeq = static_cast<uint8_t>(frame.outSeq + 1);
            inval.type = FrameType::Iax;
            inval.subclass = cmd::Inval;
            out(peer_, buildFull(inval));
        }
        return Receive::Stray;
    }

    if (frame.type == FrameType::Iax && frame.subclass == cmd::Ack) {
        // An explicit ACK echoes the stamp of the frame it answers: a first
        // transmission gives a clean round-trip sample.
        for (const auto& p : pending_) {
            if (p.frame.timestamp == frame.timestamp && p.retries == 0 && !p.resentForVnak &&
                before(p.frame.outSeq, frame.inSeq)) {
                rttMs_ =
                    static_cast<int>(std::chrono::duration_cast<Millis>(now - p.sentAt).count());
                break;
            }
        }
        acknowledgeBelow(frame.inSeq);
        return Receive::Handled;
    }
    // Every other frame's iseqno acknowledges everything below it.
    acknowledgeBelow(frame.inSeq);
    if (frame.type == FrameType::Iax && frame.subclass == cmd::Vnak) {
        // What is left unacknowledged is what the peer misses. The same gap asked for
        // again within a round trip was asked before our resend could arrive; a VNAK
        // from further on means the first gap was filled and another is open.
        if (gaps_.holdRepeatedVnaks && answeredFrom_ == frame.inSeq &&
            now - answeredAt_ < vnakHold())
            return Receive::Handled;
        answeredFrom_ = frame.inSeq;
        answeredAt_ = now;
        for (auto& p : pending_) {
            p.resentForVnak = true;
            p.frame.retransmission = true;
            transmit(p.frame, p.key, out);
        }
        return Receive::Handled;
    }
    if (isUnsequenced(frame.type, frame.subclass)) return Receive::Deliver;

    if (frame.outSeq == inSeq_) {
        early_.erase(inSeq_);
        ++inSeq_;
        vnakFor_.reset();
        return Receive::Deliver;
    }
    if (before(frame.outSeq, inSeq_)) {
        sendAck(frame, out);
        return Receive::Duplicate;
    }
    // A gap before this frame. Reordering on the way is the usual cause, and the
    // missing frame is then close behind: keep this one for when it comes.
    constexpr size_t kMaxEarly = 64;
    if (gaps_.keepEarlyFrames && early_.size() < kMaxEarly) early_.emplace(frame.outSeq, frame);
    askForGap(now, out);
    return Receive::OutOfOrder;
}

void Session::resendOutstanding(const SendFn& out) {
    for (auto& p : pending_) {
        p.resentForVnak = true;
        p.frame.retransmission = true;
        transmit(p.frame, out);
    }
}

void Session::askForGap(Clock::time_point now, const SendFn& out) {
    // Once, and again only when a round trip has passed without an answer.
    if (gaps_.oneVnakPerGap && vnakFor_ && *vnakFor_ == inSeq_ && now - vnakAt_ < vnakHold())
        return;
    sendUnsequenced(cmd::Vnak, now, out);
    vnakFor_ = inSeq_;
    vnakAt_ = now;
}

std::optional<FullFrame> Session::nextKept() {
    const auto it = early_.find(inSeq_);
    if (it == early_.end()) return std::nullopt;
    FullFrame frame = std::move(it->second);
    early_.erase(it);
    ++inSeq_;
    vnakFor_.reset();
    return frame;
}

void Session::refuseCommand(const FullFrame& frame, Clock::time_point now, const SendFn& out) {
    if (frame.type != FrameType::Iax || frame.subclass == cmd::Unsupport) {
        sendAck(frame, out);
        return;
    }
    const Bytes unknown = {ie::IaxUnknown, 1, static_cast<uint8_t>(frame.subclass)};
    send(FrameType::Iax, cmd::Unsupport, unknown, now, out);
}

bool Session::service(Clock::time_point now, const SendFn& out) {
    for (auto& p : pending_) {
        if (p.due > now) continue;
        if (p.retries >= policy_.maxRetries) return false;
        ++p.retries;
        p.frame.retransmission = true;
        transmit(p.frame, p.key, out);
        p.interval = p.retry == Retry::WithinToken ? policy_.nextTokenInterval()
                                                   : policy_.nextInterval(p.interval);
        p.due = now + p.interval;
    }
    return true;
}

std::optional<Clock::time_point> Session::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const auto& p : pending_)
        if (!next || p.due < *next) next = p.due;
    return next;
}

void Session::restart() {
    pending_.clear();
    outSeq_ = 0;
    inSeq_ = 0;
    peerCall_ = 0;
    vnakFor_.reset();
    answeredFrom_.reset();
    early_.clear();
}

}  // namespace vocari::iax

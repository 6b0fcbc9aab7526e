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

Session::Session(uint16_t localCall, Endpoint peer, Clock::time_point now, RetryPolicy policy)
    : localCall_(localCall), peer_(peer), start_(now), policy_(policy) {}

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

void Session::transmit(FullFrame& frame, const SendFn& out) const {
    frame.destinationCall = peerCall_;
    frame.inSeq = inSeq_;
    const Bytes data = buildFull(frame);
    if (!data.empty()) out(peer_, data);
}

void Session::send(FrameType type, uint32_t subclass, Bytes payload, Clock::time_point now,
                   const SendFn& out, std::optional<uint32_t> timestamp) {
    Pending p;
    p.frame.sourceCall = localCall_;
    p.frame.type = type;
    p.frame.subclass = subclass;
    p.frame.payload = std::move(payload);
    if (timestamp) {
        p.frame.timestamp = *timestamp;
        if (!anyTimestamp_ || *timestamp > lastTimestamp_) lastTimestamp_ = *timestamp;
        anyTimestamp_ = true;
    } else {
        p.frame.timestamp = nextTimestamp(now);
    }
    p.frame.outSeq = outSeq_++;
    transmit(p.frame, out);
    p.sentAt = now;
    p.interval = policy_.firstInterval(rttMs_);
    p.due = now + p.interval;
    pending_.push_back(std::move(p));
}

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
    if (peerCall_ == 0) peerCall_ = frame.sourceCall;

    if (frame.type == FrameType::Iax && frame.subclass == cmd::Ack) {
        // An explicit ACK echoes the stamp of the frame it answers: a first
        // transmission gives a clean round-trip sample.
        for (const auto& p : pending_) {
            if (p.frame.timestamp == frame.timestamp && p.retries == 0 &&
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
        for (auto& p : pending_) {
            p.frame.retransmission = true;
            transmit(p.frame, out);
        }
        return Receive::Handled;
    }
    if (isUnsequenced(frame.type, frame.subclass)) return Receive::Deliver;

    if (frame.outSeq == inSeq_) {
        ++inSeq_;
        return Receive::Deliver;
    }
    if (before(frame.outSeq, inSeq_)) {
        sendAck(frame, out);
        return Receive::Duplicate;
    }
    sendUnsequenced(cmd::Vnak, now, out);
    return Receive::OutOfOrder;
}

bool Session::service(Clock::time_point now, const SendFn& out) {
    for (auto& p : pending_) {
        if (p.due > now) continue;
        if (p.retries >= policy_.maxRetries) return false;
        ++p.retries;
        p.frame.retransmission = true;
        transmit(p.frame, out);
        p.interval = policy_.nextInterval(p.interval);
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
}

}  // namespace vocari::iax

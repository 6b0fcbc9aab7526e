#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "protocol/RetryPolicy.h"
#include "wire/Endpoint.h"
#include "wire/Frame.h"

namespace vocari::iax {

// Sends one datagram. Owned by whoever drives the session, called on its thread.
using SendFn = std::function<void(const Endpoint&, const Bytes&)>;

// One end of an IAX2 call number pair: sequence numbers, acknowledgements,
// retransmission and timestamps. Not thread-safe: its owner serialises all use.
class Session {
  public:
    Session(uint16_t localCall, Endpoint peer, Clock::time_point now, RetryPolicy policy);

    enum class Receive {
        Deliver,    // a new frame in sequence (or an unsequenced one): act on it
        Handled,    // an ACK or VNAK, dealt with here
        Duplicate,  // seen before; acknowledged again
        OutOfOrder  // a gap before it; a VNAK went out, the frame is dropped
    };

    // Sends a sequenced frame and keeps it until the peer acknowledges it.
    // `timestamp` overrides the session clock (voice uses its own media clock).
    void send(FrameType type, uint32_t subclass, Bytes payload, Clock::time_point now,
              const SendFn& out, std::optional<uint32_t> timestamp = std::nullopt);
    // ACK of `frame`: echoes its timestamp, carries our current sequence numbers.
    void sendAck(const FullFrame& frame, const SendFn& out);
    // An unsequenced command (VNAK, INVAL) that is not kept for retransmission.
    void sendUnsequenced(uint32_t command, Clock::time_point now, const SendFn& out);

    Receive receive(const FullFrame& frame, Clock::time_point now, const SendFn& out);

    // Retransmits what is due. Returns false once a frame has used up its retries.
    bool service(Clock::time_point now, const SendFn& out);
    // When service() next has work; nullopt when nothing is waiting.
    std::optional<Clock::time_point> nextDeadline() const;
    bool allAcknowledged() const { return pending_.empty(); }

    // Stops retransmitting what is still unacknowledged (the exchange was abandoned);
    // repeats from the peer are still acknowledged.
    void abandon() { pending_.clear(); }

    // After a CALLTOKEN answer: the exchange starts again from sequence 0 and without
    // a peer call number, and nothing old is retransmitted.
    void restart();

    // Milliseconds since the session began, never repeating a full frame's stamp.
    uint32_t nextTimestamp(Clock::time_point now);
    uint32_t elapsedMs(Clock::time_point now) const;
    // The highest stamp a full frame has carried so far (0 before any).
    uint32_t lastTimestamp() const { return lastTimestamp_; }

    uint16_t localCall() const { return localCall_; }
    uint16_t peerCall() const { return peerCall_; }
    void setPeerCall(uint16_t call) { peerCall_ = call; }
    const Endpoint& peer() const { return peer_; }
    int rttMs() const { return rttMs_; }
    void noteRtt(int ms) { rttMs_ = ms; }
    uint8_t outSeq() const { return outSeq_; }
    uint8_t inSeq() const { return inSeq_; }

  private:
    struct Pending {
        FullFrame frame;
        Clock::time_point sentAt;
        Clock::time_point due;
        Millis interval;
        int retries = 0;
    };

    void acknowledgeBelow(uint8_t seq);
    void transmit(FullFrame& frame, const SendFn& out) const;

    uint16_t localCall_;
    uint16_t peerCall_ = 0;
    Endpoint peer_;
    Clock::time_point start_;
    RetryPolicy policy_;
    uint8_t outSeq_ = 0;
    uint8_t inSeq_ = 0;
    uint32_t lastTimestamp_ = 0;
    bool anyTimestamp_ = false;
    int rttMs_ = -1;
    std::deque<Pending> pending_;
};

}  // namespace vocari::iax

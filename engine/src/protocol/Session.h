#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "protocol/RetryPolicy.h"
#include "wire/Endpoint.h"
#include "wire/Frame.h"
#include "wire/FrameCipher.h"

namespace vocari::iax {

// Sends one datagram. Owned by whoever drives the session, called on its thread.
using SendFn = std::function<void(const Endpoint&, const Bytes&)>;

// One end of an IAX2 call number pair: sequence numbers, acknowledgements,
// retransmission and timestamps. Not thread-safe: its owner serialises all use.
class Session {
  public:
    Session(uint16_t localCall, Endpoint peer, Clock::time_point now, RetryPolicy policy,
            GapPolicy gaps = {});

    enum class Receive {
        Deliver,     // a new frame in sequence (or an unsequenced one): act on it
        Handled,     // an ACK or VNAK, dealt with here
        Duplicate,   // seen before; acknowledged again
        OutOfOrder,  // a gap before it (a VNAK asks for the gap); kept when the policy
                     // keeps early frames, dropped otherwise
        Stray        // from another call of the peer than ours; answered with INVAL
    };

    // How a frame's retransmissions are spaced.
    enum class Retry {
        Normal,
        // The frame carries a call token: the server answers its first copy after its
        // own 2 s retry at worst, and refuses the token 10 s after issuing it, so every
        // retry falls inside that window.
        WithinToken
    };

    // Sends a sequenced frame and keeps it until the peer acknowledges it.
    // `timestamp` overrides the session clock (voice uses its own media clock).
    // Returns false, using no sequence number, when the frame cannot be encoded.
    bool send(FrameType type, uint64_t subclass, Bytes payload, Clock::time_point now,
              const SendFn& out, std::optional<uint32_t> timestamp = std::nullopt,
              Retry retry = Retry::Normal);
    // ACK of `frame`: echoes its timestamp, carries our current sequence numbers.
    void sendAck(const FullFrame& frame, const SendFn& out);
    // An unsequenced command (VNAK, INVAL) that is not kept for retransmission.
    void sendUnsequenced(uint32_t command, Clock::time_point now, const SendFn& out);

    Receive receive(const FullFrame& frame, Clock::time_point now, const SendFn& out);
    // A VNAK for everything from our next expected frame on: the peer resends what we
    // have not acknowledged.
    void askForGap(Clock::time_point now, const SendFn& out);
    // After a frame was delivered: the kept early frame that is now next in sequence,
    // if any, delivered in its turn. Call until it returns nothing.
    std::optional<FullFrame> nextKept();
    // The answer to a delivered IAX command that the owner has no use for: UNSUPPORT
    // naming it (which acknowledges it too), or an ACK for an UNSUPPORT of the peer's.
    void refuseCommand(const FullFrame& frame, Clock::time_point now, const SendFn& out);

    // Sends every unacknowledged frame again now (the network came back), leaving
    // their retry schedule as it was, so this never prolongs a failing exchange.
    void resendOutstanding(const SendFn& out);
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

    // From now on every frame this session sends goes out encrypted with `key` (null:
    // in clear). A frame keeps the key it first went out with for its retransmissions,
    // so the peer can still read a repeat of what it missed before a key change.
    void setTransmitKey(std::shared_ptr<FrameCipher> key) { txKey_ = std::move(key); }
    bool encrypting() const { return txKey_ != nullptr; }
    const std::shared_ptr<FrameCipher>& transmitKey() const { return txKey_; }
    // Sends a built datagram (a mini frame) under the current key.
    void sendDatagram(const Bytes& datagram, const SendFn& out) const;

  private:
    struct Pending {
        FullFrame frame;
        Clock::time_point sentAt;
        Clock::time_point due;
        Millis interval;
        int retries = 0;
        Retry retry = Retry::Normal;
        bool resentForVnak = false;        // its ACK's echoed stamp then times no round trip
        std::shared_ptr<FrameCipher> key;  // the one it first went out with
    };

    // How long a VNAK, or a resend for one, stands before it may be repeated: about
    // one round trip, so a gap is asked for once and answered once.
    Millis vnakHold() const;

    void acknowledgeBelow(uint8_t seq);
    void transmit(FullFrame& frame, const SendFn& out) const;
    void transmit(FullFrame& frame, const std::shared_ptr<FrameCipher>& key,
                  const SendFn& out) const;

    uint16_t localCall_;
    uint16_t peerCall_ = 0;
    Endpoint peer_;
    Clock::time_point start_;
    RetryPolicy policy_;
    GapPolicy gaps_;
    uint8_t outSeq_ = 0;
    uint8_t inSeq_ = 0;
    uint32_t lastTimestamp_ = 0;
    bool anyTimestamp_ = false;
    int rttMs_ = -1;
    std::deque<Pending> pending_;
    // The last VNAK: what it asked for and when.
    std::optional<uint8_t> vnakFor_;
    Clock::time_point vnakAt_{};
    // The last VNAK of the peer's that we answered: where its gap began, and when.
    std::optional<uint8_t> answeredFrom_;
    Clock::time_point answeredAt_{};
    // Frames that came before a gap was filled, by sequence number.
    std::map<uint8_t, FullFrame> early_;
    std::shared_ptr<FrameCipher> txKey_;
};

}  // namespace vocari::iax

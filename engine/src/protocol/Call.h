#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dsp/JitterBuffer.h"
#include "media/VoiceCodec.h"
#include "protocol/CallObserver.h"
#include "protocol/Session.h"

namespace vocari::iax {

// One call in a slot: its signalling (NEW with a call token, MD5 authentication,
// ACCEPT/REJECT, the CONTROL progress, HANGUP), its keep-alives and its voice.
// Not thread-safe.
class Call {
  public:
    struct Outgoing {
        std::string user;
        std::string secret;
        std::string number;
        Endpoint server;
        std::string callerName;
        std::string callerNumber;
        uint32_t preferredFormat = format::Alaw;
        uint32_t allowedFormats = format::Alaw;
        // Whether NEW offers AES-128 (always, but for tests of servers that demand it).
        bool offerEncryption = true;
    };

    Call(int slot, CallObserver& observer, RetryPolicy policy);

    void startOutgoing(uint16_t callNo, Outgoing request, Clock::time_point now, const SendFn& out);
    // A NEW from a server: accepted with a format we share, then it rings here.
    void startIncoming(uint16_t callNo, const FullFrame& newFrame, const Endpoint& from,
                       uint32_t allowedFormats, Clock::time_point now, const SendFn& out);

    void answer(Clock::time_point now, const SendFn& out);
    void reject(Clock::time_point now, const SendFn& out);
    void hangup(Clock::time_point now, const SendFn& out);
    void sendDtmf(char digit, Clock::time_point now, const SendFn& out);
    void sendText(const std::string& text, Clock::time_point now, const SendFn& out);
    void sendUrl(const std::string& url, bool link, Clock::time_point now, const SendFn& out);
    void transfer(const std::string& number, Clock::time_point now, const SendFn& out);

    // Frames from the call's peer (routing checked the address and call numbers).
    void onFrame(const FullFrame& frame, Clock::time_point now, const SendFn& out);
    void onMini(const MiniFrame& frame, Clock::time_point now, const SendFn& out) {
        onMini(frame.timestamp, frame.payload, now, out);
    }
    // The same read in place from the datagram, as the voice of every tick comes.
    void onMini(uint16_t timestamp, std::span<const uint8_t> payload, Clock::time_point now,
                const SendFn& out);
    // Retransmissions and keep-alives. A call that runs out of retries ends.
    void service(Clock::time_point now, const SendFn& out);
    // The network came back: what the server has not acknowledged goes again now.
    void resendOutstanding(const SendFn& out);
    // Our local address changed: the server drops everything of this call that comes
    // from another address than the one it began from, so the call is over.
    void addressLost(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;

    // One frame of microphone audio (a multiple of 160 samples), sent when the call
    // is answered and not quelched.
    void sendAudio(std::span<const int16_t> samples, Clock::time_point now, const SendFn& out);
    // Whether the peer's voice is coming in: before ANSWER too (ringback, announcements).
    bool receivingVoice() const { return !ended_ && rxAnyTs_; }
    // The next stretch of received audio; false when none has arrived yet.
    bool playout(std::span<int16_t> out) { return jitter_.pop(out, codec_); }
    const dsp::JitterBuffer::Stats& receiveStats() const { return jitter_.stats(); }
    // How the peer receives us, from the receiver report in its last PONG.
    struct RemoteReport {
        int jitter = 0, lossPercent = 0, lost = 0, packets = 0, delay = 0, dropped = 0,
            outOfOrder = 0;
    };
    const std::optional<RemoteReport>& remoteReport() const { return remoteReport_; }
    void setSpeexSettings(const codec::SpeexSettings& settings) {
        codec_.setSpeexSettings(settings);
    }

    int slot() const { return slot_; }
    CallState state() const { return state_; }
    // Why the call ended or cannot go on (a Q.850 code); 0 while none is known.
    int cause() const { return cause_; }
    // How long the peer has not been heard from: nothing at all arrived on this call.
    Millis silentFor(Clock::time_point now) const {
        return std::chrono::duration_cast<Millis>(now - lastHeard_);
    }
    bool ended() const { return ended_; }
    // Ended and every frame of ours acknowledged (or given up): the number can go.
    bool finished(Clock::time_point now) const;
    uint32_t format() const { return format_; }
    const std::string& remote() const { return remote_; }
    const std::string& remoteName() const { return remoteName_; }
    const std::string& local() const { return local_; }
    bool owns(uint16_t callNo) const { return session_ && session_->localCall() == callNo; }
    const Session* session() const { return session_ ? &*session_ : nullptr; }
    void setQuelched(bool quelched) { quelched_ = quelched; }
    int framesSent() const { return framesSent_; }

    // Whether the call's frames are encrypted: from the answer to an AUTHREQ that
    // agreed on AES-128 on, in both directions.
    bool encrypted() const { return rxKey_ != nullptr; }
    // The clear datagram of one that arrived on this encrypted call, or nullopt when
    // neither the current key nor the one before the last RTKEY makes a plausible
    // frame of it; such a datagram is dropped and counted.
    std::optional<Bytes> decrypt(std::span<const uint8_t> datagram, Clock::time_point now);
    int decryptFailures() const { return decryptFailures_; }
    // Key changes the peer announced (RTKEY) and this call applied.
    int keyRotations() const { return keyRotations_; }

  private:
    void sendNew(Clock::time_point now, const SendFn& out);
    void setState(CallState state);
    void end(const std::string& why, Clock::time_point now);
    // Keeps the first cause learnt: a busy line hung up later stays busy.
    void noteCause(int cause) {
        if (cause_ == 0) cause_ = cause;
    }
    void heard(Clock::time_point now) { lastHeard_ = now; }
    // A frame in sequence: acted on and acknowledged.
    void onDelivered(const FullFrame& frame, Clock::time_point now, const SendFn& out);
    void onIax(const FullFrame& frame, Clock::time_point now, const SendFn& out);
    void onControl(const FullFrame& frame, Clock::time_point now, const SendFn& out);
    void receiveVoice(uint32_t timestamp, std::span<const uint8_t> payload, Clock::time_point now);
    // Our receiver report, for the PONG that answers a PING.
    Bytes receiverReport() const;
    // Whether a decrypted datagram reads as a frame of this call's stream.
    bool plausible(const Bytes& clear, Clock::time_point now) const;

    int slot_;
    CallObserver& observer_;
    RetryPolicy policy_;
    std::optional<Session> session_;
    Outgoing request_;
    std::string token_;
    int tokenRounds_ = 0;
    bool authAnswered_ = false;
    CallState state_ = CallState::Free;
    bool ended_ = false;
    bool accepted_ = false;
    bool quelched_ = false;        // by our user
    bool serverQuelched_ = false;  // by the server (QUELCH/UNQUELCH)
    Clock::time_point endedAt_{};
    int cause_ = 0;
    uint32_t format_ = 0;
    std::string remote_, remoteName_, local_;

    // keep-alives
    Clock::time_point nextPing_{};
    Clock::time_point nextLag_{};
    // The peer's liveness: when it was last heard from, and when a PING last went to
    // ask whether it is still there (a fresh one each interval while it is silent, so
    // it is heard as soon as it is back, not at a retry seconds later).
    Clock::time_point lastHeard_{};
    Clock::time_point lastProbe_{};

    // outgoing voice
    bool voiceStarted_ = false;
    uint32_t voiceTs_ = 0;
    uint32_t lastFullVoiceTs_ = 0;
    uint32_t lastVoiceFormat_ = 0;
    int framesSent_ = 0;
    std::vector<uint8_t> encoded_;
    Bytes miniDatagram_;  // the last mini frame sent, its buffer kept for the next

    // incoming voice
    uint32_t rxFormat_ = 0;
    uint32_t rxAnchor_ = 0;  // the stamp that mini frames are counted from
    std::optional<RemoteReport> remoteReport_;
    bool rxAnyTs_ = false;
    dsp::JitterBuffer jitter_;
    media::VoiceCodec codec_;  // both directions' coder states

    // encryption: the peer's key, and the one it used before its last RTKEY (its
    // retransmissions of older frames keep that one)
    std::shared_ptr<FrameCipher> rxKey_;
    std::shared_ptr<FrameCipher> previousRxKey_;
    int decryptFailures_ = 0;
    int keyRotations_ = 0;
};

}  // namespace vocari::iax

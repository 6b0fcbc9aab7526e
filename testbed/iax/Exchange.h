#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UserStore.h"
#include "media/VoiceCodec.h"
#include "protocol/Md5.h"
#include "protocol/Session.h"
#include "wire/FrameCipher.h"
#include "wire/Iax2.h"
#include "wire/IeList.h"

namespace testbed {

// The server's sessions treat a gap in a peer's sequence as a stock chan_iax2 does:
// an early frame is dropped, each one asks for the gap again, every VNAK is answered.
inline constexpr vocari::iax::GapPolicy kAsteriskGaps{
    .keepEarlyFrames = false, .oneVnakPerGap = false, .holdRepeatedVnaks = false};

// The MD5 challenge of a registration or a call, and the one check of its answer.
struct Md5Challenge {
    std::string text;  // empty until one is issued

    bool issued() const { return !text.empty(); }
    // The REGAUTH or AUTHREQ that carries it; an AUTHREQ names the agreed encryption
    // (0: none) between the challenge and the user, where chan_iax2 puts it.
    vocari::iax::IeList request(const std::string& user, uint16_t encryption = 0) const {
        vocari::iax::IeList ies;
        ies.addU16(vocari::iax::ie::AuthMethods, vocari::iax::auth::Md5);
        ies.add(vocari::iax::ie::Challenge, text);
        if (encryption != 0) ies.addU16(vocari::iax::ie::Encryption, encryption);
        ies.add(vocari::iax::ie::Username, user);
        return ies;
    }
    // Whether `ies` answers it with `secret`; an unknown user (no secret) never does.
    bool answeredBy(const std::optional<vocari::iax::IeList>& ies,
                    const std::string& secret) const {
        const auto answer = ies ? ies->text(vocari::iax::ie::Md5Result) : std::nullopt;
        return issued() && answer && !secret.empty() &&
               *answer == vocari::iax::md5Hex(text + secret);
    }
};

// One exchange the server keeps under a call number of its own: what every kind has
// in common, its session with the peer and how it ends.
struct Exchange {
    enum class Kind { Registration, Poke, Call };

    Exchange(Kind kind, uint16_t callNo, const vocari::iax::Endpoint& from,
             vocari::iax::Clock::time_point now, vocari::iax::RetryPolicy policy)
        : kind(kind), from(from), session(callNo, from, now, policy, kAsteriskGaps) {}
    virtual ~Exchange() = default;

    void finish(vocari::iax::Clock::time_point now) {
        done = true;
        doneAt = now;
    }

    const Kind kind;
    vocari::iax::Endpoint from;
    vocari::iax::Session session;
    bool done = false;
    bool outbound = false;  // opened by us
    vocari::iax::Clock::time_point doneAt{};
};

// A REGREQ or REGREL: challenged, then acknowledged or refused.
struct RegistrationExchange : Exchange {
    RegistrationExchange(uint16_t callNo, const vocari::iax::Endpoint& from,
                         vocari::iax::Clock::time_point now, vocari::iax::RetryPolicy policy)
        : Exchange(Kind::Registration, callNo, from, now, policy) {}
    std::string username;
    Md5Challenge challenge;
};

// A POKE either way: theirs is answered with a PONG, ours waits for one.
struct PokeExchange : Exchange {
    PokeExchange(uint16_t callNo, const vocari::iax::Endpoint& from,
                 vocari::iax::Clock::time_point now, vocari::iax::RetryPolicy policy)
        : Exchange(Kind::Poke, callNo, from, now, policy) {}
};

// What the caller asked for in its NEW: who it says it is, whom it calls, its formats.
struct CallOffer {
    std::string username;
    std::string called;
    uint32_t preferred = 0;
    uint32_t capability = 0;
};

// When a call's timed steps are due: the answer after the ring, the hang-up after a
// busy or congested line's tone (with its cause), the next PING.
struct CallTimers {
    std::optional<vocari::iax::Clock::time_point> answerAt;
    std::optional<vocari::iax::Clock::time_point> busyHangupAt;
    uint8_t busyCause = 0;
    vocari::iax::Clock::time_point nextPing{};
};

// A call's voice both ways: the newest full stamp heard, which places the mini frames
// after it; the echo's stamps, the caller's spacing moved onto our call's clock; and
// whether a frame out must go full (the first one, and where the stamp's high half moves).
class VoiceStream {
  public:
    uint32_t format = 0;  // the call's voice format

    void heardFull(uint32_t timestamp) {
        if (!heardAny_ || timestamp > lastHeard_) lastHeard_ = timestamp;
        heardAny_ = true;
    }
    // A mini frame's whole stamp; none before the first full voice frame.
    std::optional<uint32_t> heardMini(uint16_t timestamp) const {
        if (!heardAny_) return std::nullopt;
        uint32_t ts = (lastHeard_ & 0xffff0000u) | timestamp;
        if (ts + 0x8000 < lastHeard_) ts += 0x10000;
        return ts;
    }
    // Our stamp for the echo of a frame stamped `theirs`, our call being `elapsedMs` old.
    uint32_t echoStamp(uint32_t theirs, uint32_t elapsedMs) {
        if (!echoBase_) echoBase_ = static_cast<int64_t>(elapsedMs) - theirs;
        return static_cast<uint32_t>(
            std::max<int64_t>(1, static_cast<int64_t>(theirs) + *echoBase_));
    }
    // Whether the frame stamped `ts`, now going out, goes as a full frame.
    bool sendsFull(uint32_t ts) {
        const bool full = !sentAny_ || (ts >> 16) != (lastSent_ >> 16);
        sentAny_ = true;
        lastSent_ = std::max(lastSent_, ts);
        return full;
    }

  private:
    bool heardAny_ = false;
    uint32_t lastHeard_ = 0;
    std::optional<int64_t> echoBase_;
    bool sentAny_ = false;
    uint32_t lastSent_ = 0;
};

// The tone the network plays before the answer: 425 Hz in 20 ms frames on the call's
// clock; after a stall it goes on from now rather than in a burst.
class EarlyTone {
  public:
    static constexpr std::chrono::milliseconds kFrame{20};

    void start(vocari::iax::Clock::time_point now) {
        playing_ = true;
        next_ = now;
    }
    void stop() { playing_ = false; }
    bool due(vocari::iax::Clock::time_point now) const { return playing_ && now >= next_; }
    // The next frame, coded in `format` (false when it cannot be), for a call `elapsedMs` old.
    bool frame(uint32_t format, uint32_t elapsedMs, std::vector<uint8_t>& coded) {
        if (!coder_) coder_ = std::make_unique<vocari::media::VoiceCodec>();
        if (stamp_ == 0 || elapsedMs > stamp_ + 100) stamp_ = (elapsedMs + 19) / 20 * 20;
        std::vector<int16_t> tone(160);
        for (auto& v : tone) {
            v = static_cast<int16_t>(std::lround(
                8000 * std::sin(2 * M_PI * 425.0 * static_cast<double>(sample_) / 8000.0)));
            ++sample_;
        }
        return coder_->encode(format, tone, coded);
    }
    uint32_t stamp() const { return stamp_; }
    // The frame went out: on to the next.
    void sent(vocari::iax::Clock::time_point now) {
        stamp_ += 20;
        next_ += kFrame;
        if (now - next_ > std::chrono::milliseconds(100)) next_ = now + kFrame;
    }

  private:
    bool playing_ = false;
    vocari::iax::Clock::time_point next_{};
    uint32_t stamp_ = 0;
    int64_t sample_ = 0;
    std::unique_ptr<vocari::media::VoiceCodec> coder_;
};

// A call's encryption: what the NEW offered, what was agreed with the user's setting,
// whether a clear call is refused, the client's key (it never rotates it: the AUTHREQ,
// as Asterisk's, does not pass the rotation bit on) and when our own key changes next.
class CallEncryption {
  public:
    // Settles the call's encryption as chan_iax2 merges the two sides' methods: AES-128
    // when both have it, key rotation only when both ask for it.
    void negotiate(uint16_t offered, UserStore::Encryption setting) {
        using Encryption = UserStore::Encryption;
        offered_ = offered;
        refuseClear_ = setting == Encryption::Forced;
        agreed_ = setting != Encryption::Off && (offered & vocari::iax::encrypt::Aes128) != 0;
        rotates_ = agreed_ && setting != Encryption::Aes128 &&
                   (offered & vocari::iax::encrypt::KeyRotate) != 0;
    }
    uint16_t offered() const { return offered_; }
    bool agreed() const { return agreed_; }
    bool rotates() const { return rotates_; }
    // A clear call from a user whose calls must be encrypted.
    bool refused() const { return refuseClear_ && !agreed_; }
    // The method the AUTHREQ names: AES-128 alone, or none.
    uint16_t authMethod() const { return agreed_ ? vocari::iax::encrypt::Aes128 : 0; }

    const std::shared_ptr<vocari::iax::FrameCipher>& receiveKey() const { return receiveKey_; }
    void setReceiveKey(std::shared_ptr<vocari::iax::FrameCipher> key) {
        receiveKey_ = std::move(key);
    }

    // Our key's changes: none scheduled until the first one, then one due at a time.
    bool rotationStarted() const { return nextRotation_.has_value(); }
    bool rotationDue(vocari::iax::Clock::time_point now) const {
        return nextRotation_ && now >= *nextRotation_;
    }
    void scheduleRotation(vocari::iax::Clock::time_point at) { nextRotation_ = at; }

  private:
    uint16_t offered_ = 0;
    bool agreed_ = false;
    bool rotates_ = false;
    bool refuseClear_ = false;
    std::shared_ptr<vocari::iax::FrameCipher> receiveKey_;
    std::optional<vocari::iax::Clock::time_point> nextRotation_;
};

// A call either way, with its place in the server's call records: its stage, and the
// parts above that each hold their own state.
struct CallLeg : Exchange {
    enum class Stage { Setup, Ringing, Answered, Busy };

    CallLeg(uint16_t callNo, const vocari::iax::Endpoint& from, vocari::iax::Clock::time_point now,
            vocari::iax::RetryPolicy policy)
        : Exchange(Kind::Call, callNo, from, now, policy) {}

    Stage stage = Stage::Setup;
    CallOffer offer;
    Md5Challenge challenge;
    std::optional<size_t> record;
    vocari::iax::Clock::time_point connectedAt{};
    CallTimers timers;
    VoiceStream voice;
    EarlyTone early;
    CallEncryption encryption;
};

}  // namespace testbed

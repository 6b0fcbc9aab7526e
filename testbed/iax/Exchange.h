#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/VoiceCodec.h"
#include "protocol/Md5.h"
#include "protocol/Session.h"
#include "wire/FrameCipher.h"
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

// A call either way, with its place in the server's call records.
struct CallLeg : Exchange {
    enum class Stage { Setup, Ringing, Answered, Busy };

    CallLeg(uint16_t callNo, const vocari::iax::Endpoint& from, vocari::iax::Clock::time_point now,
            vocari::iax::RetryPolicy policy)
        : Exchange(Kind::Call, callNo, from, now, policy) {}

    Stage stage = Stage::Setup;
    std::string username;
    Md5Challenge challenge;
    std::string called;
    uint32_t preferred = 0;
    uint32_t capability = 0;
    std::optional<size_t> record;
    std::optional<vocari::iax::Clock::time_point> answerAt;
    std::optional<vocari::iax::Clock::time_point> busyHangupAt;
    uint8_t busyCause = 0;  // what the hang-up after the busy time gives: busy or congestion
    vocari::iax::Clock::time_point connectedAt{};
    vocari::iax::Clock::time_point nextPing{};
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
    vocari::iax::Clock::time_point nextEarly{};
    uint32_t earlyTs = 0;
    int64_t earlySample = 0;
    std::unique_ptr<vocari::media::VoiceCodec> coder;
    // encryption: what the NEW offered, what was agreed, the client's key (it never
    // rotates it: the AUTHREQ, as Asterisk's, does not pass the rotation bit on) and
    // when our own key changes next
    uint16_t offeredEncryption = 0;
    bool encrypted = false;
    bool rotateKeys = false;
    bool refuseClear = false;
    std::shared_ptr<vocari::iax::FrameCipher> rxKey;
    std::optional<vocari::iax::Clock::time_point> nextKeyRotation;
};

}  // namespace testbed

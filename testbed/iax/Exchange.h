#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/VoiceCodec.h"
#include "protocol/Session.h"

namespace testbed {

// One exchange the server keeps under a call number of its own: what every kind has
// in common, its session with the peer and how it ends.
struct Exchange {
    enum class Kind { Registration, Poke, Call };

    Exchange(Kind kind, uint16_t callNo, const vocari::iax::Endpoint& from,
             vocari::iax::Clock::time_point now, vocari::iax::RetryPolicy policy)
        : kind(kind), from(from), session(callNo, from, now, policy) {}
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
    std::string challenge;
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
    std::string challenge;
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
};

}  // namespace testbed

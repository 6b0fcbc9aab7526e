#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/Session.h"
#include "wire/IeList.h"

namespace vocari::iax {

// One registration with a server: REGREQ, the call-token round, the MD5 challenge,
// REGACK or REGREJ, a refresh at 5/6 of the granted period, and REGREL at the end.
// Each exchange runs on a call number of its own. Not thread-safe.
class Registration {
  public:
    struct Config {
        std::string user;
        std::string secret;
        Endpoint server;
        uint16_t refresh = 60;  // seconds asked for; the server may grant another value
    };
    enum class Outcome { None, Accepted, Rejected, TimedOut, Released };

    Registration(int id, Config config, RetryPolicy policy);

    int id() const { return id_; }
    const Config& config() const { return config_; }
    // Starts a REGREQ (or a REGREL) exchange on `callNo`.
    void begin(uint16_t callNo, Clock::time_point now, const SendFn& out);
    void release(uint16_t callNo, Clock::time_point now, const SendFn& out);
    // Where the next exchange goes: the server's name may lead elsewhere by now.
    void moveTo(const Endpoint& server) { config_.server = server; }

    // The network came back or changed: the next exchange is due now, and a running
    // one, whose requests may have been lost or sent from an address gone by now, is
    // given up for it.
    void retryNow(Clock::time_point now);

    // A frame addressed to one of our call numbers (see owns()).
    Outcome onFrame(const FullFrame& frame, const Endpoint& from, Clock::time_point now,
                    const SendFn& out);
    Outcome service(Clock::time_point now, const SendFn& out);
    bool owns(uint16_t callNo) const;
    // Whether no exchange runs and the next refresh is due.
    bool refreshDue(Clock::time_point now) const;
    bool finished() const { return stopped_ && !session_; }
    std::optional<Clock::time_point> nextDeadline() const;
    int messageCount() const { return messageCount_; }
    // The period the server granted, 0 before the first REGACK.
    int grantedRefresh() const { return granted_; }
    // Why the server refused, from REGREJ's CAUSE element.
    const std::string& rejectCause() const { return rejectCause_; }

  private:
    void sendRequest(Clock::time_point now, const SendFn& out);
    void endExchange();
    Outcome refused(const std::optional<IeList>& ies, Clock::time_point now);
    Millis refreshPeriod() const;

    int id_;
    Config config_;
    RetryPolicy policy_;
    uint32_t command_ = cmd::RegReq;
    std::optional<Session> session_;    // the running exchange
    std::optional<Session> lingering_;  // the last finished one, to ACK repeats of its answer
    std::string token_;
    std::string md5_;
    int tokenRounds_ = 0;
    int authRounds_ = 0;
    bool stopped_ = false;
    Clock::time_point nextAttempt_{};
    int granted_ = 0;
    int messageCount_ = 0;
    std::string rejectCause_;
};

}  // namespace vocari::iax

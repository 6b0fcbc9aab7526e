#include "protocol/Registration.h"

#include <algorithm>

#include "protocol/Md5.h"

namespace vocari::iax {

Registration::Registration(int id, Config config, RetryPolicy policy)
    : id_(id), config_(std::move(config)), policy_(policy) {}

void Registration::begin(uint16_t callNo, Clock::time_point now, const SendFn& out) {
    if (session_) {
        // An exchange still running (a release during a refresh) is given up.
        session_->abandon();
        lingering_ = std::move(session_);
    }
    session_.emplace(callNo, config_.server, now, policy_);
    token_.clear();
    md5_.clear();
    tokenRounds_ = 0;
    authRounds_ = 0;
    sendRequest(now, out);
}

void Registration::release(uint16_t callNo, Clock::time_point now, const SendFn& out) {
    command_ = cmd::RegRel;
    stopped_ = true;
    begin(callNo, now, out);
}

void Registration::sendRequest(Clock::time_point now, const SendFn& out) {
    IeList ies;
    ies.add(ie::Username, config_.user);
    if (command_ == cmd::RegReq) ies.addU16(ie::Refresh, config_.refresh);
    if (!md5_.empty()) ies.add(ie::Md5Result, md5_);
    // Offered as in every NEW; a server that encrypts calls still answers a
    // registration in clear (its REGAUTH never agrees on a cipher), so nothing more
    // happens here.
    if (command_ == cmd::RegReq) ies.addU16(ie::Encryption, encrypt::Aes128 | encrypt::KeyRotate);
    // The token goes last; an empty one asks the server for a token.
    ies.add(ie::CallToken, token_);
    session_->send(FrameType::Iax, command_, ies.bytes(), now, out, std::nullopt,
                   token_.empty() ? Session::Retry::Normal : Session::Retry::WithinToken);
}

bool Registration::owns(uint16_t callNo) const {
    return (session_ && session_->localCall() == callNo) ||
           (lingering_ && lingering_->localCall() == callNo);
}

void Registration::endExchange() {
    lingering_ = std::move(session_);
    session_.reset();
}

Registration::Outcome Registration::onFrame(const FullFrame& frame, const Endpoint& from,
                                            Clock::time_point now, const SendFn& out) {
    if (from != config_.server) return Outcome::None;
    if (!session_ || session_->localCall() != frame.destinationCall) {
        if (lingering_ && lingering_->localCall() == frame.destinationCall)
            lingering_->receive(frame, now, out);
        return Outcome::None;
    }
    const bool apathetic = frame.sourceCall == 1 && frame.type == FrameType::Iax;
    if (apathetic && frame.subclass == cmd::CallToken) {
        const auto ies = IeList::parse(frame.payload);
        const auto token = ies ? ies->text(ie::CallToken) : std::nullopt;
        // A server that keeps asking is refusing our tokens; let the retries run out.
        if (!token || token->empty() || ++tokenRounds_ > 3) return Outcome::None;
        token_ = *token;
        md5_.clear();
        authRounds_ = 0;
        session_->restart();
        sendRequest(now, out);
        return Outcome::None;
    }
    if (apathetic && frame.subclass == cmd::RegRej) {
        const auto ies = IeList::parse(frame.payload);
        if (ies && ies->elements().empty() && tokenRounds_ <= 3) {
            // Refused from no call and without a word: the token had expired by the
            // time the request arrived. Ask for a fresh one.
            token_.clear();
            md5_.clear();
            authRounds_ = 0;
            session_->restart();
            sendRequest(now, out);
            return Outcome::None;
        }
        return refused(ies, now);
    }
    if (session_->receive(frame, now, out) != Session::Receive::Deliver) return Outcome::None;
    if (frame.type != FrameType::Iax) {
        session_->sendAck(frame, out);
        return Outcome::None;
    }

    const auto ies = IeList::parse(frame.payload);
    switch (frame.subclass) {
        case cmd::RegAuth: {
            const auto methods = ies ? ies->number(ie::AuthMethods) : std::nullopt;
            const auto challenge = ies ? ies->text(ie::Challenge) : std::nullopt;
            // Only MD5: the secret never goes on the wire in plain text. A second
            // challenge in one exchange means the answer was refused.
            if (!methods || !(*methods & auth::Md5) || !challenge || ++authRounds_ > 1) {
                session_->sendAck(frame, out);
                endExchange();
                rejectCause_ = "Unsupported authentication";
                stopped_ = true;
                return command_ == cmd::RegRel ? Outcome::Released : Outcome::Rejected;
            }
            md5_ = md5Hex(*challenge + config_.secret);
            sendRequest(now, out);
            return Outcome::None;
        }
        case cmd::RegAck: {
            session_->sendAck(frame, out);
            endExchange();
            if (command_ == cmd::RegRel) return Outcome::Released;
            const auto refresh = ies ? ies->number(ie::Refresh) : std::nullopt;
            // The element is 16 bits; a longer one is held to that range.
            granted_ = refresh && *refresh > 0
                           ? static_cast<int>(std::min<uint32_t>(*refresh, 65535))
                           : config_.refresh;
            const auto count = ies ? ies->number(ie::MsgCount) : std::nullopt;
            messageCount_ = count ? static_cast<int>(*count) : 0;
            nextAttempt_ = now + Millis(int64_t{granted_} * 1000 * 5 / 6);
            return Outcome::Accepted;
        }
        case cmd::RegRej:
            session_->sendAck(frame, out);
            return refused(ies, now);
        case cmd::Ping:
        case cmd::Poke:
            session_->send(FrameType::Iax, cmd::Pong, {}, now, out, frame.timestamp);
            return Outcome::None;
        default:
            session_->refuseCommand(frame, now, out);
            return Outcome::None;
    }
}

Registration::Outcome Registration::refused(const std::optional<IeList>& ies,
                                            Clock::time_point now) {
    endExchange();
    const auto why = ies ? ies->text(ie::Cause) : std::nullopt;
    rejectCause_ = why.value_or("");
    if (command_ == cmd::RegRel) return Outcome::Released;
    // A refusal may be passing (an account being set up, a server restarting): try
    // again a refresh period later.
    nextAttempt_ = now + refreshPeriod();
    return Outcome::Rejected;
}

Millis Registration::refreshPeriod() const {
    return Millis(int64_t{granted_ > 0 ? granted_ : config_.refresh} * 1000);
}

Registration::Outcome Registration::service(Clock::time_point now, const SendFn& out) {
    if (lingering_) lingering_->service(now, out);
    if (!session_) return Outcome::None;
    if (session_->service(now, out)) return Outcome::None;
    session_.reset();
    if (command_ == cmd::RegRel) return Outcome::Released;
    // Try again at the next refresh: a server that was away answers then.
    nextAttempt_ = now + refreshPeriod() * 5 / 6;
    return Outcome::TimedOut;
}

void Registration::retryNow(Clock::time_point now) {
    if (stopped_) return;
    if (session_) {
        session_->abandon();
        endExchange();
    }
    nextAttempt_ = now;
}

bool Registration::refreshDue(Clock::time_point now) const {
    return !stopped_ && !session_ && now >= nextAttempt_;
}

std::optional<Clock::time_point> Registration::nextDeadline() const {
    std::optional<Clock::time_point> next = session_ ? session_->nextDeadline() : std::nullopt;
    if (lingering_)
        if (auto l = lingering_->nextDeadline(); l && (!next || *l < *next)) next = l;
    if (!stopped_ && !session_ && (!next || nextAttempt_ < *next)) next = nextAttempt_;
    return next;
}

}  // namespace vocari::iax

/*
 * Registers users with a server and reports each registration's replies as events. registerUser
 * looks the host up before taking the engine lock, then creates a registration with a new call
 * number, sends its first request and wakes the network thread. It also records the host name
 * under the registration's id so later refreshes can look the host up again.
 * handleRegistrationOutcome turns what a registration reports into queued events, and unregister
 * releases a registration that has not finished.
 */
#include "api/Engine.h"

// Registrations with the server: begun, released and reported.

namespace vocari::engine {

using iax::Clock;

// Called with what a registration's onFrame or service returned; Released and None push no event.
void Engine::handleRegistrationOutcome(iax::Registration& reg, iax::Registration::Outcome outcome) {
    using Outcome = iax::Registration::Outcome;
    switch (outcome) {
        case Outcome::Accepted:
            pushRegistration(reg.id(), IAXC_REGISTRATION_REPLY_ACK, reg.messageCount());
            break;
        case Outcome::Rejected:
            // A refusal with no stated cause pushes only the reject event, with no status text.
            if (!reg.rejectCause().empty())
                pushText(iax::TextKind::Status, -1, "Registration refused: " + reg.rejectCause());
            pushRegistration(reg.id(), IAXC_REGISTRATION_REPLY_REJ, 0);
            break;
        case Outcome::TimedOut:
            pushRegistration(reg.id(), IAXC_REGISTRATION_REPLY_TIMEOUT, 0);
            break;
        case Outcome::Released:
        case Outcome::None:
            break;
    }
}

int Engine::registerUser(const char* user, const char* secret, const char* host) {
    // A null argument or an empty user name gives -1; an empty secret or host is not rejected
    // here.
    if (!user || !secret || !host || !*user) return -1;
    // The caller is the program's phone worker (or the instance listener in a re-login),
    // never its user interface: it may wait on DNS.
    const auto server = resolve(host, true);
    // resolve takes mutex_ itself and may block on DNS, so it must run before this lock is taken.
    std::lock_guard lock(mutex_);
    if (!initialized_ || !server) return -1;
    iax::Registration::Config config;
    config.user = user;
    config.secret = secret;
    config.server = *server;
    const int id = nextRegistrationId_++;
    registrationHosts_[id] = host;
    auto reg = std::make_unique<iax::Registration>(id, std::move(config), policy_);
    reg->begin(calls_.allocateNumber(), Clock::now(), send_);
    calls_.registrations().push_back(std::move(reg));
    wake();
    return id;
}

int Engine::unregister(int id) {
    std::lock_guard lock(mutex_);
    for (auto& reg : calls_.registrations()) {
        // A finished registration is skipped, so asking again for a released one returns 0.
        if (reg->id() == id && !reg->finished()) {
            reg->release(calls_.allocateNumber(), Clock::now(), send_);
            return 1;
        }
    }
    return 0;
}

}  // namespace vocari::engine

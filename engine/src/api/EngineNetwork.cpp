#include "api/Engine.h"

#include <pthread.h>

#include <algorithm>

#include "media/ThreadPriority.h"

// The network thread: its rounds over the transport, timers and the routing of each
// datagram to its registration or call.

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

namespace {

// The longest sleep of the network thread with work scheduled; with none, it sleeps
// until a datagram or a change wakes it.
constexpr int kLongestWaitMs = 1000;

}  // namespace

void Engine::networkLoop() {
    pthread_setname_np(pthread_self(), "vocari-net");
    // This thread is the media clock: its beat is the calls' audio.
    media::raiseForAudio();
    // The time the last round ran at: what is read later is never handled as of an
    // earlier time, whatever the arrival stamps say.
    Clock::time_point lastNow = Clock::now();
    Clock::time_point now = lastNow;
    bool backlog = false;  // the last round left datagrams unread
    // Made once: a function made at every round would allocate.
    const Transport::Deliver deliver = [&](const uint8_t* data, size_t size,
                                           const iax::Endpoint& from, Clock::time_point arrived) {
        lastNow = std::clamp(arrived, lastNow, now);
        handleDatagram(data, size, from, lastNow);
    };
    bool mediaFlows = false;
    std::unique_lock lock(mutex_);
    // The next wait is worked out at the end of each round, under the round's lock.
    int waitMs = nextWaitMs(Clock::now(), mediaFlows);
    while (networkRunning_) {
        lock.unlock();
        if (backlog) waitMs = 0;
        // Wakes for a deadline (the 20 ms media tick while voice flows), a change made
        // from another thread, or a datagram; with none of them due it sleeps on.
        // While voice flows the socket is read at every round instead of waking it:
        // the voice that comes in is played at the next tick anyway, and each datagram
        // is handled as of its arrival, so one wake-up a tick does the work of two.
        // Signalling waits for the tick too, at most 20 ms.
        const Transport::Ready ready = transport_.wait(waitMs, !mediaFlows);
        lock.lock();
        // What one round sends leaves in one system call, what came in one more.
        transport_.beginRound(ready);
        now = Clock::now();
        // A tick a whole step late means this thread stalled (after the wait, or on the
        // lock), and what came in meanwhile may not show in `ready`: it is all read
        // before the calls' buffers play, or on-time voice would look late to them.
        const bool stalled = now - clock_.nextTick() >= media::MediaClock::kTick;
        backlog = false;
        if (ready.readable || mediaFlows || (stalled && clock_.due(now))) {
            // After a stall, past the usual bound too (within reason: a flood still
            // leaves room for the clock).
            int rounds = stalled ? 16 : 1;
            while ((backlog = transport_.receive(deliver)) && --rounds > 0) continue;
        }
        lastNow = now;
        if (networkChanged_.exchange(false)) onNetworkChanged(now);
        noteCallAddresses();
        serviceTimers(now);
        if (clock_.due(now)) mediaTick(now);
        transport_.endRound();
        waitMs = nextWaitMs(Clock::now(), mediaFlows);
    }
}

void Engine::handleDatagram(const uint8_t* data, size_t size, const iax::Endpoint& from,
                            Clock::time_point now) {
    std::span<const uint8_t> raw(data, size);
    // An encrypted call's datagrams show only their call numbers until decrypted.
    std::optional<iax::Bytes> clear;
    if (auto* call = encryptedCallFor(raw, from)) {
        clear = call->decrypt(raw, now);
        if (!clear) return;
        raw = *clear;
    }
    // A mini frame, the voice of every tick, is read in place rather than parsed into
    // a frame of its own. Call number 0 marks meta frames, which no call takes.
    if (raw.size() >= static_cast<size_t>(iax::kMiniHeaderSize) &&
        raw.size() <= static_cast<size_t>(iax::kMaxDatagram) && !(raw[0] & 0x80)) {
        const auto source = static_cast<uint16_t>((raw[0] << 8) | raw[1]);
        if (source == 0) return;
        if (auto* call = calls_.callFrom(from, source))
            call->onMini(static_cast<uint16_t>((raw[2] << 8) | raw[3]),
                         raw.subspan(iax::kMiniHeaderSize), now, send_);
        return;
    }
    const iax::Datagram d = iax::parseDatagram(raw);
    if (!d.full) return;
    const iax::FullFrame& f = *d.full;
    if (f.destinationCall != 0) {
        const auto route = calls_.route(f.destinationCall, from);
        if (route.registration) {
            handleRegistrationOutcome(*route.registration,
                                      route.registration->onFrame(f, from, now, send_));
        } else if (route.call) {
            route.call->onFrame(f, now, send_);
            calls_.retireEnded();
        } else if (route.closing) {
            route.closing->onFrame(f, now, send_);
        } else if (route.transient) {
            route.transient->receive(f, now, send_);
        }
        return;
    }
    handleUnrouted(f, from, now);
}

iax::Call* Engine::encryptedCallFor(std::span<const uint8_t> raw, const iax::Endpoint& from) {
    if (raw.size() < 4) return nullptr;
    const auto first = static_cast<uint16_t>((raw[0] << 8) | raw[1]);
    iax::Call* call = nullptr;
    if (first & 0x8000) {
        const auto destination = static_cast<uint16_t>(((raw[2] << 8) | raw[3]) & 0x7fff);
        if (destination == 0) return nullptr;
        const auto route = calls_.route(destination, from);
        call = route.call ? route.call : route.closing;
    } else if (first != 0) {
        call = calls_.callFrom(from, first);
    }
    return call && call->encrypted() ? call : nullptr;
}

void Engine::serviceTimers(Clock::time_point now) {
    for (auto& reg : calls_.registrations()) {
        if (reg->refreshDue(now) && !renewing_.contains(reg->id())) renewAndRefresh(*reg);
        handleRegistrationOutcome(*reg, reg->service(now, send_));
    }
    std::erase_if(calls_.registrations(), [this](auto& r) {
        if (!r->finished()) return false;
        renewing_.erase(r->id());
        registrationHosts_.erase(r->id());
        return true;
    });
    for (auto& call : calls_.slots())
        if (call) call->service(now, send_);
    calls_.retireEnded();
    for (auto& call : calls_.closing()) call->service(now, send_);
    std::erase_if(calls_.closing(), [now](auto& c) { return c->finished(now); });
    for (auto& s : calls_.transients()) s->service(now, send_);
    std::erase_if(calls_.transients(), [](auto& s) { return s->allAcknowledged(); });
}

void Engine::networkChanged() {
    {
        std::lock_guard lock(mutex_);
        if (!initialized_) return;
    }
    networkChanged_ = true;
    wake();
}

void Engine::noteCallAddresses() {
    std::erase_if(callAddresses_, [this](const auto& entry) {
        for (auto& call : calls_.slots())
            if (call && call->owns(entry.first)) return false;
        return true;
    });
    for (auto& call : calls_.slots()) {
        if (!call || call->ended() || !call->session()) continue;
        const auto* session = call->session();
        if (callAddresses_.contains(session->localCall())) continue;
        // A call begun while the network is down has no address yet; it gets one with
        // the first route.
        if (const auto source = Transport::routeSource(session->peer()))
            callAddresses_[session->localCall()] = *source;
    }
}

void Engine::onNetworkChanged(Clock::time_point now) {
    // The registrations go at once to the address their server had: a name server
    // that is slow to answer on a network just back would hold them up for seconds,
    // and the next refresh looks the name up again anyway. One whose lookup is under
    // way is begun by the resolver when it ends.
    for (auto& reg : calls_.registrations()) {
        reg->retryNow(now);
        if (reg->refreshDue(now) && !renewing_.contains(reg->id()))
            reg->begin(calls_.allocateNumber(), now, send_);
    }
    for (auto& call : calls_.slots()) {
        if (!call || call->ended() || !call->session()) continue;
        const auto* session = call->session();
        const auto known = callAddresses_.find(session->localCall());
        const auto source = Transport::routeSource(session->peer());
        // No route yet: the network is still coming up, and the address it had may
        // come back with it.
        if (known != callAddresses_.end() && source && *source != known->second) {
            call->addressLost(now);
            continue;
        }
        call->resendOutstanding(send_);
    }
    calls_.retireEnded();
}

int Engine::nextWaitMs(Clock::time_point now, bool& mediaFlows) {
    std::optional<Clock::time_point> next;
    auto consider = [&next](std::optional<Clock::time_point> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    for (auto& reg : calls_.registrations())
        if (!renewing_.contains(reg->id())) consider(reg->nextDeadline());
    bool media = mixer_.playingSounds();
    for (auto& call : calls_.slots()) {
        if (!call) continue;
        consider(call->nextDeadline());
        if (has(call->state(), iax::CallState::Complete) || call->receivingVoice()) media = true;
    }
    for (auto& call : calls_.closing()) consider(call->nextDeadline());
    for (auto& s : calls_.transients()) consider(s->nextDeadline());
    mediaFlows = media;
    if (media) {
        consider(clock_.nextTick());
    } else {
        clock_.restart(now);  // the clock starts afresh when talking begins
    }
    if (!next) return -1;
    const auto ms = std::chrono::duration_cast<Millis>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, kLongestWaitMs));
}

uint16_t Engine::localPort() {
    std::lock_guard lock(mutex_);
    return transport_.port();
}

std::optional<iax::Endpoint> Engine::resolve(const std::string& host, bool fresh) {
    if (!fresh) {
        // The registrations renew the address at every refresh, so it never goes stale
        // while the program is registered.
        std::lock_guard lock(mutex_);
        if (const auto it = resolved_.find(host); it != resolved_.end()) return it->second.first;
    }
    const auto found = iax::Endpoint::resolve(host);  // may block: outside the lock
    if (found) {
        std::lock_guard lock(mutex_);
        resolved_[host] = {*found, Clock::now()};
    }
    return found;
}

void Engine::renewAndRefresh(iax::Registration& reg) {
    const auto host = registrationHosts_.find(reg.id());
    if (host == registrationHosts_.end()) {
        reg.begin(calls_.allocateNumber(), Clock::now(), send_);
        return;
    }
    renewing_.insert(reg.id());
    {
        std::lock_guard lock(resolveMutex_);
        resolveQueue_.emplace_back(reg.id(), host->second);
    }
    resolveWake_.notify_all();
}

void Engine::resolverLoop() {
    for (;;) {
        std::pair<int, std::string> next;
        {
            std::unique_lock lock(resolveMutex_);
            resolveWake_.wait(lock, [this] { return !resolverRunning_ || !resolveQueue_.empty(); });
            if (!resolverRunning_) return;
            next = std::move(resolveQueue_.front());
            resolveQueue_.pop_front();
        }
        const auto found = iax::Endpoint::resolve(next.second);  // may block for seconds
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        if (found) resolved_[next.second] = {*found, now};
        renewing_.erase(next.first);
        for (auto& reg : calls_.registrations()) {
            if (reg->id() != next.first || !reg->refreshDue(now)) continue;
            // A name that does not resolve now keeps the address it had.
            if (found) reg->moveTo(*found);
            reg->begin(calls_.allocateNumber(), now, send_);
        }
        wake();
    }
}

void Engine::setNetworking(iaxc_sendto_t sendFn, iaxc_recvfrom_t recvFn) {
    std::lock_guard lock(mutex_);
    transport_.setFunctions(sendFn, recvFn);
}

}  // namespace vocari::engine

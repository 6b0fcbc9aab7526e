#include "api/Engine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

// The network thread: the socket, its batched sends and receives, the wake-up channel,
// timers and the routing of each datagram to its registration or call.

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

namespace {

// The longest sleep of the network thread with work scheduled; with none, it sleeps
// until a datagram or a change wakes it.
constexpr int kLongestWaitMs = 1000;

}  // namespace

void Engine::wake() {
    if (wakeFd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
}

void Engine::sendDatagram(const iax::Endpoint& to, const iax::Bytes& data) {
    if (fd_ < 0 || data.empty()) return;
    // On the network thread the datagrams of one round leave together.
    if (batching_ && !sendFn_) {
        if (outgoing_.size() >= 4 * kBatch) flushSends();
        outgoing_.push_back(Outgoing{to.toSockaddr(), data});
        return;
    }
    const sockaddr_in sa = to.toSockaddr();
    const auto fn = sendFn_ ? sendFn_ : &::sendto;
    fn(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa),
       sizeof sa);
    // Sent from another thread: what is sent waits for an answer, so the network
    // thread has a new deadline to keep.
    if (!batching_) wake();
}

void Engine::flushSends() {
    size_t done = 0;
    while (done < outgoing_.size()) {
        mmsghdr messages[kBatch];
        iovec parts[kBatch];
        const size_t count = std::min(outgoing_.size() - done, kBatch);
        for (size_t i = 0; i < count; ++i) {
            auto& o = outgoing_[done + i];
            parts[i] = {o.data.data(), o.data.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &o.to;
            messages[i].msg_hdr.msg_namelen = sizeof o.to;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int sent = sendmmsg(fd_, messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        // A datagram the kernel refuses is lost, as it would be on the wire.
        done += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
    outgoing_.clear();
}

void Engine::networkLoop() {
    pthread_setname_np(pthread_self(), "vocari-net");
    while (networkRunning_) {
        int waitMs;
        pollfd p[2] = {};
        {
            std::lock_guard lock(mutex_);
            waitMs = nextWaitMs(Clock::now());
            p[0] = {wakeFd_, POLLIN, 0};
            p[1] = {fd_, POLLIN, 0};
        }
        // Wakes for a datagram, a deadline (the 20 ms media tick while voice flows) or
        // a change made from another thread; with none of them due it sleeps on.
        poll(p, 2, waitMs);
        std::lock_guard lock(mutex_);
        if (p[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
        }
        // What one round sends leaves in one system call, what came in one more.
        batching_ = true;
        const auto now = Clock::now();
        if (p[1].revents & POLLIN) receiveDatagrams(now);
        serviceTimers(now);
        if (now >= nextTick_) mediaTick(now);
        flushSends();
        batching_ = false;
    }
}

void Engine::receiveDatagrams(Clock::time_point now) {
    if (recvFn_) {
        uint8_t buffer[iax::kMaxDatagram + 1];
        // A bounded batch, so a flood cannot starve the timers and the media clock.
        for (int i = 0; i < 64; ++i) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvFn_(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) break;
            if (len < sizeof from || from.sin_family != AF_INET) continue;
            handleDatagram(buffer, static_cast<size_t>(n), iax::Endpoint::fromSockaddr(from), now);
        }
        return;
    }
    // What came since the last round, a batch per system call; a flood is cut off after
    // a few batches so it cannot starve the timers and the media clock.
    for (int round = 0; round < 4; ++round) {
        mmsghdr messages[kBatch];
        iovec parts[kBatch];
        sockaddr_in from[kBatch];
        for (size_t i = 0; i < kBatch; ++i) {
            parts[i] = {receiveBuffer_.data() + i * kSlot, kSlot};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd_, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (got <= 0) return;
        for (int i = 0; i < got; ++i) {
            const auto& h = messages[i].msg_hdr;
            // A datagram longer than any frame is cut short by the slot: drop it.
            if (h.msg_flags & MSG_TRUNC) continue;
            if (h.msg_namelen < sizeof(sockaddr_in) || from[i].sin_family != AF_INET) continue;
            handleDatagram(receiveBuffer_.data() + static_cast<size_t>(i) * kSlot,
                           messages[i].msg_len, iax::Endpoint::fromSockaddr(from[i]), now);
        }
        if (static_cast<size_t>(got) < kBatch) return;
    }
}

void Engine::handleDatagram(const uint8_t* data, size_t size, const iax::Endpoint& from,
                            Clock::time_point now) {
    const iax::Datagram d = iax::parseDatagram(std::span<const uint8_t>(data, size));
    if (d.mini) {
        if (auto* call = calls_.callFrom(from, d.mini->sourceCall))
            call->onMini(*d.mini, now, send_);
        return;
    }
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

int Engine::nextWaitMs(Clock::time_point now) {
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
    if (media) {
        consider(nextTick_);
    } else {
        nextTick_ = now;  // the clock starts afresh when talking begins
    }
    if (!next) return -1;
    const auto ms = std::chrono::duration_cast<Millis>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, kLongestWaitMs));
}

uint16_t Engine::localPort() {
    std::lock_guard lock(mutex_);
    return port_;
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
    sendFn_ = sendFn;
    recvFn_ = recvFn;
}

}  // namespace vocari::engine

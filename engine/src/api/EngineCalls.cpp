#include "api/Engine.h"

#include <algorithm>

#include "media/VoiceCodec.h"
#include "wire/IeList.h"

// Calls: placing, taking, selecting and ending them, and what they report.

namespace vocari::engine {

using iax::Clock;

namespace {

struct DialText {
    std::string user, secret, host, number;
};

// "user:secret@host[:port]/number"; the user part is optional.
std::optional<DialText> parseDial(const std::string& dial) {
    DialText d;
    std::string rest = dial;
    if (const auto at = dial.rfind('@'); at != std::string::npos) {
        const std::string credentials = dial.substr(0, at);
        rest = dial.substr(at + 1);
        const auto colon = credentials.find(':');
        d.user = credentials.substr(0, colon);
        if (colon != std::string::npos) d.secret = credentials.substr(colon + 1);
    }
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    d.host = rest.substr(0, slash);
    d.number = rest.substr(slash + 1);
    if (d.host.empty() || d.number.empty()) return std::nullopt;
    return d;
}

}  // namespace

void Engine::handleUnrouted(const iax::FullFrame& f, const iax::Endpoint& from,
                            Clock::time_point now) {
    if (f.type != iax::FrameType::Iax) return;
    // Only a server we are registered with may call us; one we are registering with
    // may ask whether we are alive (it does so before it accepts the registration).
    const bool registering = std::any_of(registrations_.begin(), registrations_.end(),
                                         [&](auto& r) { return r->config().server == from; });
    const bool registered = std::any_of(registrations_.begin(), registrations_.end(), [&](auto& r) {
        return r->config().server == from && r->grantedRefresh() > 0;
    });
    if (!registering) return;
    // A repeated NEW for a call we already took belongs to that call.
    for (auto& call : slots_) {
        const auto* s = call ? call->session() : nullptr;
        if (s && s->peer() == from && s->peerCall() == f.sourceCall) {
            call->onFrame(f, now, send_);
            return;
        }
    }
    if (f.subclass == iax::cmd::Poke || f.subclass == iax::cmd::Ping) {
        auto s = std::make_unique<iax::Session>(allocateCallNumber(), from, now, policy_);
        s->receive(f, now, send_);
        s->send(iax::FrameType::Iax, iax::cmd::Pong, {}, now, send_, f.timestamp);
        transients_.push_back(std::move(s));
        if (transients_.size() > 16) transients_.erase(transients_.begin());
        return;
    }
    if (f.subclass != iax::cmd::New || !registered) return;
    const int slot = freeSlot();
    if (slot < 0) {
        iax::Session s(allocateCallNumber(), from, now, policy_);
        s.receive(f, now, send_);
        iax::IeList ies;
        ies.add(iax::ie::Cause, "User busy");
        ies.addU8(iax::ie::CauseCode, iax::cause::UserBusy);
        s.send(iax::FrameType::Iax, iax::cmd::Reject, ies.bytes(), now, send_);
        return;
    }
    auto call = std::make_unique<iax::Call>(slot, *this, policy_);
    auto* raw = call.get();
    slots_[static_cast<size_t>(slot)] = std::move(call);
    raw->setSpeexSettings(speexSettings_);
    raw->startIncoming(allocateCallNumber(), f, from, static_cast<uint32_t>(allowedFormats_), now,
                       send_);
    retireEndedCalls();
}

void Engine::retireEndedCalls() {
    for (auto& call : slots_) {
        if (call && call->ended()) {
            if (call->slot() == selected_) selected_ = -1;
            closing_.push_back(std::move(call));
            call.reset();
        }
    }
}

uint16_t Engine::allocateCallNumber() {
    for (;;) {
        nextCallNo_ = static_cast<uint16_t>(nextCallNo_ >= 32767 ? 2 : nextCallNo_ + 1);
        const uint16_t candidate = nextCallNo_;
        bool used = false;
        for (auto& reg : registrations_) used = used || reg->owns(candidate);
        for (auto& call : slots_) used = used || (call && call->owns(candidate));
        for (auto& call : closing_) used = used || call->owns(candidate);
        for (auto& s : transients_) used = used || s->localCall() == candidate;
        if (!used) return candidate;
    }
}

iax::Call* Engine::callAt(int callNo) {
    if (callNo < 0 || callNo >= static_cast<int>(slots_.size())) return nullptr;
    return slots_[static_cast<size_t>(callNo)].get();
}

void Engine::setFormats(int preferred, int allowed) {
    std::lock_guard lock(mutex_);
    // Offer only what this engine can code. When none of the allowed formats can be,
    // offer all of ours with A-law first, and the server's ACCEPT decides.
    int offered = allowed & static_cast<int>(media::kSupportedFormats);
    if (offered == 0) offered = static_cast<int>(media::kSupportedFormats);
    int wanted = preferred;
    if (!(offered & wanted) || !media::isSupported(static_cast<uint32_t>(wanted))) {
        wanted = (offered & IAXC_FORMAT_ALAW)   ? IAXC_FORMAT_ALAW
                 : (offered & IAXC_FORMAT_ULAW) ? IAXC_FORMAT_ULAW
                                                : (offered & -offered);
        if (initialized_)
            pushText(IAXC_TEXT_TYPE_NOTICE, -1, "Codec not available; using another one instead");
    }
    preferredFormat_ = wanted;
    allowedFormats_ = offered | wanted;
}

void Engine::setMinOutgoingFramesize(int samples) {
    std::lock_guard lock(mutex_);
    const int frames = std::clamp((samples + 159) / 160, 1, 6);
    frameSamples_ = frames * 160;
}

void Engine::setCallerId(const char* name, const char* number) {
    std::lock_guard lock(mutex_);
    callerName_ = name ? name : "";
    callerNumber_ = number ? number : "";
}

int Engine::call(const char* dial) {
    if (!dial) return -1;
    const auto text = parseDial(dial);
    if (!text) return -1;
    const auto server = resolve(text->host);
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    if (!server) {
        pushText(IAXC_TEXT_TYPE_ERROR, -1, "Unknown server: " + text->host);
        return -1;
    }
    const int slot = freeSlot();
    if (slot < 0) return -1;
    iax::Call::Outgoing request;
    request.user = text->user;
    request.secret = text->secret;
    request.number = text->number;
    request.server = *server;
    request.callerName = callerName_;
    request.callerNumber = callerNumber_;
    request.preferredFormat = static_cast<uint32_t>(preferredFormat_);
    request.allowedFormats = static_cast<uint32_t>(allowedFormats_);
    auto call = std::make_unique<iax::Call>(slot, *this, policy_);
    auto* raw = call.get();
    slots_[static_cast<size_t>(slot)] = std::move(call);
    // A new outgoing call becomes the selected one, as the user is about to talk on it.
    const int previous = selected_;
    selected_ = slot;
    if (auto* old = callAt(previous); old && previous != slot) callStateChanged(*old);
    micPending_.clear();
    raw->setSpeexSettings(speexSettings_);
    raw->startOutgoing(allocateCallNumber(), std::move(request), Clock::now(), send_);
    wake();
    return slot;
}

void Engine::answer(int callNo) {
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(callNo)) {
        selected_ = callNo;
        call->answer(Clock::now(), send_);
        wake();
    }
}

void Engine::blindTransfer(int callNo, const char* number) {
    if (!number) return;
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(callNo)) call->transfer(number, Clock::now(), send_);
}

void Engine::hangupAll() {
    std::lock_guard lock(mutex_);
    for (auto& call : slots_)
        if (call) call->hangup(Clock::now(), send_);
    retireEndedCalls();
}

void Engine::hangupSelected() {
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(selected_)) call->hangup(Clock::now(), send_);
    retireEndedCalls();
}

void Engine::rejectCall(int callNo) {
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(callNo)) call->reject(Clock::now(), send_);
    retireEndedCalls();
}

void Engine::rejectSelected() {
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(selected_)) call->reject(Clock::now(), send_);
    retireEndedCalls();
}

void Engine::sendDtmf(char digit) {
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(selected_)) call->sendDtmf(digit, Clock::now(), send_);
}

void Engine::sendText(const char* text) {
    if (!text) return;
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(selected_)) call->sendText(text, Clock::now(), send_);
}

void Engine::sendUrl(const char* url, bool link) {
    if (!url) return;
    std::lock_guard lock(mutex_);
    if (auto* call = callAt(selected_)) call->sendUrl(url, link, Clock::now(), send_);
}

int Engine::selectCall(int callNo) {
    std::lock_guard lock(mutex_);
    if (callNo < -1 || callNo >= static_cast<int>(slots_.size())) return -1;
    if (callNo == selected_) return 0;
    const int previous = selected_;
    selected_ = callNo;
    micPending_.clear();
    if (auto* old = callAt(previous)) callStateChanged(*old);
    if (auto* now = callAt(callNo)) callStateChanged(*now);
    return 0;
}

int Engine::firstFreeCall() {
    std::lock_guard lock(mutex_);
    return freeSlot();
}

int Engine::freeSlot() const {
    for (size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i]) return static_cast<int>(i);
    return -1;
}

int Engine::selectedCall() {
    std::lock_guard lock(mutex_);
    return selected_;
}

int Engine::quelch(int callNo, bool quelched) {
    std::lock_guard lock(mutex_);
    auto* call = callAt(callNo);
    if (!call) return -1;
    call->setQuelched(quelched);
    return 0;
}

int Engine::netstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote) {
    std::lock_guard lock(mutex_);
    return fillNetstats(callNo, rtt, local, remote);
}

int Engine::fillNetstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote) {
    auto* call = callAt(callNo);
    if (!call || !call->session()) return -1;
    const auto& st = call->receiveStats();
    if (rtt) *rtt = std::max(0, call->session()->rttMs());
    if (local) {
        *local = iaxc_netstat{};
        local->jitter = st.jitterMs;
        local->losscnt = st.lost;
        local->packets = st.packets;
        local->losspct = st.packets > 0 ? st.lost * 100 / (st.packets + st.lost) : 0;
        local->delay = st.delayMs;
        local->dropped = st.late;
        local->ooo = st.outOfOrder;
    }
    // The peer's view, from the receiver report in its last PONG; until one came, only
    // what we sent.
    if (remote) {
        *remote = iaxc_netstat{};
        remote->packets = call->framesSent();
        if (const auto& rr = call->remoteReport()) {
            remote->jitter = rr->jitter;
            remote->losspct = rr->lossPercent;
            remote->losscnt = rr->lost;
            remote->packets = rr->packets;
            remote->delay = rr->delay;
            remote->dropped = rr->dropped;
            remote->ooo = rr->outOfOrder;
        }
    }
    return 0;
}

void Engine::setSpeexSettings(const codec::Speex::Settings& settings) {
    std::lock_guard lock(mutex_);
    speexSettings_ = settings;
    for (auto& call : slots_)
        if (call) call->setSpeexSettings(settings);
}

}  // namespace vocari::engine

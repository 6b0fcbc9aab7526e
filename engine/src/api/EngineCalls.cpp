/*
 * Handles calls: it parses dial strings, decides which stray datagrams may open a call or get a
 * reply, and settles the codec formats offered. It also places and answers calls and applies the
 * user's actions to the selected or a numbered call. It reports silence, encryption and network
 * statistics as well. The public methods take mutex_ and work through calls_, whose slot index is
 * the call number handed to the user. Placing or answering a call ends with wake(), so the network
 * thread serves the call's new deadlines.
 */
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
    // Example: "alice:pw@host:4569/100" gives user "alice", secret "pw", host "host:4569" (the
    // port stays in the host) and number "100".
    DialText d;
    std::string rest = dial;
    // The last '@' splits the string, so an '@' inside the secret stays part of the credentials.
    if (const auto at = dial.rfind('@'); at != std::string::npos) {
        const std::string credentials = dial.substr(0, at);
        rest = dial.substr(at + 1);
        // Without a colon, the whole credentials are the user and the secret stays empty.
        const auto colon = credentials.find(':');
        d.user = credentials.substr(0, colon);
        if (colon != std::string::npos) d.secret = credentials.substr(colon + 1);
    }
    // The first slash splits host from number, so any later slash belongs to the number.
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return std::nullopt;
    d.host = rest.substr(0, slash);
    d.number = rest.substr(slash + 1);
    // An empty host or number, as in "host/" or "/100", is refused.
    if (d.host.empty() || d.number.empty()) return std::nullopt;
    return d;
}

}  // namespace

// Handles full frames that match no routed call. Only registration servers get an answer, and only
// a server we are registered with can open an incoming call.
void Engine::handleUnrouted(const iax::FullFrame& f, const iax::Endpoint& from,
                            Clock::time_point now) {
    if (f.type != iax::FrameType::Iax) return;
    // Only a server we are registered with may call us; one we are registering with
    // may ask whether we are alive (it does so before it accepts the registration).
    if (!calls_.registeringWith(from)) return;
    // A repeated NEW for a call we already took belongs to that call.
    if (auto* call = calls_.callFrom(from, f.sourceCall)) {
        call->onFrame(f, now, send_);
        return;
    }
    // A POKE or PING gets a PONG that echoes the frame's timestamp. The session is kept in the
    // table as a transient, so the exchange can complete there.
    if (f.subclass == iax::cmd::Poke || f.subclass == iax::cmd::Ping) {
        auto s = std::make_unique<iax::Session>(calls_.allocateNumber(), from, now, policy_);
        s->receive(f, now, send_);
        s->send(iax::FrameType::Iax, iax::cmd::Pong, {}, now, send_, f.timestamp);
        calls_.addTransient(std::move(s));
        return;
    }
    // Only a NEW from a server we are registered with, and not merely registering with, starts a
    // call.
    if (f.subclass != iax::cmd::New || !calls_.registeredWith(from)) return;
    const int slot = calls_.freeSlot();
    if (slot < 0) {
        // With every slot taken, a short-lived session answers with REJECT "User busy" and is
        // discarded when this scope ends.
        iax::Session s(calls_.allocateNumber(), from, now, policy_);
        s.receive(f, now, send_);
        s.send(iax::FrameType::Iax, iax::cmd::Reject,
               iax::IeList::cause("User busy", iax::cause::UserBusy).bytes(), now, send_);
        return;
    }
    auto call = std::make_unique<iax::Call>(slot, *this, policy_);
    // The call is placed in its slot before it starts, so the frames and events it produces find
    // it there.
    auto* raw = &calls_.place(slot, std::move(call));
    raw->setSpeexSettings(speexSettings_);
    raw->startIncoming(calls_.allocateNumber(), f, from, static_cast<uint32_t>(allowedFormats_),
                       now, send_);
    // Frees the slot of any call that has already ended.
    calls_.retireEnded();
}

void Engine::setFormats(int preferred, int allowed) {
    std::lock_guard lock(mutex_);
    // Offer only what this engine can code. When none of the allowed formats can be,
    // offer all of ours with A-law first, and the server's ACCEPT decides.
    int offered = allowed & static_cast<int>(media::kSupportedFormats);
    if (offered == 0) offered = static_cast<int>(media::kSupportedFormats);
    int wanted = preferred;
    if (!(offered & wanted) || !media::isSupported(static_cast<uint32_t>(wanted))) {
        // The first codec of the table that is offered: A-law, then mu-law, ...
        for (const auto& codec : media::kCodecs) {
            if (offered & static_cast<int>(codec.format)) {
                wanted = static_cast<int>(codec.format);
                break;
            }
        }
        // The notice is pushed only once initialised.
        if (initialized_)
            pushText(iax::TextKind::Notice, -1, "Codec not available; using another one instead");
    }
    preferredFormat_ = wanted;
    // The preferred format is always part of what is offered.
    allowedFormats_ = offered | wanted;
}

void Engine::setMinOutgoingFramesize(int samples) {
    std::lock_guard lock(mutex_);
    clock_.setMinFrameSamples(samples);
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
    // resolve() takes mutex_ itself, so it runs before the lock is taken here.
    const auto server = resolve(text->host);
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    if (!server) {
        pushText(iax::TextKind::Error, -1, "Unknown server: " + text->host);
        return -1;
    }
    const int slot = calls_.freeSlot();
    // With no free slot, -1 is returned without any event.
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
    request.offerEncryption = offerEncryption_;
    auto call = std::make_unique<iax::Call>(slot, *this, policy_);
    auto* raw = &calls_.place(slot, std::move(call));
    // A new outgoing call becomes the selected one, as the user is about to talk on it.
    const int previous = calls_.selected();
    calls_.select(slot);
    // The previous call gets a state event so that its selected bit goes away; the new call
    // reports its own state as it starts.
    if (auto* old = calls_.at(previous); old && previous != slot) callStateChanged(*old);
    // The clock's pending samples are dropped at each change of the selected call (selectCall does
    // the same), so none of them carry over.
    clock_.dropPending();
    raw->setSpeexSettings(speexSettings_);
    // The call number comes from the table's counter, which initialize() seeded at random.
    raw->startOutgoing(calls_.allocateNumber(), std::move(request), Clock::now(), send_);
    wake();
    // The slot is the call number the user passes to the other methods.
    return slot;
}

void Engine::answer(int callNo) {
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(callNo)) {
        // Answering a call also makes it the selected one.
        calls_.select(callNo);
        call->answer(Clock::now(), send_);
        wake();
    }
}

void Engine::blindTransfer(int callNo, const char* number) {
    if (!number) return;
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(callNo)) call->transfer(number, Clock::now(), send_);
}

void Engine::hangupAll() {
    std::lock_guard lock(mutex_);
    for (auto& call : calls_.slots())
        if (call) call->hangup(Clock::now(), send_);
    calls_.retireEnded();
}

void Engine::hangupSelected() {
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(calls_.selected())) call->hangup(Clock::now(), send_);
    // Frees the slot once the hangup has ended the call.
    calls_.retireEnded();
}

void Engine::rejectCall(int callNo) {
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(callNo)) call->reject(Clock::now(), send_);
    calls_.retireEnded();
}

void Engine::rejectSelected() {
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(calls_.selected())) call->reject(Clock::now(), send_);
    calls_.retireEnded();
}

void Engine::sendDtmf(char digit) {
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(calls_.selected())) call->sendDtmf(digit, Clock::now(), send_);
}

void Engine::sendText(const char* text) {
    if (!text) return;
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(calls_.selected())) call->sendText(text, Clock::now(), send_);
}

void Engine::sendUrl(const char* url, bool link) {
    if (!url) return;
    std::lock_guard lock(mutex_);
    if (auto* call = calls_.at(calls_.selected())) call->sendUrl(url, link, Clock::now(), send_);
}

int Engine::selectCall(int callNo) {
    std::lock_guard lock(mutex_);
    // -1 is accepted and means no call is selected.
    if (callNo < -1 || callNo >= calls_.slotCount()) return -1;
    // Selecting the current call again emits no events.
    if (callNo == calls_.selected()) return 0;
    const int previous = calls_.selected();
    calls_.select(callNo);
    clock_.dropPending();
    // Both calls report their state, so the move of the selected bit is told on each side.
    if (auto* old = calls_.at(previous)) callStateChanged(*old);
    if (auto* now = calls_.at(callNo)) callStateChanged(*now);
    return 0;
}

int Engine::firstFreeCall() {
    std::lock_guard lock(mutex_);
    return calls_.freeSlot();
}

int Engine::selectedCall() {
    std::lock_guard lock(mutex_);
    return calls_.selected();
}

int Engine::quelch(int callNo, bool quelched) {
    std::lock_guard lock(mutex_);
    auto* call = calls_.at(callNo);
    if (!call) return -1;
    call->setQuelched(quelched);
    return 0;
}

int Engine::netstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote) {
    std::lock_guard lock(mutex_);
    return fillNetstats(callNo, rtt, local, remote);
}

int Engine::callSilence(int callNo) {
    std::lock_guard lock(mutex_);
    auto* call = calls_.at(callNo);
    if (!call || call->ended()) return -1;
    const auto ms = call->silentFor(Clock::now()).count();
    // Clamps the value to a non-negative int.
    return static_cast<int>(std::clamp<long long>(ms, 0, 0x7fffffff));
}

int Engine::callEncrypted(int callNo, int* undecryptable) {
    std::lock_guard lock(mutex_);
    auto* call = calls_.at(callNo);
    if (!call || call->ended()) return -1;
    // The failure count is optional; a null pointer skips it.
    if (undecryptable) *undecryptable = call->decryptFailures();
    return call->encrypted() ? 1 : 0;
}

int Engine::fillNetstats(int callNo, int* rtt, iaxc_netstat* local, iaxc_netstat* remote) {
    auto* call = calls_.at(callNo);
    // A call without a session has no statistics, and the method returns -1.
    if (!call || !call->session()) return -1;
    const auto& st = call->receiveStats();
    if (rtt) *rtt = std::max(0, call->session()->rttMs());
    if (local) {
        *local = iaxc_netstat{};
        local->jitter = st.jitterMs;
        local->losscnt = st.lost;
        local->packets = st.packets;
        // Loss is counted against all frames expected: 95 received and 5 lost gives 5 * 100 / 100
        // = 5%. With nothing received, it is 0.
        local->losspct = st.packets > 0 ? st.lost * 100 / (st.packets + st.lost) : 0;
        local->delay = st.delayMs;
        local->dropped = st.late;
        local->ooo = st.outOfOrder;
    }
    // The peer's view, from the receiver report in its last PONG; until one came, only
    // what we sent.
    if (remote) {
        *remote = iaxc_netstat{};
        // Until the peer's report arrives, packets is what we sent.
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

void Engine::setSpeexSettings(const codec::SpeexSettings& settings) {
    std::lock_guard lock(mutex_);
    speexSettings_ = settings;
    // Running calls take the new settings at once, and new calls take the stored copy when they
    // start.
    for (auto& call : calls_.slots())
        if (call) call->setSpeexSettings(settings);
}

}  // namespace vocari::engine

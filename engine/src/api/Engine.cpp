#include "api/Engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "audio/FileAudio.h"
#include "audio/NullAudio.h"
#include "audio/PortAudioBackend.h"
#include "dsp/FilterChain.h"
#include "media/VoiceCodec.h"
#include "wire/Frame.h"
#include "wire/IeList.h"

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

namespace {

constexpr Millis kTick{20};
// The longest sleep of the network thread with work scheduled; with none, it sleeps
// until a datagram or a change wakes it.
constexpr int kLongestWaitMs = 1000;

void copyText(char* dst, const std::string& src) {
    const size_t n = std::min(src.size(), size_t{IAXC_EVENT_BUFSIZ - 1});
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

float levelDb(std::span<const int16_t> samples) {
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    if (samples.empty() || sum <= 0) return -99.0f;
    const double rms = std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
    return static_cast<float>(std::max(-99.0, 20.0 * std::log10(rms)));
}

void applyGain(std::span<int16_t> samples, double gain) {
    if (gain == 1.0) return;
    for (auto& s : samples) {
        const double v = std::round(s * gain);
        s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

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

Engine& Engine::instance() {
    static Engine* engine = new Engine();  // never destroyed: threads may outlive statics
    return *engine;
}

// ---- life cycle ----------------------------------------------------------------

int Engine::initialize(int audio, int maxCalls) {
    std::lock_guard life(lifeMutex_);
    {
        std::lock_guard lock(mutex_);
        if (initialized_) return 0;
        if (maxCalls < 1 || maxCalls > 64 || audio < 0 || audio > 2) return -1;

        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        // Any free port: the server learns it from our registration, and a server on
        // this machine (the local test world) keeps the standard port for itself.
        // VOCARI_IAX_PORT asks for a fixed one; when that is taken, any port will do.
        uint16_t wanted = 0;
        if (const char* text = std::getenv("VOCARI_IAX_PORT")) {
            const long value = std::strtol(text, nullptr, 10);
            if (value > 0 && value <= 65535) wanted = static_cast<uint16_t>(value);
        }
        sockaddr_in sa = iax::Endpoint{0, wanted}.toSockaddr();
        if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            sa.sin_port = 0;
            if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                close(fd);
                return -1;
            }
        }
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) {
            close(fd);
            return -1;
        }
        fd_ = fd;
        port_ = ntohs(sa.sin_port);
        policy_ = iax::RetryPolicy::fromEnvironment();
        send_ = [this](const iax::Endpoint& to, const iax::Bytes& data) { sendDatagram(to, data); };

        audioMode_ = audio;
        if (audio == 2) {
            auto files = std::make_unique<audio::FileAudio>();
            files->setFiles(inputFile_, outputFile_);
            audio_ = std::move(files);
        } else if (audio == 1) {
            std::string why;
            audio_ = audio::PortAudioBackend::create(&why);
            if (!audio_) {
                audio_ = std::make_unique<audio::NullAudio>();
                pushText(IAXC_TEXT_TYPE_NOTICE, -1,
                         "Sound devices are not available (" + why + "); using no sound");
            }
        } else {
            audio_ = std::make_unique<audio::NullAudio>();
        }
        audioActive_ = false;
        slots_.clear();
        slots_.resize(static_cast<size_t>(maxCalls));
        std::random_device random;
        nextCallNo_ = static_cast<uint16_t>(2 + random() % 30000);
        selected_ = -1;
        initialized_ = true;
    }
    networkRunning_ = true;
    networkThread_ = std::thread([this] { networkLoop(); });
    return 0;
}

void Engine::shutdown() {
    std::lock_guard life(lifeMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!initialized_) return;
        const auto now = Clock::now();
        for (auto& call : slots_)
            if (call) call->hangup(now, send_);
        retireEndedCalls();
    }
    networkRunning_ = false;
    wake();
    if (networkThread_.joinable()) networkThread_.join();
    // The events of the ended calls are still delivered before the thread stops.
    if (processingRunning_) {
        processingRunning_ = false;
        if (processingThread_.joinable() &&
            processingThread_.get_id() != std::this_thread::get_id())
            processingThread_.join();
        else if (processingThread_.joinable())
            processingThread_.detach();
    }
    std::lock_guard lock(mutex_);
    close(fd_);
    close(wakeFd_);
    fd_ = wakeFd_ = -1;
    port_ = 0;
    slots_.clear();
    closing_.clear();
    registrations_.clear();
    transients_.clear();
    sounds_.clear();
    micPending_.clear();
    audio_.reset();
    selected_ = -1;
    initialized_ = false;
}

int Engine::startProcessingThread() {
    std::lock_guard life(lifeMutex_);
    if (processingRunning_) return 0;
    if (processingThread_.joinable()) processingThread_.join();
    processingRunning_ = true;
    processingThread_ = std::thread([this] { processingLoop(); });
    return 0;
}

int Engine::stopProcessingThread() {
    if (std::this_thread::get_id() == processingId_.load()) return -1;
    std::lock_guard life(lifeMutex_);
    processingRunning_ = false;
    if (processingThread_.joinable()) processingThread_.join();
    return 0;
}

void Engine::processingLoop() {
    pthread_setname_np(pthread_self(), "vocari-events");
    processingId_ = std::this_thread::get_id();
    while (processingRunning_) {
        if (auto event = events_.pop(Millis(50))) deliver(*event);
    }
    // Hand over what is left, so an ending call's free state is not lost.
    while (auto event = events_.pop(Millis(0))) deliver(*event);
    processingId_ = std::thread::id();
}

void Engine::processCalls() {
    if (processingRunning_) return;
    while (auto event = events_.pop(Millis(0))) deliver(*event);
}

void Engine::deliver(const iaxc_event& event) {
    if (const auto callback = callback_.load()) callback(event);
}

void Engine::pushText(int type, int callNo, const std::string& text) {
    iaxc_event e{};
    e.type = IAXC_EVENT_TEXT;
    e.ev.text.type = type;
    e.ev.text.callNo = callNo;
    copyText(e.ev.text.message, text);
    events_.push(e);
}

void Engine::pushRegistration(int id, int reply, int msgcount) {
    iaxc_event e{};
    e.type = IAXC_EVENT_REGISTRATION;
    e.ev.reg.id = id;
    e.ev.reg.reply = reply;
    e.ev.reg.msgcount = msgcount;
    events_.push(e);
}

int Engine::stateBits(const iax::Call& call) const {
    int bits = call.state();
    if (bits != IAXC_CALL_STATE_FREE && call.slot() == selected_) bits |= IAXC_CALL_STATE_SELECTED;
    return bits;
}

void Engine::callStateChanged(const iax::Call& call) {
    iaxc_event e{};
    e.type = IAXC_EVENT_STATE;
    e.ev.call.callNo = call.slot();
    e.ev.call.state = stateBits(call);
    e.ev.call.format = static_cast<int>(call.format());
    copyText(e.ev.call.remote, call.remote());
    copyText(e.ev.call.remote_name, call.remoteName());
    copyText(e.ev.call.local, call.local());
    copyText(e.ev.call.local_context, "default");
    events_.push(e);
}

void Engine::callText(const iax::Call& call, int type, const std::string& text) {
    pushText(type, call.slot(), text);
}

void Engine::callUrl(const iax::Call& call, int type, const std::string& url) {
    iaxc_event e{};
    e.type = IAXC_EVENT_URL;
    e.ev.url.callNo = call.slot();
    e.ev.url.type = type;
    copyText(e.ev.url.url, url);
    events_.push(e);
}

// ---- network thread ------------------------------------------------------------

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
        for (auto& call : slots_) {
            const auto* s = call ? call->session() : nullptr;
            if (s && s->peer() == from && s->peerCall() == d.mini->sourceCall) {
                call->onMini(*d.mini, now);
                return;
            }
        }
        return;
    }
    if (!d.full) return;
    const iax::FullFrame& f = *d.full;
    if (f.destinationCall != 0) {
        for (auto& reg : registrations_) {
            if (reg->owns(f.destinationCall)) {
                handleRegistrationOutcome(*reg, reg->onFrame(f, from, now, send_));
                return;
            }
        }
        for (auto& call : slots_) {
            if (call && call->owns(f.destinationCall) && call->session()->peer() == from) {
                call->onFrame(f, now, send_);
                retireEndedCalls();
                return;
            }
        }
        for (auto& call : closing_) {
            if (call->owns(f.destinationCall) && call->session()->peer() == from) {
                call->onFrame(f, now, send_);
                return;
            }
        }
        for (auto& s : transients_) {
            if (s->localCall() == f.destinationCall && s->peer() == from) {
                s->receive(f, now, send_);
                return;
            }
        }
        return;
    }
    handleUnrouted(f, from, now);
}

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

void Engine::handleRegistrationOutcome(iax::Registration& reg, iax::Registration::Outcome outcome) {
    using Outcome = iax::Registration::Outcome;
    switch (outcome) {
        case Outcome::Accepted:
            pushRegistration(reg.id(), IAXC_REGISTRATION_REPLY_ACK, reg.messageCount());
            break;
        case Outcome::Rejected:
            if (!reg.rejectCause().empty())
                pushText(IAXC_TEXT_TYPE_STATUS, -1, "Registration refused: " + reg.rejectCause());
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

void Engine::serviceTimers(Clock::time_point now) {
    for (auto& reg : registrations_) {
        if (reg->refreshDue(now)) reg->begin(allocateCallNumber(), now, send_);
        handleRegistrationOutcome(*reg, reg->service(now, send_));
    }
    std::erase_if(registrations_, [](auto& r) { return r->finished(); });
    for (auto& call : slots_)
        if (call) call->service(now, send_);
    retireEndedCalls();
    for (auto& call : closing_) call->service(now, send_);
    std::erase_if(closing_, [now](auto& c) { return c->finished(now); });
    for (auto& s : transients_) s->service(now, send_);
    std::erase_if(transients_, [](auto& s) { return s->allAcknowledged(); });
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

int Engine::nextWaitMs(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    auto consider = [&next](std::optional<Clock::time_point> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    for (auto& reg : registrations_) consider(reg->nextDeadline());
    bool media = !sounds_.empty();
    for (auto& call : slots_) {
        if (!call) continue;
        consider(call->nextDeadline());
        if ((call->state() & IAXC_CALL_STATE_COMPLETE) || call->receivingVoice()) media = true;
    }
    for (auto& call : closing_) consider(call->nextDeadline());
    for (auto& s : transients_) consider(s->nextDeadline());
    if (media) {
        consider(nextTick_);
    } else {
        nextTick_ = now;  // the clock starts afresh when talking begins
    }
    if (!next) return -1;
    const auto ms = std::chrono::duration_cast<Millis>(*next - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, kLongestWaitMs));
}

void Engine::mediaTick(Clock::time_point now) {
    nextTick_ += kTick;
    // After a stall, skip ahead instead of sending a burst of frames.
    if (now - nextTick_ > Millis(100)) nextTick_ = now + kTick;
    ++tickCount_;

    // The selected call is heard, from its first voice (early media from the network
    // before the answer) on; it is also talked to once answered.
    iax::Call* talking = nullptr;
    iax::Call* heard = nullptr;
    bool anyVoice = false;
    for (auto& call : slots_) {
        if (!call) continue;
        const int s = call->state();
        const bool answered = (s & IAXC_CALL_STATE_ACTIVE) && (s & IAXC_CALL_STATE_COMPLETE);
        if (!answered && !call->receivingVoice()) continue;
        anyVoice = true;
        if (call->slot() != selected_) continue;
        heard = call.get();
        if (answered) talking = call.get();
    }
    const bool active = anyVoice || !sounds_.empty();
    if (active != audioActive_) {
        audioActive_ = active;
        audio_->setTalking(active);
    }
    if (!active) return;

    int16_t mic[160];
    int16_t speaker[160] = {};
    int16_t other[160];
    if (talking) {
        audio_->capture(mic);
        applyGain(mic, inputGain_ * (micBoost_ ? 10.0 : 1.0));
        filterChain_.process(mic);
        inputDb_ = levelDb(mic);
        const bool silent = silenceThreshold_ >= 0.0f ||
                            (silenceThreshold_ > -99.0f && inputDb_ < silenceThreshold_);
        micPending_.insert(micPending_.end(), mic, mic + 160);
        const size_t unit = media::VoiceCodec::frameSamples(talking->format());  // iLBC: 30 ms
        const size_t frame = (static_cast<size_t>(frameSamples_) + unit - 1) / unit * unit;
        if (micPending_.size() >= frame) {
            if (!silent) talking->sendAudio(std::span(micPending_).first(frame), now, send_);
            micPending_.erase(micPending_.begin(),
                              micPending_.begin() + static_cast<std::ptrdiff_t>(frame));
        }
    }
    // Every call with voice plays on, heard or not, so no backlog waits for the answer.
    for (auto& call : slots_) {
        if (!call || !((call->state() & IAXC_CALL_STATE_COMPLETE) || call->receivingVoice()))
            continue;
        if (call.get() == heard) {
            call->playout(speaker);
        } else {
            call->playout(other);  // keeps its buffer in time; nobody listens
        }
    }
    if (audioOutputMode_ == 1) std::fill(std::begin(speaker), std::end(speaker), 0);
    applyGain(speaker, outputGain_);
    // Sounds are mixed on top of the call.
    for (auto& s : sounds_) {
        for (int i = 0; i < 160 && s.sound->data && s.sound->len > 0; ++i) {
            if (s.sound->pos >= s.sound->len) {
                s.sound->pos = 0;
                ++s.played;
                if (s.sound->repeat >= 0 && s.played >= std::max(1, s.sound->repeat)) break;
            }
            const int v = speaker[i] + s.sound->data[s.sound->pos++];
            speaker[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
    }
    std::erase_if(sounds_, [](const Sound& s) {
        return !s.sound->data || s.sound->len <= 0 ||
               (s.sound->repeat >= 0 && s.played >= std::max(1, s.sound->repeat));
    });
    outputDb_ = levelDb(speaker);
    audio_->play(speaker);
    filterChain_.played(speaker);

    if (tickCount_ % 5 == 0 && talking) {
        iaxc_event e{};
        e.type = IAXC_EVENT_LEVELS;
        e.ev.levels.input = inputDb_;
        e.ev.levels.output = outputDb_;
        events_.push(e);
    }
    if (tickCount_ % 50 == 0) {
        for (auto& call : slots_) {
            if (!call || !(call->state() & IAXC_CALL_STATE_COMPLETE)) continue;
            iaxc_event e{};
            e.type = IAXC_EVENT_NETSTAT;
            e.ev.netstats.callNo = call->slot();
            int rtt = 0;
            fillNetstats(call->slot(), &rtt, &e.ev.netstats.local, &e.ev.netstats.remote);
            e.ev.netstats.rtt = rtt;
            events_.push(e);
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

uint16_t Engine::localPort() {
    std::lock_guard lock(mutex_);
    return port_;
}

// ---- calls and registrations ---------------------------------------------------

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

std::optional<iax::Endpoint> Engine::resolve(const std::string& host) {
    // The registration (on the program's worker thread) resolves the server; a call
    // placed from the user interface then finds it here without waiting on DNS.
    constexpr auto kKeep = std::chrono::minutes(10);
    {
        std::lock_guard lock(mutex_);
        const auto it = resolved_.find(host);
        if (it != resolved_.end() && Clock::now() - it->second.second < kKeep)
            return it->second.first;
    }
    const auto found = iax::Endpoint::resolve(host);  // may block: outside the lock
    if (found) {
        std::lock_guard lock(mutex_);
        resolved_[host] = {*found, Clock::now()};
    }
    return found;
}

int Engine::registerUser(const char* user, const char* secret, const char* host) {
    if (!user || !secret || !host || !*user) return -1;
    const auto server = resolve(host);
    std::lock_guard lock(mutex_);
    if (!initialized_ || !server) return -1;
    iax::Registration::Config config;
    config.user = user;
    config.secret = secret;
    config.server = *server;
    const int id = nextRegistrationId_++;
    auto reg = std::make_unique<iax::Registration>(id, std::move(config), policy_);
    reg->begin(allocateCallNumber(), Clock::now(), send_);
    registrations_.push_back(std::move(reg));
    wake();
    return id;
}

int Engine::unregister(int id) {
    std::lock_guard lock(mutex_);
    for (auto& reg : registrations_) {
        if (reg->id() == id && !reg->finished()) {
            reg->release(allocateCallNumber(), Clock::now(), send_);
            return 1;
        }
    }
    return 0;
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

// ---- audio settings -------------------------------------------------------------

void Engine::setSilenceThreshold(float threshold) {
    std::lock_guard lock(mutex_);
    silenceThreshold_ = threshold;
}

void Engine::setAudioOutput(int mode) {
    std::lock_guard lock(mutex_);
    audioOutputMode_ = mode == 1 ? 1 : 0;
}

int Engine::micBoost() {
    std::lock_guard lock(mutex_);
    return micBoost_ ? 1 : 0;
}

void Engine::setMicBoost(bool enable) {
    std::lock_guard lock(mutex_);
    micBoost_ = enable;
}

void Engine::setNetworking(iaxc_sendto_t sendFn, iaxc_recvfrom_t recvFn) {
    std::lock_guard lock(mutex_);
    sendFn_ = sendFn;
    recvFn_ = recvFn;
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

int Engine::devices(iaxc_audio_device** devs, int* count, int* input, int* output, int* ring) {
    std::lock_guard lock(mutex_);
    if (!initialized_ || !audio_) return -1;
    const auto list = audio_->devices();
    deviceNames_.clear();
    deviceTable_.clear();
    for (const auto& d : list) deviceNames_.push_back(d.name);
    for (size_t i = 0; i < list.size(); ++i)
        deviceTable_.push_back({deviceNames_[i].c_str(), list[i].capabilities, list[i].id});
    if (devs) *devs = deviceTable_.data();
    if (count) *count = static_cast<int>(deviceTable_.size());
    if (input) *input = audio_->inputDevice();
    if (output) *output = audio_->outputDevice();
    if (ring) *ring = audio_->ringDevice();
    return 0;
}

int Engine::selectDevices(int input, int output, int ring) {
    std::lock_guard lock(mutex_);
    if (!initialized_ || !audio_) return -1;
    return audio_->selectDevices(input, output, ring) ? 0 : -1;
}

float Engine::inputLevel() {
    std::lock_guard lock(mutex_);
    return static_cast<float>(inputGain_);
}

float Engine::outputLevel() {
    std::lock_guard lock(mutex_);
    return static_cast<float>(outputGain_);
}

void Engine::setInputLevel(double level) {
    std::lock_guard lock(mutex_);
    inputGain_ = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : inputGain_;
}

void Engine::setOutputLevel(double level) {
    std::lock_guard lock(mutex_);
    outputGain_ = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : outputGain_;
}

int Engine::playSound(iaxc_sound* sound, bool ring) {
    if (!sound || !sound->data || sound->len <= 0) return -1;
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    sound->pos = 0;
    sound->id = nextSoundId_++;
    sounds_.push_back(Sound{sound, sound->id, ring});
    wake();
    return sound->id;
}

int Engine::stopSound(int id) {
    std::lock_guard lock(mutex_);
    const auto before = sounds_.size();
    std::erase_if(sounds_, [id](const Sound& s) { return s.id == id; });
    return sounds_.size() < before ? 0 : -1;
}

int Engine::filters() {
    std::lock_guard lock(mutex_);
    return filters_;
}

void Engine::setFilters(int filters) {
    std::lock_guard lock(mutex_);
    filters_ =
        filters & (IAXC_FILTER_DENOISE | IAXC_FILTER_AGC | IAXC_FILTER_ECHO | IAXC_FILTER_AAGC);
    filterChain_.setFilters(filters_);
}

int Engine::setFiles(FILE* input, FILE* output) {
    std::lock_guard lock(mutex_);
    inputFile_ = input;
    outputFile_ = output;
    if (auto* files = dynamic_cast<audio::FileAudio*>(audio_.get())) files->setFiles(input, output);
    return 0;
}

void Engine::setSpeexSettings(const codec::Speex::Settings& settings) {
    std::lock_guard lock(mutex_);
    speexSettings_ = settings;
    for (auto& call : slots_)
        if (call) call->setSpeexSettings(settings);
}

}  // namespace vocari::engine

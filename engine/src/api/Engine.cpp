/*
 * Runs the engine's life cycle and turns call activity into user events. initialize() checks its
 * arguments, opens the socket, reads the environment and picks the audio device, then starts the
 * network and resolver threads. shutdown() hangs up every call, stops the threads in order and
 * then closes everything. Events built from calls, registrations and text go into events_. From
 * there deliver() hands them to the stored callback, either on the processing thread or from
 * processCalls() when that thread is not running.
 */
#include "api/Engine.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

#include "audio/DeferredAudio.h"
#include "audio/FileAudio.h"
#include "audio/NullAudio.h"
#include "audio/PortAudioBackend.h"

// The engine's life cycle and the delivery of its events.

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

namespace {

void copyText(char* dst, const std::string& src) {
    // Truncates to one byte less than the event buffer and always terminates the copy, so a text
    // longer than the buffer is cut rather than overrunning it.
    const size_t n = std::min(src.size(), size_t{IAXC_EVENT_BUFSIZ - 1});
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

Engine& Engine::instance() {
    static Engine* engine = new Engine();  // never destroyed: threads may outlive statics
    return *engine;
}

int Engine::initialize(int audio, int maxCalls) {
    // lifeMutex_ comes first in the lock order, so a concurrent shutdown() cannot interleave with
    // the start-up.
    std::lock_guard life(lifeMutex_);
    {
        std::lock_guard lock(mutex_);
        // A second call succeeds and changes nothing; its arguments are not checked then.
        if (initialized_) return 0;
        // The arguments are checked before the socket is opened, so a rejected call leaves nothing
        // open. The audio modes are 0 for no sound, 1 for devices and 2 for files.
        if (maxCalls < 1 || maxCalls > 64 || audio < 0 || audio > 2) return -1;

        // Any free port: the server learns it from our registration, and a server on
        // this machine (the local test world) keeps the standard port for itself.
        // VOCARI_IAX_PORT asks for a fixed one; when that is taken, any port will do.
        uint16_t wanted = 0;
        if (const char* text = std::getenv("VOCARI_IAX_PORT")) {
            // Text that is not a number parses as 0, and out-of-range values such as 70000 are
            // ignored, so both leave wanted at 0 (any port).
            const long value = std::strtol(text, nullptr, 10);
            if (value > 0 && value <= 65535) wanted = static_cast<uint16_t>(value);
        }
        // On failure initialized_ stays false, so a later initialize() can try again.
        if (!transport_.open(wanted)) return -1;
        const char* noEncryption = std::getenv("VOCARI_IAX_NO_ENCRYPTION");
        // Encryption is offered unless the variable is set to a non-empty value.
        offerEncryption_ = noEncryption == nullptr || *noEncryption == '\0';
        policy_ = iax::RetryPolicy::fromEnvironment();
        // Every call sends through this one function into the transport.
        send_ = [this](const iax::Endpoint& to, const iax::Bytes& data) {
            transport_.send(to, data);
        };

        if (audio == 2) {
            auto files = std::make_unique<audio::FileAudio>();
            // Uses the files the clock already holds from an earlier setFiles().
            files->setFiles(clock_.inputFile(), clock_.outputFile());
            clock_.setDevice(std::move(files));
        } else if (audio == 1) {
            // The device list goes on beside what the caller does next (a program logs
            // in to its account first); the first use of sound waits for it.
            clock_.setDevice(std::make_unique<audio::DeferredAudio>(
                [this]() -> std::unique_ptr<audio::AudioBackend> {
                    std::string why;
                    if (auto devices = audio::PortAudioBackend::create(&why)) return devices;
                    pushText(iax::TextKind::Notice, -1,
                             "Sound devices are not available (" + why + "); using no sound");
                    return std::make_unique<audio::NullAudio>();
                }));
        } else {
            clock_.setDevice(std::make_unique<audio::NullAudio>());
        }
        std::random_device random;
        // Call numbers start at a random value from 2 to 30001 (2 + 0..29999).
        calls_.reset(static_cast<size_t>(maxCalls), static_cast<uint16_t>(2 + random() % 30000));
        registrationHosts_.clear();
        renewing_.clear();
        callAddresses_.clear();
        networkChanged_ = false;
        initialized_ = true;
    }
    // The threads start after mutex_ is released, so they can take it without waiting on this
    // method.
    networkRunning_ = true;
    networkThread_ = std::thread([this] { networkLoop(); });
    {
        std::lock_guard lock(resolveMutex_);
        // resolverRunning_ is guarded by resolveMutex_, so it is set under that lock and not under
        // mutex_.
        resolverRunning_ = true;
    }
    resolverThread_ = std::thread([this] { resolverLoop(); });
    return 0;
}

void Engine::shutdown() {
    std::lock_guard life(lifeMutex_);
    {
        std::lock_guard lock(mutex_);
        // Shutting down an engine that is not initialised does nothing.
        if (!initialized_) return;
        const auto now = Clock::now();
        // Hangups go out while the socket is still open, and retireEnded() frees the slots of the
        // calls that have ended.
        for (auto& call : calls_.slots())
            if (call) call->hangup(now, send_);
        calls_.retireEnded();
    }
    // The network thread stops first: the flag ends its loop, and wake() cuts short a wait that
    // could otherwise last until the next deadline.
    networkRunning_ = false;
    wake();
    if (networkThread_.joinable()) networkThread_.join();
    {
        std::lock_guard lock(resolveMutex_);
        resolverRunning_ = false;
        // Pending lookups are dropped, so the resolver exits after its current lookup.
        resolveQueue_.clear();
    }
    resolveWake_.notify_all();
    // A lookup under way is waited for; the system's resolver gives up on its own.
    if (resolverThread_.joinable()) resolverThread_.join();
    // The events of the ended calls are still delivered before the thread stops.
    if (processingRunning_) {
        processingRunning_ = false;
        events_.interrupt();
        // When shutdown() runs inside the callback on the processing thread, that thread cannot
        // join itself (std::thread::join would throw), so it is detached and exits on its own.
        if (processingThread_.joinable() &&
            processingThread_.get_id() != std::this_thread::get_id())
            processingThread_.join();
        else if (processingThread_.joinable())
            processingThread_.detach();
    }
    // Final teardown under mutex_, once no thread is left to touch the parts.
    std::lock_guard lock(mutex_);
    transport_.close();
    calls_.clear();
    mixer_.clearSounds();
    clock_.stop();
    initialized_ = false;
}

int Engine::startProcessingThread() {
    std::lock_guard life(lifeMutex_);
    if (processingRunning_) return 0;
    // A thread left over from an earlier stop must be joined before assignment; assigning to a
    // joinable std::thread terminates the program.
    if (processingThread_.joinable()) processingThread_.join();
    // Undoes the interrupt left by the last stop, so pop() can block again.
    events_.resume();
    processingRunning_ = true;
    processingThread_ = std::thread([this] { processingLoop(); });
    return 0;
}

int Engine::stopProcessingThread() {
    // From inside the callback, the processing thread would have to join itself, so the call is
    // refused with -1.
    if (std::this_thread::get_id() == processingId_.load()) return -1;
    std::lock_guard life(lifeMutex_);
    processingRunning_ = false;
    events_.interrupt();
    if (processingThread_.joinable()) processingThread_.join();
    return 0;
}

void Engine::processingLoop() {
    pthread_setname_np(pthread_self(), "vocari-events");
    // Records the thread's id so that stop and shutdown can tell when they are called from the
    // callback.
    processingId_ = std::this_thread::get_id();
    while (processingRunning_) {
        if (auto event = events_.pop()) deliver(*event);
    }
    // Hand over what is left, so an ending call's free state is not lost.
    while (auto event = events_.pop(Millis(0))) deliver(*event);
    // Clears the id so a later stopProcessingThread() from a reused thread id is not refused.
    processingId_ = std::thread::id();
}

void Engine::processCalls() {
    // While the processing thread runs, events are delivered only there, so the callback never
    // runs on two threads at once.
    if (processingRunning_) return;
    while (auto event = events_.pop(Millis(0))) deliver(*event);
}

void Engine::deliver(const iaxc_event& event) {
    // With no callback set, the event is dropped.
    if (const auto callback = callback_.load()) callback(event);
}

void Engine::pushText(iax::TextKind kind, int callNo, const std::string& text) {
    iaxc_event e{};
    e.type = IAXC_EVENT_TEXT;
    e.ev.text.type = textType(kind);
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
    int bits = engine::stateBits(call.state());
    // A free call never carries the selected bit, even in the selected slot.
    if (bits != IAXC_CALL_STATE_FREE && call.slot() == calls_.selected())
        bits |= IAXC_CALL_STATE_SELECTED;
    return bits;
}

void Engine::callStateChanged(const iax::Call& call) {
    iaxc_event e{};
    e.type = IAXC_EVENT_STATE;
    // The call number the user sees is the call's slot in the table.
    e.ev.call.callNo = call.slot();
    e.ev.call.state = stateBits(call);
    e.ev.call.format = static_cast<int>(call.format());
    e.ev.call.cause = call.cause();
    copyText(e.ev.call.remote, call.remote());
    copyText(e.ev.call.remote_name, call.remoteName());
    copyText(e.ev.call.local, call.local());
    copyText(e.ev.call.local_context, "default");
    events_.push(e);
}

void Engine::callText(const iax::Call& call, iax::TextKind kind, const std::string& text) {
    pushText(kind, call.slot(), text);
}

void Engine::callUrl(const iax::Call& call, iax::UrlKind kind, const std::string& url) {
    iaxc_event e{};
    e.type = IAXC_EVENT_URL;
    e.ev.url.callNo = call.slot();
    e.ev.url.type = urlType(kind);
    copyText(e.ev.url.url, url);
    events_.push(e);
}

}  // namespace vocari::engine

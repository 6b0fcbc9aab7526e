#include "audio/PortAudioBackend.h"

#include <alsa/error.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "media/ThreadPriority.h"
#include "vocari/iaxc.h"

namespace vocari::audio {

namespace {
constexpr double kRate = 8000;
constexpr size_t kTick = 160;
// The device's period: half a tick. Through a sound server's ALSA plugin the stream's
// buffer is two periods, and each is delay both ways; a whole tick's period made the
// devices' share of a call's loop 80 ms.
constexpr unsigned long kFrames = kTick / 2;
// What each ring keeps in hand beyond what the ticks need. The device thread runs in
// real time and keeps its period to well under a millisecond; the engine's tick can be
// late on a busy machine, which the speaker's ring must cover.
constexpr size_t kCaptureSpare = 40;
constexpr size_t kPlaybackSpare = 80;
// Half a second of ticks tells slack from a passing dip.
constexpr int kSlackWindow = 25;
// More than this many samples waiting at the microphone means we fell behind the
// device; the oldest go, so the delay cannot grow.
constexpr size_t kMaxBacklog = 3 * kTick;
// How often a running stream and the chosen devices are looked at: each look opens a
// connection to the sound server for a millisecond or two, and a vanished device is
// replaced within a second.
constexpr auto kCheckEvery = std::chrono::milliseconds(400);
// The longest pause between looks for a chosen device that has gone.
constexpr auto kLongestLook = std::chrono::milliseconds(3200);
// A stream whose device has not called back for this long is replaced. A sound server
// that moves a stream to another device can hold it for up to two seconds, and a
// stream's first callback can come late; a shorter limit would reopen streams that
// were about to play.
constexpr auto kStall = std::chrono::milliseconds(2500);
}  // namespace

namespace {
// Starting PortAudio asks every sound system for its devices, and ALSA and JACK print
// a line for each one that is absent (some forty without sound hardware). While that
// probing runs, ALSA's messages are kept and JACK's (a server that is not running,
// the usual case) dropped; if no device is found, ALSA's last one goes into the reason
// given. After it, both print as before, so errors of a device in use reach the user.
std::mutex probeMutex;
std::string probeLog;

void keep(const char* text) {
    const std::lock_guard lock(probeMutex);
    probeLog.append(text).append("\n");
}

void keepAlsa(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    char full[768];
    std::snprintf(full, sizeof full, "ALSA %s:%d (%s) %s%s%s", file, line, function, text,
                  err ? ": " : "", err ? snd_strerror(err) : "");
    keep(full);
}

void dropJack(const char*) {}
void printJack(const char* text) { std::fprintf(stderr, "%s\n", text); }

// JACK comes in through PortAudio, not through us, so its setters are looked up in
// the process; without JACK there is nothing to quiet.
void routeJack(void (*to)(const char*)) {
    using Setter = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"})
        if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, name))) set(to);
}

// PortAudio starts once per process and is never ended: ending it unloads the sound
// system's plugins, whose own allocations then look lost, and a later start would
// only list the same devices again.
bool portAudioStarted() {
    static const bool started = [] {
        snd_lib_error_set_handler(keepAlsa);
        routeJack(dropJack);
        return Pa_Initialize() == paNoError;
    }();
    return started;
}

// Ends the quiet probing; returns the last thing the sound systems said during it,
// as ", last: ..." (or nothing).
std::string endProbe() {
    snd_lib_error_set_handler(nullptr);
    routeJack(printJack);
    const std::lock_guard lock(probeMutex);
    std::string log = std::exchange(probeLog, {});
    while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) log.pop_back();
    if (log.empty()) return {};
    const size_t start = log.rfind('\n');
    return ", last: " + log.substr(start == std::string::npos ? 0 : start + 1);
}
}  // namespace

std::unique_ptr<PortAudioBackend> PortAudioBackend::create(std::string* why) {
    const bool started = portAudioStarted();
    if (!started) {
        const std::string said = endProbe();
        if (why) *why = "PortAudio cannot start" + said;
        return nullptr;
    }
    std::unique_ptr<PortAudioBackend> backend(new PortAudioBackend());
    const int count = Pa_GetDeviceCount();
    const int defaultIn = Pa_GetDefaultInputDevice();
    const int defaultOut = Pa_GetDefaultOutputDevice();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info) continue;
        long caps = 0;
        if (info->maxInputChannels > 0) caps |= IAXC_AD_INPUT;
        if (info->maxOutputChannels > 0) caps |= IAXC_AD_OUTPUT | IAXC_AD_RING;
        if (i == defaultIn) caps |= IAXC_AD_INPUT_DEFAULT;
        if (i == defaultOut) caps |= IAXC_AD_OUTPUT_DEFAULT | IAXC_AD_RING_DEFAULT;
        if (caps) backend->devices_.push_back(Device{info->name ? info->name : "", caps, i});
    }
    backend->in_.chosen = backend->in_.fallback = defaultIn;
    backend->out_.chosen = backend->out_.fallback = backend->ring_ = defaultOut;
    const std::string said = endProbe();
    if (defaultIn < 0 || defaultOut < 0) {
        if (why) *why = "no sound devices were found" + said;
        return nullptr;
    }
    return backend;
}

// The microphone's ring must hold a whole tick when the engine takes it; the speaker's
// is read by the device after the engine has added its tick.
PortAudioBackend::PortAudioBackend()
    : capturedSlack_(kTick + kCaptureSpare, kSlackWindow),
      playbackSlack_(kPlaybackSpare, kSlackWindow) {}

PortAudioBackend::~PortAudioBackend() { close(); }

bool PortAudioBackend::selectDevices(int input, int output, int ring) {
    auto has = [this](int id, long cap) {
        return std::any_of(devices_.begin(), devices_.end(),
                           [&](const Device& d) { return d.id == id && (d.capabilities & cap); });
    };
    if (!has(input, IAXC_AD_INPUT) || !has(output, IAXC_AD_OUTPUT) || !has(ring, IAXC_AD_RING))
        return false;
    const bool reopen = talking_;
    close();
    in_.chosen = input;
    out_.chosen = output;
    ring_ = ring;
    if (reopen) open(Clock::now());
    return true;
}

int PortAudioBackend::inputCallback(const void* in, void*, unsigned long frames,
                                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                    void* self) {
    static thread_local const media::ThreadPriority priority = media::raiseForAudio();
    (void)priority;
    auto* backend = static_cast<PortAudioBackend*>(self);
    backend->in_.callbacks.fetch_add(1, std::memory_order_relaxed);
    if (in) backend->captured_.write({static_cast<const int16_t*>(in), frames});
    return paContinue;
}

int PortAudioBackend::outputCallback(const void*, void* out, unsigned long frames,
                                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                     void* self) {
    static thread_local const media::ThreadPriority priority = media::raiseForAudio();
    (void)priority;
    auto* backend = static_cast<PortAudioBackend*>(self);
    backend->out_.callbacks.fetch_add(1, std::memory_order_relaxed);
    if (const size_t drop = backend->dropPlayback_.exchange(0, std::memory_order_relaxed)) {
        const size_t waiting = backend->playback_.available();
        backend->playback_.trimTo(waiting > drop ? waiting - drop : 0);
    }
    auto* samples = static_cast<int16_t*>(out);
    const size_t got = backend->playback_.read({samples, frames});
    std::fill(samples + got, samples + frames, int16_t{0});
    return paContinue;
}

namespace {
PaStreamParameters parameters(int device, bool input) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info)
        p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    return p;
}
}  // namespace

bool PortAudioBackend::openOn(Direction& d, int device, Clock::time_point now) {
    if (device < 0 || !Pa_GetDeviceInfo(device)) return false;
    const PaStreamParameters p = parameters(device, d.input);
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, d.input ? &p : nullptr, d.input ? nullptr : &p, kRate, kFrames,
                      paClipOff, d.input ? &inputCallback : &outputCallback, this) != paNoError)
        return false;
    if (Pa_StartStream(stream) != paNoError) {
        Pa_CloseStream(stream);
        return false;
    }
    d.stream = stream;
    if (d.input) {
        capturedSlack_.restart();
    } else {
        playbackSlack_.restart();
        dropPlayback_.store(0, std::memory_order_relaxed);
    }
    d.current = device;
    d.seen = d.callbacks.load(std::memory_order_relaxed);
    d.lastAlive = now;
    return true;
}

void PortAudioBackend::closeStream(Direction& d, bool abort) {
    if (d.stream) {
        // A stream on a vanished device may never drain: it is cut off instead.
        if (abort)
            Pa_AbortStream(d.stream);
        else
            Pa_StopStream(d.stream);
        Pa_CloseStream(d.stream);
        d.stream = nullptr;
    }
    d.current = -1;
}

bool PortAudioBackend::present(const Direction& d, int device) {
    if (device < 0 || !Pa_GetDeviceInfo(device)) return false;
    const PaStreamParameters p = parameters(device, d.input);
    // Through a sound server's plugin this connects to the server, which refuses a
    // removed sink or source; a device held open (by us or another program) is busy,
    // which means it is there.
    const PaError e = d.input ? Pa_IsFormatSupported(&p, nullptr, kRate)
                              : Pa_IsFormatSupported(nullptr, &p, kRate);
    return e == paFormatIsSupported || e == paDeviceUnavailable;
}

void PortAudioBackend::open(Clock::time_point now) {
    route_ = Route::Chosen;
    for (Direction* d : {&in_, &out_}) {
        d->lookGap = kCheckEvery;
        d->nextLook = now + kCheckEvery;
        if (openOn(*d, d->chosen, now)) continue;
        if (d->fallback != d->chosen && openOn(*d, d->fallback, now)) {
            route_ = std::max(route_, Route::Default);
        } else {
            route_ = Route::None;
        }
    }
    nextCheck_ = now + kCheckEvery;
}

void PortAudioBackend::close() {
    for (Direction* d : {&in_, &out_}) closeStream(*d, false);
}

void PortAudioBackend::setTalking(bool talking) {
    if (talking == talking_) return;
    talking_ = talking;
    if (talking)
        open(Clock::now());
    else
        close();
}

AudioBackend::Route PortAudioBackend::maintain(Clock::time_point now) {
    if (!talking_ || now < nextCheck_) return route_;
    nextCheck_ = now + kCheckEvery;
    route_ = std::max(maintain(in_, now), maintain(out_, now));
    return route_;
}

AudioBackend::Route PortAudioBackend::maintain(Direction& d, Clock::time_point now) {
    bool alive = d.stream && Pa_IsStreamActive(d.stream) == 1;
    if (alive) {
        const uint64_t count = d.callbacks.load(std::memory_order_relaxed);
        if (count != d.seen) {
            d.seen = count;
            d.lastAlive = now;
        } else if (now - d.lastAlive > kStall) {
            alive = false;
        }
    }
    bool chosenThere = false;
    if (d.stream && d.current == d.chosen) {
        chosenThere = present(d, d.chosen);
        if (alive && chosenThere) return Route::Chosen;
        d.lookGap = kCheckEvery;
        d.nextLook = now + kCheckEvery;
    } else if (now < d.nextLook) {
        // Away from the chosen device, it is looked for less often the longer it stays
        // away: each look at a missing device costs the sound server a refused
        // connection and the log a complaint of the sound libraries.
        if (alive) return Route::Default;
        if (!d.stream) return Route::None;
    } else {
        chosenThere = present(d, d.chosen);
        if (!chosenThere) {
            d.lookGap = std::min(d.lookGap * 2, kLongestLook);
            d.nextLook = now + d.lookGap;
            if (alive) return Route::Default;
        }
    }
    // Back to the chosen device, or away from a stream that ended or went quiet.
    closeStream(d, true);
    if (chosenThere && openOn(d, d.chosen, now)) return Route::Chosen;
    if (d.fallback != d.chosen && present(d, d.fallback) && openOn(d, d.fallback, now))
        return Route::Default;
    return Route::None;
}

void PortAudioBackend::capture(std::span<int16_t> out) {
    captured_.trimTo(kMaxBacklog + out.size());
    const size_t waiting = captured_.available();
    if (const size_t drop = capturedSlack_.excess(waiting)) captured_.trimTo(waiting - drop);
    const size_t got = captured_.read(out);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), int16_t{0});
}

void PortAudioBackend::play(std::span<const int16_t> samples) {
    // A device that plays slower than we send must not let the delay grow.
    const size_t waiting = playback_.available();
    if (waiting > 2 * kMaxBacklog) return;
    // A stream's first callbacks come late, and what the engine sends meanwhile would be
    // delay for the rest of the call.
    if (const size_t drop = playbackSlack_.excess(waiting))
        dropPlayback_.fetch_add(drop, std::memory_order_relaxed);
    playback_.write(samples);
}

}  // namespace vocari::audio

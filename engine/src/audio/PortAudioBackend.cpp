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

#include "vocari/iaxc.h"

namespace vocari::audio {

namespace {
constexpr double kRate = 8000;
constexpr unsigned long kFrames = 160;
// More than this many samples waiting at the microphone means we fell behind the
// device; the oldest go, so the delay cannot grow.
constexpr size_t kMaxBacklog = 3 * 160;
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
    backend->input_ = defaultIn;
    backend->output_ = backend->ring_ = defaultOut;
    const std::string said = endProbe();
    if (backend->input_ < 0 || backend->output_ < 0) {
        if (why) *why = "no sound devices were found" + said;
        return nullptr;
    }
    return backend;
}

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
    input_ = input;
    output_ = output;
    ring_ = ring;
    if (reopen) open();
    return true;
}

int PortAudioBackend::inputCallback(const void* in, void*, unsigned long frames,
                                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                    void* self) {
    auto* backend = static_cast<PortAudioBackend*>(self);
    if (in) backend->captured_.write({static_cast<const int16_t*>(in), frames});
    return paContinue;
}

int PortAudioBackend::outputCallback(const void*, void* out, unsigned long frames,
                                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
                                     void* self) {
    auto* backend = static_cast<PortAudioBackend*>(self);
    auto* samples = static_cast<int16_t*>(out);
    const size_t got = backend->playback_.read({samples, frames});
    std::fill(samples + got, samples + frames, int16_t{0});
    return paContinue;
}

bool PortAudioBackend::open() {
    PaStreamParameters in{};
    in.device = input_;
    in.channelCount = 1;
    in.sampleFormat = paInt16;
    in.suggestedLatency = Pa_GetDeviceInfo(input_)->defaultLowInputLatency;
    PaStreamParameters out{};
    out.device = output_;
    out.channelCount = 1;
    out.sampleFormat = paInt16;
    out.suggestedLatency = Pa_GetDeviceInfo(output_)->defaultLowOutputLatency;
    if (Pa_OpenStream(&inStream_, &in, nullptr, kRate, kFrames, paClipOff, &inputCallback, this) !=
        paNoError)
        inStream_ = nullptr;
    if (Pa_OpenStream(&outStream_, nullptr, &out, kRate, kFrames, paClipOff, &outputCallback,
                      this) != paNoError)
        outStream_ = nullptr;
    if (inStream_) Pa_StartStream(inStream_);
    if (outStream_) Pa_StartStream(outStream_);
    return inStream_ && outStream_;
}

void PortAudioBackend::close() {
    for (PaStream** stream : {&inStream_, &outStream_}) {
        if (*stream) {
            Pa_StopStream(*stream);
            Pa_CloseStream(*stream);
            *stream = nullptr;
        }
    }
}

void PortAudioBackend::setTalking(bool talking) {
    if (talking == talking_) return;
    talking_ = talking;
    if (talking)
        open();
    else
        close();
}

void PortAudioBackend::capture(std::span<int16_t> out) {
    captured_.trimTo(kMaxBacklog + out.size());
    const size_t got = captured_.read(out);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), int16_t{0});
}

void PortAudioBackend::play(std::span<const int16_t> samples) {
    // A device that plays slower than we send must not let the delay grow.
    if (playback_.available() > 2 * kMaxBacklog) return;
    playback_.write(samples);
}

}  // namespace vocari::audio

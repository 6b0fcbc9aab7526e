#include "api/Engine.h"

#include <algorithm>

#include "api/AbiNames.h"
#include "audio/FileAudio.h"
#include "media/VoiceCodec.h"

// Audio: the 20 ms media clock that carries the microphone to the selected call and
// the calls and sounds to the speaker, and the audio settings.

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

void Engine::mediaTick(Clock::time_point now) {
    const long tick = clock_.advance(now);

    // The selected call is heard, from its first voice (early media from the network
    // before the answer) on; it is also talked to once answered.
    iax::Call* talking = nullptr;
    iax::Call* heard = nullptr;
    bool anyVoice = false;
    for (auto& call : calls_.slots()) {
        if (!call) continue;
        const bool answered = has(call->state(), iax::CallState::Active | iax::CallState::Complete);
        if (!answered && !call->receivingVoice()) continue;
        anyVoice = true;
        if (call->slot() != calls_.selected()) continue;
        heard = call.get();
        if (answered) talking = call.get();
    }
    const bool active = anyVoice || mixer_.playingSounds();
    clock_.setActive(active);
    if (!active) {
        // The next call starts on the chosen devices and tells its own story.
        deviceRoute_ = audio::AudioBackend::Route::Chosen;
        return;
    }
    if (const auto route = clock_.maintainDevice(now); route != deviceRoute_) {
        deviceRoute_ = route;
        iaxc_event e{};
        e.type = IAXC_EVENT_AUDIO_DEVICE;
        e.ev.audio.route = audioRoute(route);
        events_.push(e);
    }

    int16_t mic[160];
    int16_t speaker[160] = {};
    int16_t other[160];
    if (talking) {
        clock_.capture(mic);
        mixer_.applyInputGain(mic);
        clock_.filter(mic);
        const bool silent = mixer_.silent(mic);
        const size_t unit = media::VoiceCodec::frameSamples(talking->format());  // iLBC: 30 ms
        // Captured through one pointer, the function holds it without allocating.
        const struct {
            iax::Call* call;
            bool silent;
            Clock::time_point now;
        } frameTo{talking, silent, now};
        clock_.gather(mic, unit, [this, &frameTo](std::span<const int16_t> frame) {
            if (!frameTo.silent) frameTo.call->sendAudio(frame, frameTo.now, send_);
        });
    }
    // Every call with voice plays on, heard or not, so no backlog waits for the answer.
    for (auto& call : calls_.slots()) {
        if (!call || !(has(call->state(), iax::CallState::Complete) || call->receivingVoice()))
            continue;
        // The audio due during a stall of this thread has had its time: played late, it
        // would stay on top of the delay until the buffer worked it off, for seconds.
        // What came in meanwhile was read before this tick, so none of it counts as late.
        for (int i = 0; i < clock_.skipped(); ++i) call->playout(other);
        if (call.get() == heard) {
            call->playout(speaker);
        } else {
            call->playout(other);  // keeps its buffer in time; nobody listens
        }
    }
    // Sounds are mixed on top of the call.
    mixer_.mixSpeaker(speaker);
    clock_.play(speaker);

    if (tick % 5 == 0 && talking) {
        iaxc_event e{};
        e.type = IAXC_EVENT_LEVELS;
        e.ev.levels.input = mixer_.inputDb();
        e.ev.levels.output = mixer_.outputDb();
        events_.push(e);
    }
    if (tick % 50 == 0) {
        for (auto& call : calls_.slots()) {
            if (!call || !has(call->state(), iax::CallState::Complete)) continue;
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

void Engine::setSilenceThreshold(float threshold) {
    std::lock_guard lock(mutex_);
    mixer_.setSilenceThreshold(threshold);
}

void Engine::setAudioOutput(int mode) {
    std::lock_guard lock(mutex_);
    mixer_.setCallsMuted(mode == 1);
}

int Engine::micBoost() {
    std::lock_guard lock(mutex_);
    return mixer_.micBoost() ? 1 : 0;
}

void Engine::setMicBoost(bool enable) {
    std::lock_guard lock(mutex_);
    mixer_.setMicBoost(enable);
}

int Engine::devices(iaxc_audio_device** devs, int* count, int* input, int* output, int* ring) {
    std::lock_guard lock(mutex_);
    audio::AudioBackend* device = clock_.device();
    if (!initialized_ || !device) return -1;
    const auto list = device->devices();
    deviceNames_.clear();
    deviceTable_.clear();
    for (const auto& d : list) deviceNames_.push_back(d.name);
    for (size_t i = 0; i < list.size(); ++i)
        deviceTable_.push_back({deviceNames_[i].c_str(), list[i].capabilities, list[i].id});
    if (devs) *devs = deviceTable_.data();
    if (count) *count = static_cast<int>(deviceTable_.size());
    if (input) *input = device->inputDevice();
    if (output) *output = device->outputDevice();
    if (ring) *ring = device->ringDevice();
    return 0;
}

int Engine::selectDevices(int input, int output, int ring) {
    std::lock_guard lock(mutex_);
    if (!initialized_ || !clock_.device()) return -1;
    return clock_.device()->selectDevices(input, output, ring) ? 0 : -1;
}

float Engine::inputLevel() {
    std::lock_guard lock(mutex_);
    return static_cast<float>(mixer_.inputGain());
}

float Engine::outputLevel() {
    std::lock_guard lock(mutex_);
    return static_cast<float>(mixer_.outputGain());
}

void Engine::setInputLevel(double level) {
    std::lock_guard lock(mutex_);
    mixer_.setInputGain(level);
}

void Engine::setOutputLevel(double level) {
    std::lock_guard lock(mutex_);
    mixer_.setOutputGain(level);
}

int Engine::playSound(iaxc_sound* sound, bool ring) {
    if (!sound || !sound->data || sound->len <= 0) return -1;
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    const int id =
        mixer_.playSound(std::span<const int16_t>(sound->data, static_cast<size_t>(sound->len)),
                         sound->repeat, ring);
    sound->pos = 0;
    sound->id = id;
    wake();
    return id;
}

int Engine::stopSound(int id) {
    std::lock_guard lock(mutex_);
    return mixer_.stopSound(id);
}

int Engine::filters() {
    std::lock_guard lock(mutex_);
    return clock_.filters();
}

void Engine::setFilters(int filters) {
    std::lock_guard lock(mutex_);
    clock_.setFilters(
        filters & (IAXC_FILTER_DENOISE | IAXC_FILTER_AGC | IAXC_FILTER_ECHO | IAXC_FILTER_AAGC));
}

long Engine::mediaTicks() {
    std::lock_guard lock(mutex_);
    return clock_.ticks();
}

int Engine::setFiles(FILE* input, FILE* output) {
    std::lock_guard lock(mutex_);
    clock_.setFiles(input, output);
    if (auto* files = dynamic_cast<audio::FileAudio*>(clock_.device()))
        files->setFiles(input, output);
    return 0;
}

}  // namespace vocari::engine

#include "api/Engine.h"

#include <algorithm>
#include <cmath>

#include "audio/FileAudio.h"
#include "media/VoiceCodec.h"

// Audio: the 20 ms media clock that carries the microphone to the selected call and
// the calls and sounds to the speaker, and the audio settings.

namespace vocari::engine {

using iax::Clock;
using iax::Millis;

namespace {

constexpr Millis kTick{20};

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

}  // namespace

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

}  // namespace vocari::engine

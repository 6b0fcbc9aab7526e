/*
 * Works one 20 ms tick of 16-bit samples in place, keeping state only between calls.
 * applyInputGain scales the microphone before its filters, and silent() measures it after them.
 * mixSpeaker turns the calls' sound into the speaker's tick and lays the playing sounds over it.
 * Both record a mean square, which inputDb and outputDb turn into dB only when asked.
 */
#include "media/Mixer.h"

#include <algorithm>
#include <cmath>

namespace vocari::media {

void Mixer::setInputGain(double gain) {
    if (std::isfinite(gain)) inputGain_ = std::clamp(gain, 0.0, 1.0);
}

void Mixer::setOutputGain(double gain) {
    if (std::isfinite(gain)) outputGain_ = std::clamp(gain, 0.0, 1.0);
}

double Mixer::meanSquare(std::span<const int16_t> samples) {
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
}

float Mixer::db(double meanSquare) {
    if (meanSquare <= 0) return -99.0f;
    const double rms = std::sqrt(meanSquare) / 32768.0;
    return static_cast<float>(std::max(-99.0, 20.0 * std::log10(rms)));
}

void Mixer::applyGain(std::span<int16_t> samples, double gain) {
    if (gain == 1.0) return;
    for (auto& s : samples) {
        // Rounded, then clamped to the 16-bit range: with the boost's ×10, a sample of 20000 would
        // be 200000 and is held at 32767 rather than wrapping.
        const double v = std::round(s * gain);
        s = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

void Mixer::applyInputGain(std::span<int16_t> mic) const {
    applyGain(mic, inputGain_ * (micBoost_ ? 10.0 : 1.0));
}

bool Mixer::silent(std::span<const int16_t> mic) {
    inputSquare_ = meanSquare(mic);
    // A threshold of 0 or more holds back every tick; -99 or less holds back none. With -40, a
    // tick whose RMS is 100 lies at 20·log10(100/32768) ≈ -50.3 dB and is held back.
    return silenceThreshold_ >= 0.0f ||
           (silenceThreshold_ > -99.0f && db(inputSquare_) < silenceThreshold_);
}

void Mixer::mixSpeaker(std::span<int16_t> speaker) {
    // Zeroed before the gain and the sounds, so a muted call still carries the sounds.
    if (callsMuted_) std::fill(speaker.begin(), speaker.end(), 0);
    applyGain(speaker, outputGain_);
    for (auto& s : sounds_) {
        for (size_t i = 0; i < speaker.size(); ++i) {
            // The end is noticed only at the next sample. A sound that ends exactly at a tick's
            // end therefore counts its play at the start of the next tick and adds nothing to it.
            if (s.pos >= s.samples.size()) {
                s.pos = 0;
                ++s.played;
                // A repeat of 0 plays once, like 1; -1 never stops.
                if (s.repeat >= 0 && s.played >= std::max(1, s.repeat)) break;
            }
            const int v = speaker[i] + s.samples[s.pos++];
            speaker[i] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
    }
    // The same test as the break, so a sound is dropped only once it has played its count.
    std::erase_if(
        sounds_, [](const Sound& s) { return s.repeat >= 0 && s.played >= std::max(1, s.repeat); });
    outputSquare_ = meanSquare(speaker);
}

int Mixer::playSound(std::span<const int16_t> samples, int repeat, bool ring) {
    if (samples.empty()) return -1;
    const int id = nextSoundId_++;
    sounds_.push_back(Sound{samples, repeat, id, ring});
    return id;
}

int Mixer::stopSound(int id) {
    const auto before = sounds_.size();
    std::erase_if(sounds_, [id](const Sound& s) { return s.id == id; });
    return sounds_.size() < before ? 0 : -1;
}

}  // namespace vocari::media

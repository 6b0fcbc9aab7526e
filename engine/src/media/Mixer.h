#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocari::media {

// The sound of one 20 ms tick without devices, calls or sockets: the gains, the
// microphone's silence gate, the sounds played over the call and the levels shown to
// the user. One owner: the engine, under its lock.
class Mixer {
  public:
    // Gains are kept within 0..1; a value that is not a number leaves the gain as it was.
    void setInputGain(double gain);
    void setOutputGain(double gain);
    double inputGain() const { return inputGain_; }
    double outputGain() const { return outputGain_; }
    // Ten times the input gain, for a quiet microphone.
    void setMicBoost(bool enable) { micBoost_ = enable; }
    bool micBoost() const { return micBoost_; }
    // In dB below full scale: quieter input is not sent. -99 sends everything, 0 or
    // more sends nothing.
    void setSilenceThreshold(float threshold) { silenceThreshold_ = threshold; }
    // The calls are not heard (sounds still are).
    void setCallsMuted(bool muted) { callsMuted_ = muted; }

    // The microphone, before the filters.
    void applyInputGain(std::span<int16_t> mic) const;
    // The microphone, after the filters: measures it; true when it is silence to hold back.
    bool silent(std::span<const int16_t> mic);
    // The speaker: the calls' sound at the output gain, then the sounds on top.
    void mixSpeaker(std::span<int16_t> speaker);

    // Plays `samples` (owned by the caller until the sound ends or is stopped) over
    // the calls `repeat` times (-1: until stopped); its id, or -1 for no samples.
    int playSound(std::span<const int16_t> samples, int repeat, bool ring);
    // 0 when a sound with that id was playing, else -1.
    int stopSound(int id);
    bool playingSounds() const { return !sounds_.empty(); }
    void clearSounds() { sounds_.clear(); }

    // The last levels measured, in dB below full scale (-99 for silence). Worked out
    // when asked (a few times a second), not at every tick.
    float inputDb() const { return db(inputSquare_); }
    float outputDb() const { return db(outputSquare_); }

    static float levelDb(std::span<const int16_t> samples) { return db(meanSquare(samples)); }
    static void applyGain(std::span<int16_t> samples, double gain);

  private:
    struct Sound {
        std::span<const int16_t> samples;
        int repeat;
        int id;
        bool ring;
        size_t pos = 0;
        int played = 0;
    };

    double inputGain_ = 1.0;
    double outputGain_ = 1.0;
    bool micBoost_ = false;
    float silenceThreshold_ = -99.0f;
    bool callsMuted_ = false;
    std::vector<Sound> sounds_;
    int nextSoundId_ = 1;
    static double meanSquare(std::span<const int16_t> samples);
    static float db(double meanSquare);

    double inputSquare_ = 0;  // the last tick's mean square sample
    double outputSquare_ = 0;
};

}  // namespace vocari::media

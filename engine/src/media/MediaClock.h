#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "audio/AudioBackend.h"
#include "dsp/FilterChain.h"

namespace vocari::media {

// The 20 ms clock of the engine's sound and what it drives: when the next tick is due,
// the audio device, the microphone's filters, and the microphone samples gathered until
// a whole frame of the call's codec can go. Which call talks and is heard is the
// engine's to say. One owner: the engine, under its lock.
class MediaClock {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kTick{20};
    static constexpr size_t kTickSamples = 160;

    // The device, made by the engine at start and dropped at shutdown.
    void setDevice(std::unique_ptr<audio::AudioBackend> device);
    audio::AudioBackend* device() const { return device_.get(); }
    // The files a file device reads and writes, kept for the next one made too.
    void setFiles(FILE* input, FILE* output);
    FILE* inputFile() const { return inputFile_; }
    FILE* outputFile() const { return outputFile_; }

    // The clock: a tick is due at nextTick(); without sound to carry, restart() keeps
    // it at `now` so the first tick comes at once when talking begins.
    bool due(Clock::time_point now) const { return now >= nextTick_; }
    Clock::time_point nextTick() const { return nextTick_; }
    void restart(Clock::time_point now) { nextTick_ = now; }
    // Moves to the next tick, or after a stall of more than 100 ms skips ahead (on the
    // same 20 ms grid) rather than sending a burst of frames. The ticks counted so far, this one
    // included.
    long advance(Clock::time_point now);
    // The ticks the last advance() skipped: the playout those ticks owed is still due,
    // or every buffer falls behind the wall clock by the stall.
    int skipped() const { return skipped_; }
    // The ticks run so far: the engine's own clock, for callers that wait on it.
    long ticks() const { return ticks_; }

    // Tells the device when sound starts or stops flowing (not at every tick).
    void setActive(bool active);
    // While sound flows: lets the device replace a vanished one; where sound goes now.
    audio::AudioBackend::Route maintainDevice(Clock::time_point now) {
        return device_->maintain(now);
    }

    // The microphone's filters (FilterChain's bits); they take effect with the next tick.
    void setFilters(int mask) { filters_.setFilters(mask); }
    int filters() const { return filters_.filters(); }
    // The outgoing frame is at least this long, in whole ticks (1 to 6).
    void setMinFrameSamples(int samples);
    size_t frameSamples() const { return frameSamples_; }

    // One tick of the microphone, unfiltered.
    void capture(std::span<int16_t> mic) { device_->capture(mic); }
    void filter(std::span<int16_t> mic) { filters_.process(mic); }
    // Adds one tick of filtered microphone; once a frame has gathered (the frame length
    // rounded up to a whole number of the codec's `unit`), hands it to `send` and
    // drops it.
    void gather(std::span<const int16_t> mic, size_t unit,
                const std::function<void(std::span<const int16_t>)>& send);
    // Another call talks now, or none: what was gathered is not its voice.
    void dropPending() { pending_.clear(); }
    // One tick of the speaker: to the device, and to the echo canceller as the echo.
    void play(std::span<const int16_t> speaker);

    // Forgets the device and what was gathered (shutdown).
    void stop();

  private:
    std::unique_ptr<audio::AudioBackend> device_;
    bool active_ = false;  // whether the device was told that sound flows
    FILE* inputFile_ = nullptr;
    FILE* outputFile_ = nullptr;
    Clock::time_point nextTick_{};
    long ticks_ = 0;
    int skipped_ = 0;
    size_t frameSamples_ = kTickSamples;
    dsp::FilterChain filters_;
    std::vector<int16_t> pending_;
};

}  // namespace vocari::media

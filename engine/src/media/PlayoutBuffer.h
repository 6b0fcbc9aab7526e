#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocari::media {

// Places received audio on a timeline by its timestamp and plays it out at a fixed
// delay, so late, reordered or missing frames become silence at the right place
// instead of shifting everything after them. 8 kHz; one owner thread.
class PlayoutBuffer {
  public:
    struct Stats {
        int packets = 0;  // frames received
        int lost = 0;     // frames that never came although later ones did
        int late = 0;     // frames that came after their play time
        int outOfOrder = 0;
        int jitterMs = 0;  // interarrival jitter estimate
        int delayMs = 0;   // the play-out delay
    };

    explicit PlayoutBuffer(int delayMs = 60);

    // `timestampMs` is the sender's (extended) timestamp; `arrivalMs` our clock. A frame
    // too late to play makes the delay 20 ms longer (up to 200 ms).
    void insert(uint32_t timestampMs, std::span<const int16_t> samples, int64_t arrivalMs);
    // Fills `out` with the next stretch of audio (zeros where nothing came). Returns
    // false when nothing is buffered and nothing has played yet.
    bool pop(std::span<int16_t> out);
    const Stats& stats() const { return stats_; }
    void reset();

  private:
    static constexpr int64_t kCapacity = 8000 * 2;  // two seconds of samples
    static constexpr int kMaxDelaySamples = 8 * 200;

    int delaySamples_;
    bool started_ = false;
    int64_t playPos_ = 0;      // sample index of the next sample to play
    int64_t highWater_ = 0;    // one past the last sample written
    int64_t streamStart_ = 0;  // where the current stream's first frame sits
    int64_t quietUntil_ = 0;   // silence inserted to grow the delay is no loss
    int64_t lastTimestamp_ = -1;
    int64_t lastTransit_ = 0;
    double jitter_ = 0;
    std::vector<int16_t> samples_;
    std::vector<uint8_t> filled_;
    Stats stats_;
};

}  // namespace vocari::media

#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct JitterBuffer_;

namespace vocari::media {
class VoiceCodec;
}

namespace vocari::dsp {

// Received voice packets wait here, still coded, until their play time. The delay
// follows the measured arrival jitter (it grows when packets come late and shrinks
// again when they stop), and a packet that never came is concealed by the codec.
// 8 kHz, played in 20 ms steps; packets may hold any number of samples (iLBC's 30 ms
// ones leave part of a packet waiting for the next step). One owner thread (the engine's network
// thread).
class JitterBuffer {
  public:
    struct Stats {
        int packets = 0;     // packets received
        int lost = 0;        // 20 ms frames missing from the sender's stamps
        int late = 0;        // packets that came after their play time
        int outOfOrder = 0;  // packets older than one already received
        int jitterMs = 0;    // interarrival jitter estimate
        int delayMs = 0;     // audio waiting to be played
    };

    JitterBuffer();
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // `timestampMs` is the sender's (extended) stamp, `arrivalMs` our clock. A payload
    // whose length `format` cannot explain is dropped.
    void insert(uint32_t timestampMs, uint32_t format, std::span<const uint8_t> payload,
                int64_t arrivalMs);
    // The next 20 ms (`out` holds 160 samples), decoded or concealed by `codec`.
    // False, with silence, until the first packet has played.
    bool pop(std::span<int16_t> out, media::VoiceCodec& codec);
    const Stats& stats() const { return stats_; }
    void reset();

  private:
    void concealExactly();
    // `at` (in samples) moved onto the grid of the stream's earlier packets.
    int64_t onGrid(int64_t at, int64_t span);

    JitterBuffer_* buffer_;
    bool started_ = false;
    int64_t newestEnd_ = -1;  // in samples: one past the newest packet received
    int64_t gridAt_ = -1;     // in samples: a point of the grid the stream's packets lie on
    int64_t gridSpan_ = 0;
    int64_t shift_ = 0;        // in samples: how far the stream plays after its stamps
    int64_t newestRaw_ = -1;   // in samples: the newest stamp received, as sent
    int64_t newestSlot_ = -1;  // in samples: where that packet was put
    int64_t lastTransit_ = 0;
    int64_t expectedFrames_ = 0;  // in samples
    int64_t receivedFrames_ = 0;  // in samples
    double jitter_ = 0;
    int64_t firstAt_ = -1;          // in samples: where the stream's first packet starts
    int64_t longest_ = 0;           // the longest packet seen, in samples
    std::vector<int16_t> pending_;  // decoded audio of a packet longer than 20 ms
    std::vector<int16_t> decoded_;
    std::vector<uint8_t> packet_;
    Stats stats_;
};

}  // namespace vocari::dsp

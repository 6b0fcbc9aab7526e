#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

namespace vocari::dsp {

// What the microphone's audio goes through before it is coded: echo cancellation
// against what the speaker played, residual echo suppression, noise reduction and
// automatic gain control, each switched by the engine's filter bits (1 noise, 2 gain,
// 4 echo, 8 echo with residual suppression). 8 kHz in 20 ms frames. All states are made
// up front, so switching a filter during a call allocates nothing. One owner thread
// (the engine's media clock, under the engine's lock).
class FilterChain {
  public:
    static constexpr int kDenoise = 1;
    static constexpr int kAgc = 2;
    static constexpr int kEcho = 4;
    static constexpr int kEchoSuppress = 8;
    static constexpr size_t kFrame = 160;

    FilterChain();
    ~FilterChain();
    FilterChain(const FilterChain&) = delete;
    FilterChain& operator=(const FilterChain&) = delete;

    // Takes effect with the next frame.
    void setFilters(int mask);
    int filters() const { return mask_; }
    // The frame the speaker just played: the echo the next microphone frames carry.
    void played(std::span<const int16_t> frame);
    // Filters one 20 ms microphone frame in place.
    void process(std::span<int16_t> frame);
    // Forgets the echo path and the noise estimate (a new call, another device).
    void reset();

  private:
    void configure();

    SpeexEchoState_* echo_;
    SpeexPreprocessState_* pre_;
    int mask_ = 0;
    bool configured_ = false;
    std::vector<int16_t> reference_;  // the last frame played
    std::vector<int16_t> cleaned_;
};

}  // namespace vocari::dsp

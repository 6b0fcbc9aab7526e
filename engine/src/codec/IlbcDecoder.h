#pragma once

#include <cstdint>

#include "codec/IlbcDsp.h"

namespace vocari::codec::ilbc {

// One direction's decoder for one frame length. With the enhancer on, the output runs
// 40 (20 ms) or 80 (30 ms) samples behind the plain decoder's.
class Decoder {
  public:
    Decoder(const ModeInfo& mode, bool enhance);

    const ModeInfo& mode() const { return mode_; }
    // One frame of mode().bytes; an unusable frame is concealed.
    void decode(const uint8_t* frame, int16_t* out);
    // One frame for a frame that never came.
    void conceal(int16_t* out);

  private:
    void finish(float* residual, const float* lpc, bool concealed, int16_t* out);
    void concealedExcitation(float* out, int n);
    int enhance(const float* residual, float* out);
    void enhanceBlock(int centre, float* out) const;
    float periodAt(float position) const;
    static int pitchLag(const float* x, int available, int length);

    const ModeInfo& mode_;
    bool enhance_;
    float lsfPrevious_[kOrder];
    float synthMemory_[kOrder] = {};
    Biquad highPass_;
    float lpcPrevious_[kMaxSub * (kOrder + 1)];

    // Concealment: the last frame's excitation and filter, and how it repeats.
    float history_[kMaxBlock] = {};
    float lastLpc_[kOrder + 1] = {};
    int lag_ = 40;
    float voicing_ = 0;
    int lostInRow_ = 0;
    int repeatPos_ = 0;
    float gain_ = 1.0f;
    float lastPeak_ = 0;  // of the last frame decoded from real bits
    uint32_t seed_ = 777;

    // Enhancer: eight 80-sample blocks of excitation and each block's pitch period.
    float enhBuffer_[kEnhBuffer] = {};
    float enhPeriod_[kEnhBlocks];
};

}  // namespace vocari::codec::ilbc

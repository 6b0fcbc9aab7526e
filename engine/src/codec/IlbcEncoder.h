/*
 * Declares the iLBC encoder for one frame length: encode turns mode().blockLength 16-bit samples
 * into mode().bytes of payload. The private analysis, LSF quantisation, start-state and codebook
 * search steps all share the filter, sample history and previous-LSF members, which persist from
 * one frame to the next.
 */
#pragma once

#include <cstdint>

#include "codec/IlbcDsp.h"

namespace vocari::codec::ilbc {

// One direction's encoder for one frame length.
class Encoder {
  public:
    explicit Encoder(const ModeInfo& mode);

    const ModeInfo& mode() const { return mode_; }
    // mode().blockLength samples in, mode().bytes out.
    void encode(const int16_t* in, uint8_t* out);

  private:
    // This is the only private step that is not const, so it is the only one of them that can
    // change the encoder's stored state.
    void analyse(const float* block, float* lsf);
    void quantizeLsf(const float* lsf, int* indices, float* quantized) const;
    int chooseStart(const float* residual) const;
    void searchState(const float* residual, const float* synth, const float* weight, FrameParams& p,
                     float* decoded) const;
    void searchTarget(const float* mem, int lMem, const float* target, int len, int slot,
                      const float* weight, int* index, int* gain) const;

    // Held by reference, so the ModeInfo passed in (such as kMode20 or kMode30) must outlive the
    // encoder.
    const ModeInfo& mode_;
    int lookback_;
    Biquad highPass_;
    float history_[60 + kMaxBlock] = {};  // look-back plus the current block
    float lsfPrevious_[kOrder];
    float lsfQuantizedPrevious_[kOrder];
    float analysisMemory_[kOrder] = {};
    float hanning_[kMaxBlock];
    float asymmetric_[kMaxBlock];
    float lagWindow_[kOrder + 1];
};

}  // namespace vocari::codec::ilbc

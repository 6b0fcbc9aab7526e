#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/Coder.h"

struct gsm_state;

namespace vocari::codec {

// GSM 06.10 full rate: 160 samples (20 ms) to 33 bytes. The encoder and the decoder
// keep their own state, so one object serves one call's two directions. One owner
// thread.
class Gsm final : public Coder {
  public:
    static constexpr size_t kFrameSamples = 160;
    static constexpr size_t kFrameBytes = 33;

    Gsm();
    ~Gsm() override;
    Gsm(const Gsm&) = delete;
    Gsm& operator=(const Gsm&) = delete;

    // Whole 20 ms frames only; a trailing partial frame is ignored.
    void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override;
    // A payload of whole 33-byte frames; false (and `out` empty) otherwise.
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override;
    // How many samples `payload` holds; 0 when it is not whole frames.
    static size_t samplesIn(std::span<const uint8_t> payload) {
        return payload.size() % kFrameBytes == 0 ? payload.size() / kFrameBytes * kFrameSamples : 0;
    }

  private:
    gsm_state* encoder_;
    gsm_state* decoder_;
    uint32_t dither_ = 1;
};

}  // namespace vocari::codec

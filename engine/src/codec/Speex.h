#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <speex/speex_bits.h>

#include "codec/Coder.h"

namespace vocari::codec {

// Speex narrowband: 160 samples (20 ms) per frame, several frames per payload.
// Encoder and decoder states of one call; one owner thread.
class Speex final : public Coder {
  public:
    static constexpr size_t kFrameSamples = 160;

    // What the user can tune; a negative value (or 0 for abr) keeps the library's choice.
    using Settings = SpeexSettings;

    Speex();
    ~Speex() override;
    Speex(const Speex&) = delete;
    Speex& operator=(const Speex&) = delete;

    // Applies at once to the running encoder and decoder.
    void configure(const Settings& settings) override;
    // Whole 20 ms frames only; a trailing partial frame is ignored.
    void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override;
    // Every frame of the payload; false (and `out` empty) for a payload with none.
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override;
    // 20 ms of audio for a frame that never came, continuing the decoder's signal.
    bool conceal(std::span<int16_t> out) override;
    // How many samples `payload` holds, read from its frame headers without decoding.
    static size_t samplesIn(std::span<const uint8_t> payload);

  private:
    void* encoder_;
    void* decoder_;
    SpeexBits bits_;
};

}  // namespace vocari::codec

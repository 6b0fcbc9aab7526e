#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/Coder.h"

namespace vocari::codec {

namespace ilbc {
class Encoder;
class Decoder;
}  // namespace ilbc

// iLBC: 30 ms frames (240 samples, 50 bytes), the length IAX2 peers send, or 20 ms
// frames (160 samples, 38 bytes). The encoder codes one length; the decoder takes
// either, following what arrives. Encoder and decoder states of one call; one owner
// thread.
class Ilbc final : public Coder {
  public:
    static constexpr size_t kFrameSamples = 240;
    static constexpr size_t kFrameBytes = 50;
    static constexpr size_t kShortFrameSamples = 160;
    static constexpr size_t kShortFrameBytes = 38;

    // `frameMs` (20 or 30) is the encoder's frame length. The enhancer makes voiced
    // speech cleaner and delays the output by 5 or 10 ms.
    explicit Ilbc(int frameMs = 30, bool enhance = true);
    ~Ilbc() override;
    Ilbc(const Ilbc&) = delete;
    Ilbc& operator=(const Ilbc&) = delete;

    // Whole frames only; a trailing partial frame is ignored.
    void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override;
    // A payload of whole frames of one length; false (and `out` empty) otherwise.
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override;
    // Audio for frames that never came, continuing the decoder's signal.
    bool conceal(std::span<int16_t> out) override;
    // How many samples `payload` holds; 0 when it is not whole frames.
    static size_t samplesIn(std::span<const uint8_t> payload);

  private:
    ilbc::Decoder& decoderFor(size_t frameBytes);

    bool enhance_;
    std::unique_ptr<ilbc::Encoder> encoder_;
    std::unique_ptr<ilbc::Decoder> decoder_;
    std::vector<int16_t> concealed_;  // concealment made but not yet handed out
};

}  // namespace vocari::codec

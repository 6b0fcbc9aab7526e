#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/Coder.h"
#include "media/Codecs.h"

namespace vocari::media {

// One call's voice coding in both directions. GSM and Speex keep state from frame to
// frame, so each call owns one of these; the states are made on first use. One
// owner thread (the engine's network thread, or the call's test).
class VoiceCodec {
  public:
    VoiceCodec();
    ~VoiceCodec();
    VoiceCodec(const VoiceCodec&) = delete;
    VoiceCodec& operator=(const VoiceCodec&) = delete;

    void setSpeexSettings(const codec::SpeexSettings& settings);
    // Samples `format` codes at a time: 20 ms, or 30 ms for iLBC.
    static size_t frameSamples(uint32_t format);
    // Encodes whole frames of `format`; false for a format the engine cannot code.
    bool encode(uint32_t format, std::span<const int16_t> samples, std::vector<uint8_t>& out);
    // Decodes a payload; false (and `out` empty) when the format is unknown or the
    // payload is not one of that format.
    bool decode(uint32_t format, std::span<const uint8_t> payload, std::vector<int16_t>& out);
    // Fills `out` for audio that never came: the codec's own concealment where it has
    // one (Speex, iLBC), else the last frame repeated more quietly each time, then silence.
    void conceal(std::span<int16_t> out);
    // The samples a payload holds without decoding it; 0 when that cannot be told.
    static size_t samplesIn(uint32_t format, std::span<const uint8_t> payload);

  private:
    // The coder of `format`, made on first use; null for a format the engine cannot code.
    codec::Coder* coder(uint32_t format);

    std::array<std::unique_ptr<codec::Coder>, kCodecs.size()> coders_;  // by table row
    codec::SpeexSettings speexSettings_;
    uint32_t lastDecoded_ = 0;        // format of the last decoded payload
    std::vector<int16_t> lastFrame_;  // its last 20 ms, for repeating
    int concealed_ = 0;               // frames concealed since the last real one
};

}  // namespace vocari::media

#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocari::codec {

// What the user can tune in Speex; a negative value (or 0 for abr) keeps the
// library's choice. The other codecs have nothing to tune and ignore it.
struct SpeexSettings {
    bool enhance = true;  // perceptual enhancement in the decoder
    float quality = -1;   // 0-10
    int bitrate = -1;     // bit/s
    bool vbr = false;
    int abr = 0;          // average bit/s, 0 off
    int complexity = -1;  // 1-10
};

// One call's coder of one format, both directions. One owner thread.
class Coder {
  public:
    virtual ~Coder() = default;
    // Whole frames only; a trailing partial frame is ignored.
    virtual void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) = 0;
    // False (and `out` empty) for a payload that is not one of this format.
    virtual bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) = 0;
    // Audio for frames that never came, from the codec's own model of the signal;
    // false for a codec without one (the caller repeats what it last heard).
    virtual bool conceal(std::span<int16_t> /*out*/) { return false; }
    // Applies at once, to the running encoder and decoder too.
    virtual void configure(const SpeexSettings& /*settings*/) {}
};

}  // namespace vocari::codec

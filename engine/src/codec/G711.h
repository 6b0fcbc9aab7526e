#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/Coder.h"

// G.711 companding, one byte per 16-bit sample.
namespace vocari::codec {

uint8_t alawEncode(int16_t sample);
int16_t alawDecode(uint8_t code);
uint8_t ulawEncode(int16_t sample);
int16_t ulawDecode(uint8_t code);

// `out` must be at least as long as `in`.
void alawEncode(std::span<const int16_t> in, std::span<uint8_t> out);
void alawDecode(std::span<const uint8_t> in, std::span<int16_t> out);
void ulawEncode(std::span<const int16_t> in, std::span<uint8_t> out);
void ulawDecode(std::span<const uint8_t> in, std::span<int16_t> out);

// The two laws as coders: no state, any number of samples.
class Alaw final : public Coder {
  public:
    void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override;
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override;
    static size_t samplesIn(std::span<const uint8_t> payload) { return payload.size(); }
};

class Ulaw final : public Coder {
  public:
    void encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) override;
    bool decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) override;
    static size_t samplesIn(std::span<const uint8_t> payload) { return payload.size(); }
};

}  // namespace vocari::codec

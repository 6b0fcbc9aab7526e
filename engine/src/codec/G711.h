#pragma once

#include <cstdint>
#include <span>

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

}  // namespace vocari::codec

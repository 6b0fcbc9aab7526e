#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vocari::media {

// The formats the engine can code today: G.711 A-law and mu-law.
inline constexpr uint32_t kSupportedFormats = 8 | 4;

bool isSupported(uint32_t format);
// Encodes/decodes `format`; returns false for a format the engine cannot code.
bool encode(uint32_t format, std::span<const int16_t> samples, std::vector<uint8_t>& out);
bool decode(uint32_t format, std::span<const uint8_t> payload, std::vector<int16_t>& out);

}  // namespace vocari::media

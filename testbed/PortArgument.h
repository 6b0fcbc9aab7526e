#pragma once

#include <cstdint>
#include <cstdlib>

namespace testbed {

// A port given on a command line: a whole number from 0 (any free one) to 65535.
inline bool parsePort(const char* text, uint16_t& port) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (!text[0] || *end || value < 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace testbed

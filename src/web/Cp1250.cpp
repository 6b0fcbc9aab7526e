/*
 * Converts between UTF-8 and code page 1250 through one 128-entry table for the upper half; bytes
 * below 0x80 pass unchanged both ways. Encoding decodes each UTF-8 sequence, turns broken,
 * overlong and surrogate forms into "?", and then searches the table for the character. Decoding
 * looks up each upper byte directly and writes the result as UTF-8.
 */
#include "web/Cp1250.h"

#include <array>
#include <cstdint>

namespace vocari {
namespace {

// The characters of bytes 0x80 to 0xFF; 0 where the code page has none.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x20AC, 0,      0x201A, 0,      0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0,      0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0,      0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// A linear search: the byte is 0x80 plus the index where the character is found. Holes are skipped
// so nothing maps to them, and a character missing from the table, including every one above
// U+FFFF, gives "?".
char toByte(char32_t c) {
    if (c < 0x80) return static_cast<char>(c);
    for (size_t i = 0; i < kUpperHalf.size(); ++i) {
        if (kUpperHalf[i] != 0 && kUpperHalf[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Writes at most three bytes, which covers the table's char16_t values and U+FFFD (EF BF BD).
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf8ToCp1250(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        size_t length = 0;
        char32_t c = 0;
        // Leads 0x80 to 0xC1 (stray continuations and overlong two-byte forms) and 0xF5 to 0xFF
        // leave length at 0, so they count as invalid.
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        }
        // A sequence cut off by the end of the input is invalid too: a lone C4 at the end gives
        // "?".
        bool valid = length > 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) {
                valid = false;
            } else {
                // For C4 85, the lead leaves 0x04, then (0x04 << 6) | 0x05 = 0x105.
                c = (c << 6) | (next & 0x3F);
            }
        }
        // Overlong forms and surrogates are as broken as a missing continuation byte.
        if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                      (length == 4 && (c < 0x10000 || c > 0x10FFFF)))) {
            valid = false;
        }
        if (!valid) {
            out += '?';
            // For C4 41, the second byte is no continuation byte, so "?" is written, i moves to
            // 41, and that byte is later copied as "A", giving "?A".
            ++i;
            // Skip the continuation bytes of the broken sequence so it gives one "?".
            while (i < utf8.size() && (static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80) ++i;
            continue;
        }
        out += toByte(c);
        i += length;
    }
    return out;
}

std::string cp1250ToUtf8(std::string_view cp1250) {
    std::string out;
    // Each upper byte grows to two or three UTF-8 bytes, so twice the input size is only an
    // estimate.
    out.reserve(cp1250.size() * 2);
    for (const char byte : cp1250) {
        const auto b = static_cast<uint8_t>(byte);
        if (b < 0x80) {
            out += byte;
        } else {
            const char16_t c = kUpperHalf[b - 0x80];
            appendUtf8(out, c != 0 ? c : 0xFFFD);
        }
    }
    return out;
}

}  // namespace vocari

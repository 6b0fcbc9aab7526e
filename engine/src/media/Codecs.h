#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "wire/Iax2.h"

namespace vocari::codec {
class Coder;
class Alaw;
class Ulaw;
class Gsm;
class Speex;
class Ilbc;
}  // namespace vocari::codec

namespace vocari::media {

// A codec's coder, and the samples a payload of it holds read without decoding (0 when
// that cannot be told). Instantiated in Codecs.cpp for each codec of the table.
template <class C>
std::unique_ptr<codec::Coder> makeCoder();
template <class C>
size_t samplesIn(std::span<const uint8_t> payload);

struct CodecInfo {
    uint32_t format;        // the IAX2 format bit
    std::string_view name;  // as the user settings and the logs spell it
    int frameMs;            // the length of one coded frame
    size_t frameSamples;    // the samples of one frame, at 8 kHz
    std::unique_ptr<codec::Coder> (*make)();
    size_t (*samplesIn)(std::span<const uint8_t> payload);
};

// Every format the engine can code, in the order a server that is offered several
// picks one. A new codec is a row here and its own files.
inline constexpr std::array kCodecs{
    CodecInfo{iax::format::Alaw, "alaw", 20, 160, &makeCoder<codec::Alaw>, &samplesIn<codec::Alaw>},
    CodecInfo{iax::format::Ulaw, "ulaw", 20, 160, &makeCoder<codec::Ulaw>, &samplesIn<codec::Ulaw>},
    CodecInfo{iax::format::Gsm, "gsm", 20, 160, &makeCoder<codec::Gsm>, &samplesIn<codec::Gsm>},
    CodecInfo{iax::format::Speex, "speex", 20, 160, &makeCoder<codec::Speex>,
              &samplesIn<codec::Speex>},
    CodecInfo{iax::format::Ilbc, "ilbc", 30, 240, &makeCoder<codec::Ilbc>, &samplesIn<codec::Ilbc>},
};

// The row of `format`, null for a format the engine cannot code.
constexpr const CodecInfo* codecOf(uint32_t format) {
    for (const auto& c : kCodecs)
        if (c.format == format) return &c;
    return nullptr;
}

constexpr const CodecInfo* codecNamed(std::string_view name) {
    for (const auto& c : kCodecs)
        if (c.name == name) return &c;
    return nullptr;
}

constexpr uint32_t supportedFormats() {
    uint32_t bits = 0;
    for (const auto& c : kCodecs) bits |= c.format;
    return bits;
}

inline constexpr uint32_t kSupportedFormats = supportedFormats();

constexpr bool isSupported(uint32_t format) { return codecOf(format) != nullptr; }

}  // namespace vocari::media

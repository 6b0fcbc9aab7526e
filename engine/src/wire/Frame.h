#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/Iax2.h"

namespace vocari::iax {

using Bytes = std::vector<uint8_t>;

// A full frame: everything that is sequenced and acknowledged, and the voice frames
// that carry a new format or a new upper half of the timestamp.
struct FullFrame {
    uint16_t sourceCall = 0;       // 15 bits
    uint16_t destinationCall = 0;  // 15 bits
    bool retransmission = false;
    uint32_t timestamp = 0;  // ms since the call began
    uint8_t outSeq = 0;
    uint8_t inSeq = 0;
    FrameType type = FrameType::Null;
    uint64_t subclass = 0;  // decoded: a format bit for voice, the command for IAX
    Bytes payload;          // information elements for IAX frames, else the media
};

// Voice between full voice frames: the lower 16 bits of the timestamp only.
struct MiniFrame {
    uint16_t sourceCall = 0;
    uint16_t timestamp = 0;
    Bytes payload;
};

// A datagram as received: exactly one of the two, or neither when it is malformed.
struct Datagram {
    std::optional<FullFrame> full;
    std::optional<MiniFrame> mini;
};

// Never throws; anything that is not a well-formed frame parses as an empty Datagram.
Datagram parseDatagram(std::span<const uint8_t> data);

// The one-byte subclass field: values below 0x80 as they are, powers of two from
// 0x80 up as 0x80 | log2, and kSubclassNone as 0xff. Every field decodes to something
// (a frame is sequenced whether or not we understand it); encoding returns nullopt for
// a value that has no spelling.
std::optional<uint8_t> encodeSubclass(uint64_t value);
uint64_t decodeSubclass(uint8_t field);

// Returns an empty vector when the frame cannot be encoded (subclass, call number or
// size out of range).
Bytes buildFull(const FullFrame& frame);
Bytes buildMini(const MiniFrame& frame);
// The same into `out`, whose buffer is kept: the voice of every tick goes this way
// without allocating. False, with `out` empty, where buildMini gives nothing.
bool buildMini(uint16_t sourceCall, uint16_t timestamp, std::span<const uint8_t> payload,
               Bytes& out);

}  // namespace vocari::iax

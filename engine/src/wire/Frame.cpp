/*
 * Encodes and decodes IAX2 full and mini frame headers in big-endian order. parseDatagram tells
 * the two kinds apart by the top bit of the first word and fills one alternative, leaving both
 * empty on malformed input. The builders give an empty result or false rather than a frame whose
 * fields do not fit.
 */
#include "wire/Frame.h"

namespace vocari::iax {

namespace {

uint16_t read16(std::span<const uint8_t> d, size_t at) {
    return static_cast<uint16_t>((d[at] << 8) | d[at + 1]);
}

uint32_t read32(std::span<const uint8_t> d, size_t at) {
    return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
           uint32_t{d[at + 3]};
}

void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v >> 16));
    put16(out, static_cast<uint16_t>(v));
}

}  // namespace

// Values under 0x80 go as they are; a larger one must be a power of two and is sent as 0x80 plus
// its exponent, e.g. 0x400 becomes 0x8a. Any other value gives nullopt.
std::optional<uint8_t> encodeSubclass(uint64_t value) {
    if (value < 0x80) return static_cast<uint8_t>(value);
    if (value == kSubclassNone) return uint8_t{0xff};
    if ((value & (value - 1)) != 0) return std::nullopt;
    uint8_t log = 0;
    while ((uint64_t{1} << log) != value) ++log;
    return static_cast<uint8_t>(0x80 | log);
}

uint64_t decodeSubclass(uint8_t field) {
    if ((field & 0x80) == 0) return field;
    if (field == 0xff) return kSubclassNone;
    // The shift has six bits; a set seventh bit is a longer spelling of the same value.
    return uint64_t{1} << (field & 0x3f);
}

Datagram parseDatagram(std::span<const uint8_t> data) {
    Datagram result;
    // The size check comes before any field is read, so the reads at offsets 0 and 2 stay in
    // bounds.
    if (data.size() < kMiniHeaderSize || data.size() > kMaxDatagram) return result;
    const uint16_t first = read16(data, 0);
    if (first & 0x8000) {
        if (data.size() < kFullHeaderSize) return result;
        FullFrame f;
        f.sourceCall = first & 0x7fff;
        const uint16_t second = read16(data, 2);
        // The top bit of the second word flags a retransmission; the low 15 bits are the
        // destination call.
        f.retransmission = (second & 0x8000) != 0;
        f.destinationCall = second & 0x7fff;
        f.timestamp = read32(data, 4);
        f.outSeq = data[8];
        f.inSeq = data[9];
        f.type = static_cast<FrameType>(data[10]);
        f.subclass = decodeSubclass(data[11]);
        f.payload.assign(data.begin() + kFullHeaderSize, data.end());
        // A call number of 0 is never a valid source.
        if (f.sourceCall == 0) return result;
        result.full = std::move(f);
    } else {
        // Call number 0 marks meta frames (trunking, video), which this engine does not use.
        if (first == 0) return result;
        MiniFrame m;
        m.sourceCall = first;
        m.timestamp = read16(data, 2);
        m.payload.assign(data.begin() + kMiniHeaderSize, data.end());
        result.mini = std::move(m);
    }
    return result;
}

Bytes buildFull(const FullFrame& frame) {
    const auto subclass = encodeSubclass(frame.subclass);
    // Call numbers have 15 bits, the top bit being a flag. An unencodable subclass or an oversized
    // payload also gives an empty result, which Session::send takes as a frame that cannot go out.
    if (!subclass || frame.sourceCall == 0 || frame.sourceCall > 0x7fff ||
        frame.destinationCall > 0x7fff ||
        frame.payload.size() + kFullHeaderSize > static_cast<size_t>(kMaxDatagram)) {
        return {};
    }
    Bytes out;
    out.reserve(kFullHeaderSize + frame.payload.size());
    put16(out, static_cast<uint16_t>(0x8000 | frame.sourceCall));
    put16(out, static_cast<uint16_t>((frame.retransmission ? 0x8000 : 0) | frame.destinationCall));
    put32(out, frame.timestamp);
    out.push_back(frame.outSeq);
    out.push_back(frame.inSeq);
    out.push_back(static_cast<uint8_t>(frame.type));
    out.push_back(*subclass);
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

Bytes buildMini(const MiniFrame& frame) {
    Bytes out;
    buildMini(frame.sourceCall, frame.timestamp, frame.payload, out);
    return out;
}

bool buildMini(uint16_t sourceCall, uint16_t timestamp, std::span<const uint8_t> payload,
               Bytes& out) {
    // Cleared first, so a failure leaves the caller an empty buffer rather than an older frame.
    out.clear();
    if (sourceCall == 0 || sourceCall > 0x7fff ||
        payload.size() + kMiniHeaderSize > static_cast<size_t>(kMaxDatagram)) {
        return false;
    }
    out.reserve(kMiniHeaderSize + payload.size());
    // A source call within 15 bits keeps the top bit clear, which is how parseDatagram recognises
    // a mini frame.
    put16(out, sourceCall);
    put16(out, timestamp);
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

}  // namespace vocari::iax

/*
 * Converts 16-bit samples to and from one-byte A-law and mu-law codes. Encoding scales the sample
 * down, finds its segment in a table of segment end points, and packs segment and step under a
 * sign mask. Decoding indexes tables that a function-local static builds on first use. The span
 * functions loop these over buffers, and Alaw and Ulaw wrap them as stateless coders.
 */
#include "codec/G711.h"

#include <array>

namespace vocari::codec {

namespace {

// Segment end points of the 13-bit (A-law) and 14-bit (mu-law) magnitudes.
constexpr std::array<int, 8> kSegmentEnd = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
constexpr std::array<int, 8> kUlawSegmentEnd = {0x3F,  0x7F,  0xFF,  0x1FF,
                                                0x3FF, 0x7FF, 0xFFF, 0x1FFF};
constexpr int kUlawBias = 0x84 >> 2;
constexpr int kUlawClip = 8159;

// Gives the first segment whose end is at least value, or 8 past every end, which both encoders
// turn into their clip code.
int segmentOf(int value, const std::array<int, 8>& ends) {
    for (int i = 0; i < 8; ++i)
        if (value <= ends[i]) return i;
    return 8;
}

// Decoding is a table lookup: the tables are built once from the reference formulas.
struct Tables {
    std::array<int16_t, 256> alaw{};
    std::array<int16_t, 256> ulaw{};
    Tables() {
        for (int i = 0; i < 256; ++i) {
            int a = i ^ 0x55;
            int t = (a & 0x0f) << 4;
            const int seg = (a & 0x70) >> 4;
            // Segments 0 and 1 both step by 16 and each higher segment doubles the step through
            // the shift; the extra 8 sits halfway into a 16-wide step.
            if (seg == 0)
                t += 8;
            else if (seg == 1)
                t += 0x108;
            else
                t = (t + 0x108) << (seg - 1);
            alaw[i] = static_cast<int16_t>((a & 0x80) ? t : -t);

            int u = ~i & 0xff;
            int m = ((u & 0x0f) << 3) + 0x84;
            m <<= (u & 0x70) >> 4;
            ulaw[i] = static_cast<int16_t>((u & 0x80) ? (0x84 - m) : (m - 0x84));
        }
    }
};

const Tables& tables() {
    // Built on the first call; C++ runs this initialisation once even when several threads arrive
    // together.
    static const Tables t;
    return t;
}

}  // namespace

uint8_t alawEncode(int16_t sample) {
    // Keeps 13 bits; a negative value becomes -pcm - 1, so sample -8 (pcm -1) lands on magnitude 0
    // beside the positive 0.
    int pcm = sample >> 3;
    int mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    const int seg = segmentOf(pcm, kSegmentEnd);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int aval = seg << 4;
    // Example: sample 1000 gives pcm 125, segment 2 (125 <= 0x7F) and step (125 >> 2) & 15 = 15,
    // so aval is 47 before the mask.
    aval |= (seg < 2) ? ((pcm >> 1) & 0x0F) : ((pcm >> seg) & 0x0F);
    return static_cast<uint8_t>(aval ^ mask);
}

int16_t alawDecode(uint8_t code) { return tables().alaw[code]; }

uint8_t ulawEncode(int16_t sample) {
    int pcm = sample >> 2;
    int mask;
    if (pcm < 0) {
        pcm = -pcm;
        mask = 0x7F;
    } else {
        mask = 0xFF;
    }
    // A clipped 8159 plus the bias 33 makes 8192, past 0x1FFF, so the largest magnitudes always
    // take the clip code.
    if (pcm > kUlawClip) pcm = kUlawClip;
    pcm += kUlawBias;
    const int seg = segmentOf(pcm, kUlawSegmentEnd);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    const int uval = (seg << 4) | ((pcm >> (seg + 1)) & 0x0F);
    return static_cast<uint8_t>(uval ^ mask);
}

int16_t ulawDecode(uint8_t code) { return tables().ulaw[code]; }

void alawEncode(std::span<const int16_t> in, std::span<uint8_t> out) {
    for (size_t i = 0; i < in.size() && i < out.size(); ++i) out[i] = alawEncode(in[i]);
}

void alawDecode(std::span<const uint8_t> in, std::span<int16_t> out) {
    const auto& t = tables().alaw;
    for (size_t i = 0; i < in.size() && i < out.size(); ++i) out[i] = t[in[i]];
}

void ulawEncode(std::span<const int16_t> in, std::span<uint8_t> out) {
    for (size_t i = 0; i < in.size() && i < out.size(); ++i) out[i] = ulawEncode(in[i]);
}

void ulawDecode(std::span<const uint8_t> in, std::span<int16_t> out) {
    const auto& t = tables().ulaw;
    for (size_t i = 0; i < in.size() && i < out.size(); ++i) out[i] = t[in[i]];
}

void Alaw::encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    out.resize(samples.size());
    alawEncode(samples, out);
}

bool Alaw::decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    out.resize(payload.size());
    alawDecode(payload, out);
    // The resize comes first, so an empty payload returns false with out empty, as Coder requires.
    return !payload.empty();
}

void Ulaw::encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    out.resize(samples.size());
    ulawEncode(samples, out);
}

bool Ulaw::decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    out.resize(payload.size());
    ulawDecode(payload, out);
    return !payload.empty();
}

}  // namespace vocari::codec

/*
 * Wraps the Speex narrowband library's encoder and decoder for one call, and both share one
 * SpeexBits buffer. encode packs up to six 160-sample frames plus an end mark into one payload.
 * decode unpacks up to six frames, and conceal asks the decoder to extrapolate frames that never
 * came. samplesIn counts frames by walking the mode headers without decoding. Because encode and
 * decode both reset or refill bits_, calls must not overlap.
 */
#include "codec/Speex.h"

#include <speex/speex.h>

#include <algorithm>
#include <new>

namespace vocari::codec {
namespace {

// The most frames one payload may carry: 120 ms, the longest frame we send or accept.
constexpr int kMaxFrames = 6;
// A 4-bit mode of 15 marks the end of the frame list, and samplesIn stops counting there.
constexpr int kTerminator = 15;

}  // namespace

Speex::Speex()
    : encoder_(speex_encoder_init(&speex_nb_mode)), decoder_(speex_decoder_init(&speex_nb_mode)) {
    // A throwing constructor never runs the destructor, so whichever state was made is freed here.
    if (!encoder_ || !decoder_) {
        if (encoder_) speex_encoder_destroy(encoder_);
        if (decoder_) speex_decoder_destroy(decoder_);
        throw std::bad_alloc();
    }
    speex_bits_init(&bits_);
    // Applies the default settings, so the enhancer and VBR switches are always set explicitly.
    configure(Settings{});
}

Speex::~Speex() {
    speex_bits_destroy(&bits_);
    speex_encoder_destroy(encoder_);
    speex_decoder_destroy(decoder_);
}

void Speex::configure(const Settings& s) {
    int enhance = s.enhance ? 1 : 0;
    speex_decoder_ctl(decoder_, SPEEX_SET_ENH, &enhance);
    int vbr = s.vbr ? 1 : 0;
    speex_encoder_ctl(encoder_, SPEEX_SET_VBR, &vbr);
    // Quality is capped at 10: 7.5 gives integer quality 7 and, with VBR on, VBR quality 7.5.
    if (s.quality >= 0) {
        float vbrQuality = std::min(s.quality, 10.0f);
        int quality = static_cast<int>(vbrQuality);
        speex_encoder_ctl(encoder_, SPEEX_SET_QUALITY, &quality);
        if (s.vbr) speex_encoder_ctl(encoder_, SPEEX_SET_VBR_QUALITY, &vbrQuality);
    }
    if (s.bitrate > 0) {
        int bitrate = s.bitrate;
        speex_encoder_ctl(encoder_, SPEEX_SET_BITRATE, &bitrate);
    }
    if (s.abr > 0) {
        int abr = s.abr;
        speex_encoder_ctl(encoder_, SPEEX_SET_ABR, &abr);
    }
    if (s.complexity > 0) {
        int complexity = std::min(s.complexity, 10);
        speex_encoder_ctl(encoder_, SPEEX_SET_COMPLEXITY, &complexity);
    }
}

void Speex::encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    // Only whole frames are sent, up to six: 500 samples give 3 frames with 20 left out, and 1200
    // give 6.
    const size_t frames = std::min<size_t>(samples.size() / kFrameSamples, kMaxFrames);
    speex_bits_reset(&bits_);
    spx_int16_t block[kFrameSamples];
    for (size_t f = 0; f < frames; ++f) {
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(f * kFrameSamples), kFrameSamples,
                    block);
        speex_encode_int(encoder_, block, &bits_);
    }
    // The end mark lets the far decoder tell the last frame from padding.
    if (frames > 0) speex_bits_insert_terminator(&bits_);
    // The byte count rounds the written bits up, so the payload is sized before writing and then
    // trimmed to what was written.
    out.resize(static_cast<size_t>(speex_bits_nbytes(&bits_)));
    const int n =
        speex_bits_write(&bits_, reinterpret_cast<char*>(out.data()), static_cast<int>(out.size()));
    // A negative result from the write leaves the payload empty.
    out.resize(static_cast<size_t>(std::max(n, 0)));
}

bool Speex::decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    out.clear();
    if (payload.empty()) return false;
    speex_bits_read_from(&bits_, const_cast<char*>(reinterpret_cast<const char*>(payload.data())),
                         static_cast<int>(payload.size()));
    out.resize(kMaxFrames * kFrameSamples);
    size_t frames = 0;
    // Fewer than 5 bits cannot hold a frame header, so trailing padding is not decoded. A nonzero
    // return from the library (the end mark or a bad frame) stops the loop.
    while (frames < kMaxFrames && speex_bits_remaining(&bits_) >= 5) {
        if (speex_decode_int(decoder_, &bits_, out.data() + frames * kFrameSamples) != 0) break;
        ++frames;
    }
    out.resize(frames * kFrameSamples);
    return frames > 0;
}

bool Speex::conceal(std::span<int16_t> out) {
    spx_int16_t frame[kFrameSamples];
    for (size_t at = 0; at < out.size(); at += kFrameSamples) {
        // Passing no bits makes the decoder produce a lost-frame estimate from its own state. The
        // last frame may be copied only in part: for 200 samples out, the loop writes 160, then
        // 40.
        speex_decode_int(decoder_, nullptr, frame);
        std::copy_n(frame, std::min(kFrameSamples, out.size() - at),
                    out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
}

size_t Speex::samplesIn(std::span<const uint8_t> payload) {
    // Walk the frame headers: a wideband flag bit, a 4-bit mode, then that mode's bits.
    const size_t totalBits = payload.size() * 8;
    auto bitsAt = [&](size_t pos, int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++pos)
            value = (value << 1) | ((payload[pos / 8] >> (7 - pos % 8)) & 1u);
        return value;
    };
    size_t pos = 0;
    size_t frames = 0;
    while (frames < kMaxFrames && pos + 5 <= totalBits) {
        if (bitsAt(pos, 1) != 0) break;  // no wideband layers in a narrowband call
        int mode = static_cast<int>(bitsAt(pos + 1, 4));
        if (mode == kTerminator) break;
        // The query takes the mode in this variable and writes back that mode's bits per frame. A
        // failed query or a zero count stops the walk.
        int bits = mode;
        if (speex_mode_query(&speex_nb_mode, SPEEX_SUBMODE_BITS_PER_FRAME, &bits) != 0 || bits <= 0)
            break;
        // A frame cut short by the payload's end is not counted.
        if (pos + static_cast<size_t>(bits) > totalBits) break;
        pos += static_cast<size_t>(bits);
        ++frames;
    }
    return frames * kFrameSamples;
}

}  // namespace vocari::codec

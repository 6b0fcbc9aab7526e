#include "codec/Gsm.h"

#include <gsm.h>

#include <algorithm>
#include <new>

namespace vocari::codec {

Gsm::Gsm() : encoder_(gsm_create()), decoder_(gsm_create()) {
    if (!encoder_ || !decoder_) {
        if (encoder_) gsm_destroy(encoder_);
        if (decoder_) gsm_destroy(decoder_);
        throw std::bad_alloc();
    }
}

Gsm::~Gsm() {
    gsm_destroy(encoder_);
    gsm_destroy(decoder_);
}

void Gsm::encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    const size_t frames = samples.size() / kFrameSamples;
    out.resize(frames * kFrameBytes);
    // libgsm takes non-const buffers although it does not write the input.
    gsm_signal block[kFrameSamples];
    for (size_t f = 0; f < frames; ++f) {
        // On digital silence the coder's filters ring up to loud noise; dither of one
        // step of its 13-bit input (-72 dBFS) keeps them quiet, far below any real signal.
        for (size_t i = 0; i < kFrameSamples; ++i) {
            dither_ = dither_ * 1103515245u + 12345u;
            const int v = samples[f * kFrameSamples + i] + ((dither_ & 0x10000u) ? 8 : -8);
            block[i] = static_cast<gsm_signal>(std::clamp(v, -32768, 32767));
        }
        gsm_encode(encoder_, block, out.data() + f * kFrameBytes);
    }
}

bool Gsm::decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    if (payload.empty() || payload.size() % kFrameBytes != 0) {
        out.clear();
        return false;
    }
    const size_t frames = payload.size() / kFrameBytes;
    out.resize(frames * kFrameSamples);
    gsm_byte frame[kFrameBytes];
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < kFrameBytes; ++i) frame[i] = payload[f * kFrameBytes + i];
        // A frame whose magic nibble is wrong is not GSM: give silence for it.
        if (gsm_decode(decoder_, frame, out.data() + f * kFrameSamples) != 0) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(f * kFrameSamples), kFrameSamples,
                        int16_t{0});
        }
    }
    return true;
}

}  // namespace vocari::codec

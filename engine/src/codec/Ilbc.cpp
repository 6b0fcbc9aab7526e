/*
 * Adapts the iLBC encoder and decoder to the Coder interface. The encoder is built once with the
 * constructor's frame length. The decoder is built lazily by decoderFor and rebuilt whenever
 * incoming frames change mode. Concealment is made a whole frame at a time and buffered in
 * concealed_, which decode drops once real frames arrive.
 */
#include "codec/Ilbc.h"

#include "codec/IlbcDecoder.h"
#include "codec/IlbcEncoder.h"

namespace vocari::codec {

// Any frameMs other than 20 selects the 30 ms mode.
Ilbc::Ilbc(int frameMs, bool enhance)
    : enhance_(enhance),
      encoder_(std::make_unique<ilbc::Encoder>(frameMs == 20 ? ilbc::kMode20 : ilbc::kMode30)) {}

Ilbc::~Ilbc() = default;

void Ilbc::encode(std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    const ilbc::ModeInfo& mode = encoder_->mode();
    const size_t frames = samples.size() / static_cast<size_t>(mode.blockLength);
    out.resize(frames * static_cast<size_t>(mode.bytes));
    for (size_t f = 0; f < frames; ++f)
        encoder_->encode(samples.data() + f * static_cast<size_t>(mode.blockLength),
                         out.data() + f * static_cast<size_t>(mode.bytes));
}

ilbc::Decoder& Ilbc::decoderFor(size_t frameBytes) {
    const ilbc::ModeInfo& mode = frameBytes == kShortFrameBytes ? ilbc::kMode20 : ilbc::kMode30;
    // A peer that changes frame length starts a new signal; the old state cannot carry.
    if (!decoder_ || &decoder_->mode() != &mode)
        decoder_ = std::make_unique<ilbc::Decoder>(mode, enhance_);
    return *decoder_;
}

size_t Ilbc::samplesIn(std::span<const uint8_t> payload) {
    if (payload.empty()) return 0;
    // 50-byte frames are tried first: 950 bytes divides by both 50 and 38 and counts as 19 frames
    // of 240 samples, 4560, not 25 short frames.
    if (payload.size() % kFrameBytes == 0) return payload.size() / kFrameBytes * kFrameSamples;
    if (payload.size() % kShortFrameBytes == 0)
        return payload.size() / kShortFrameBytes * kShortFrameSamples;
    return 0;
}

bool Ilbc::decode(std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    const size_t samples = samplesIn(payload);
    if (samples == 0) {
        out.clear();
        return false;
    }
    const size_t frameBytes = payload.size() % kFrameBytes == 0 ? kFrameBytes : kShortFrameBytes;
    ilbc::Decoder& decoder = decoderFor(frameBytes);
    const size_t frameSamples = static_cast<size_t>(decoder.mode().blockLength);
    out.resize(samples);
    for (size_t f = 0; f * frameBytes < payload.size(); ++f)
        decoder.decode(payload.data() + f * frameBytes, out.data() + f * frameSamples);
    // Concealment left over from before this packet no longer follows the decoder's signal.
    concealed_.clear();
    return true;
}

bool Ilbc::conceal(std::span<int16_t> out) {
    // Before any packet there is no decoder yet, so a 30 ms one is made.
    ilbc::Decoder& decoder = decoder_ ? *decoder_ : decoderFor(kFrameBytes);
    const size_t frame = static_cast<size_t>(decoder.mode().blockLength);
    size_t at = 0;
    // With 160-sample frames, a 100-sample request takes 100 of a new frame and keeps 60; the next
    // 100 takes those 60 plus 40 of another frame.
    while (at < out.size()) {
        if (concealed_.empty()) {
            concealed_.resize(frame);
            decoder.conceal(concealed_.data());
        }
        const size_t n = std::min(concealed_.size(), out.size() - at);
        std::copy(concealed_.begin(), concealed_.begin() + static_cast<std::ptrdiff_t>(n),
                  out.begin() + static_cast<std::ptrdiff_t>(at));
        concealed_.erase(concealed_.begin(), concealed_.begin() + static_cast<std::ptrdiff_t>(n));
        at += n;
    }
    return true;
}

}  // namespace vocari::codec

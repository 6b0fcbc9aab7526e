/*
 * Gives a call one lazily made coder per row of kCodecs. The coders live in an array indexed by
 * the row's position. decode() remembers the format and the last 160 samples it produced and
 * resets the concealment count. conceal() then uses that format's own coder, or else fades the
 * remembered frame to silence.
 */
#include "media/VoiceCodec.h"

#include <algorithm>

namespace vocari::media {
namespace {

constexpr size_t kFrame = 160;
// Repeating a frame longer than this sounds like a machine: fade to silence instead.
constexpr int kRepeatFrames = 5;

}  // namespace

VoiceCodec::VoiceCodec() : lastFrame_(kFrame, 0) {}
VoiceCodec::~VoiceCodec() = default;

codec::Coder* VoiceCodec::coder(uint32_t format) {
    const CodecInfo* info = codecOf(format);
    if (!info) return nullptr;
    // The row's offset in kCodecs is its slot in coders_.
    auto& made = coders_[static_cast<size_t>(info - kCodecs.data())];
    if (!made) {
        made = info->make();
        // A coder made late still gets the settings given before it existed.
        made->configure(speexSettings_);
    }
    return made.get();
}

size_t VoiceCodec::frameSamples(uint32_t format) {
    const CodecInfo* info = codecOf(format);
    return info ? info->frameSamples : kFrame;
}

void VoiceCodec::setSpeexSettings(const codec::SpeexSettings& settings) {
    speexSettings_ = settings;
    for (auto& made : coders_)
        if (made) made->configure(settings);
}

bool VoiceCodec::encode(uint32_t format, std::span<const int16_t> samples,
                        std::vector<uint8_t>& out) {
    codec::Coder* c = coder(format);
    if (!c) {
        // Cleared so a caller never sends bytes left from an earlier frame.
        out.clear();
        return false;
    }
    c->encode(samples, out);
    return true;
}

bool VoiceCodec::decode(uint32_t format, std::span<const uint8_t> payload,
                        std::vector<int16_t>& out) {
    codec::Coder* c = coder(format);
    if (!c || !c->decode(payload, out)) {
        out.clear();
        return false;
    }
    lastDecoded_ = format;
    concealed_ = 0;
    // Only the last 20 ms is kept: of an iLBC frame of 240, samples 80..239. A shorter output
    // leaves the earlier frame in place.
    if (out.size() >= kFrame) std::copy(out.end() - kFrame, out.end(), lastFrame_.begin());
    return true;
}

void VoiceCodec::conceal(std::span<int16_t> out) {
    if (const CodecInfo* info = codecOf(lastDecoded_)) {
        auto& made = coders_[static_cast<size_t>(info - kCodecs.data())];
        // When the coder conceals, concealed_ is not counted, so the fade only counts its own
        // repeats.
        if (made && made->conceal(out)) return;
    }
    for (size_t at = 0; at < out.size(); at += kFrame) {
        // Counted per 160-sample piece; only a successful decode resets it.
        ++concealed_;
        const size_t n = std::min(kFrame, out.size() - at);
        if (concealed_ > kRepeatFrames) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), n, int16_t{0});
            continue;
        }
        // Fade linearly across the repeats so the last one ends at silence.
        const double from = 1.0 - static_cast<double>(concealed_ - 1) / kRepeatFrames;
        // With 5 repeats the gain runs 1.0→0.8 over the first piece, 0.8→0.6 over the second, and
        // so on to 0.2→0.0 over the fifth; the sixth on is zeros.
        const double to = 1.0 - static_cast<double>(concealed_) / kRepeatFrames;
        for (size_t i = 0; i < n; ++i) {
            // A piece shorter than 160 uses the start of the frame and the gain at its share of
            // 160.
            const double gain = from + (to - from) * static_cast<double>(i) / kFrame;
            out[at + i] = static_cast<int16_t>(lastFrame_[i] * gain);
        }
    }
}

size_t VoiceCodec::samplesIn(uint32_t format, std::span<const uint8_t> payload) {
    const CodecInfo* info = codecOf(format);
    return info ? info->samplesIn(payload) : 0;
}

}  // namespace vocari::media

#include "media/VoiceCodec.h"

#include <algorithm>

#include "codec/G711.h"
#include "codec/Gsm.h"
#include "codec/Ilbc.h"
#include "wire/Iax2.h"

namespace vocari::media {
namespace {

constexpr size_t kFrame = 160;
// Repeating a frame longer than this sounds like a machine: fade to silence instead.
constexpr int kRepeatFrames = 5;

}  // namespace

bool isSupported(uint32_t format) {
    return format == iax::format::Alaw || format == iax::format::Ulaw ||
           format == iax::format::Gsm || format == iax::format::Speex ||
           format == iax::format::Ilbc;
}

VoiceCodec::VoiceCodec() : lastFrame_(kFrame, 0) {}
VoiceCodec::~VoiceCodec() = default;

codec::Gsm& VoiceCodec::gsm() {
    if (!gsm_) gsm_ = std::make_unique<codec::Gsm>();
    return *gsm_;
}

codec::Speex& VoiceCodec::speex() {
    if (!speex_) {
        speex_ = std::make_unique<codec::Speex>();
        speex_->configure(speexSettings_);
    }
    return *speex_;
}

codec::Ilbc& VoiceCodec::ilbc() {
    if (!ilbc_) ilbc_ = std::make_unique<codec::Ilbc>();
    return *ilbc_;
}

size_t VoiceCodec::frameSamples(uint32_t format) {
    return format == iax::format::Ilbc ? codec::Ilbc::kFrameSamples : kFrame;
}

void VoiceCodec::setSpeexSettings(const codec::Speex::Settings& settings) {
    speexSettings_ = settings;
    if (speex_) speex_->configure(settings);
}

bool VoiceCodec::encode(uint32_t format, std::span<const int16_t> samples,
                        std::vector<uint8_t>& out) {
    switch (format) {
        case iax::format::Alaw:
            out.resize(samples.size());
            codec::alawEncode(samples, out);
            return true;
        case iax::format::Ulaw:
            out.resize(samples.size());
            codec::ulawEncode(samples, out);
            return true;
        case iax::format::Gsm:
            gsm().encode(samples, out);
            return true;
        case iax::format::Speex:
            speex().encode(samples, out);
            return true;
        case iax::format::Ilbc:
            ilbc().encode(samples, out);
            return true;
        default:
            out.clear();
            return false;
    }
}

bool VoiceCodec::decode(uint32_t format, std::span<const uint8_t> payload,
                        std::vector<int16_t>& out) {
    bool ok = false;
    switch (format) {
        case iax::format::Alaw:
            out.resize(payload.size());
            codec::alawDecode(payload, out);
            ok = !payload.empty();
            break;
        case iax::format::Ulaw:
            out.resize(payload.size());
            codec::ulawDecode(payload, out);
            ok = !payload.empty();
            break;
        case iax::format::Gsm:
            ok = gsm().decode(payload, out);
            break;
        case iax::format::Speex:
            ok = speex().decode(payload, out);
            break;
        case iax::format::Ilbc:
            ok = ilbc().decode(payload, out);
            break;
        default:
            break;
    }
    if (!ok) {
        out.clear();
        return false;
    }
    lastDecoded_ = format;
    concealed_ = 0;
    if (out.size() >= kFrame) std::copy(out.end() - kFrame, out.end(), lastFrame_.begin());
    return true;
}

void VoiceCodec::conceal(std::span<int16_t> out) {
    if (lastDecoded_ == iax::format::Speex && speex_) {
        speex_->conceal(out);
        return;
    }
    if (lastDecoded_ == iax::format::Ilbc && ilbc_) {
        ilbc_->conceal(out);
        return;
    }
    for (size_t at = 0; at < out.size(); at += kFrame) {
        ++concealed_;
        const size_t n = std::min(kFrame, out.size() - at);
        if (concealed_ > kRepeatFrames) {
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), n, int16_t{0});
            continue;
        }
        // Fade linearly across the repeats so the last one ends at silence.
        const double from = 1.0 - static_cast<double>(concealed_ - 1) / kRepeatFrames;
        const double to = 1.0 - static_cast<double>(concealed_) / kRepeatFrames;
        for (size_t i = 0; i < n; ++i) {
            const double gain = from + (to - from) * static_cast<double>(i) / kFrame;
            out[at + i] = static_cast<int16_t>(lastFrame_[i] * gain);
        }
    }
}

size_t VoiceCodec::samplesIn(uint32_t format, std::span<const uint8_t> payload) {
    switch (format) {
        case iax::format::Alaw:
        case iax::format::Ulaw:
            return payload.size();
        case iax::format::Gsm:
            return payload.size() % codec::Gsm::kFrameBytes == 0
                       ? payload.size() / codec::Gsm::kFrameBytes * codec::Gsm::kFrameSamples
                       : 0;
        case iax::format::Speex:
            return codec::Speex::samplesIn(payload);
        case iax::format::Ilbc:
            return codec::Ilbc::samplesIn(payload);
        default:
            return 0;
    }
}

}  // namespace vocari::media

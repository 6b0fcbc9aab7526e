#include "media/VoiceCodec.h"

#include "codec/G711.h"
#include "wire/Iax2.h"

namespace vocari::media {

bool isSupported(uint32_t format) {
    return format == iax::format::Alaw || format == iax::format::Ulaw;
}

bool encode(uint32_t format, std::span<const int16_t> samples, std::vector<uint8_t>& out) {
    out.resize(samples.size());
    if (format == iax::format::Alaw) {
        codec::alawEncode(samples, out);
    } else if (format == iax::format::Ulaw) {
        codec::ulawEncode(samples, out);
    } else {
        out.clear();
        return false;
    }
    return true;
}

bool decode(uint32_t format, std::span<const uint8_t> payload, std::vector<int16_t>& out) {
    out.resize(payload.size());
    if (format == iax::format::Alaw) {
        codec::alawDecode(payload, out);
    } else if (format == iax::format::Ulaw) {
        codec::ulawDecode(payload, out);
    } else {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace vocari::media

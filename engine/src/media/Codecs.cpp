#include "media/Codecs.h"

#include "codec/G711.h"
#include "codec/Gsm.h"
#include "codec/Ilbc.h"
#include "codec/Speex.h"

namespace vocari::media {

template <class C>
std::unique_ptr<codec::Coder> makeCoder() {
    return std::make_unique<C>();
}

template <class C>
size_t samplesIn(std::span<const uint8_t> payload) {
    return C::samplesIn(payload);
}

// The functions of each row of the table, for whichever file reads it.
#define VOCARI_CODEC(C)                                    \
    template std::unique_ptr<codec::Coder> makeCoder<C>(); \
    template size_t samplesIn<C>(std::span<const uint8_t>);
VOCARI_CODEC(codec::Alaw)
VOCARI_CODEC(codec::Ulaw)
VOCARI_CODEC(codec::Gsm)
VOCARI_CODEC(codec::Speex)
VOCARI_CODEC(codec::Ilbc)
#undef VOCARI_CODEC

}  // namespace vocari::media

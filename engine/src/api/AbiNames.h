#pragma once

#include "audio/AudioBackend.h"
#include "dsp/FilterChain.h"
#include "protocol/CallObserver.h"
#include "vocari/iaxc.h"
#include "wire/Iax2.h"

// The C ABI's numbers for the engine's own names. Only the api folder speaks the ABI;
// the layers below it know nothing of these bits.
namespace vocari::engine {

// The ABI's format bits are the IAX2 wire's, which the engine uses throughout.
static_assert(IAXC_FORMAT_GSM == iax::format::Gsm && IAXC_FORMAT_ULAW == iax::format::Ulaw &&
              IAXC_FORMAT_ALAW == iax::format::Alaw && IAXC_FORMAT_SPEEX == iax::format::Speex &&
              IAXC_FORMAT_ILBC == iax::format::Ilbc);

// So are the filter bits the microphone's filters take.
static_assert(IAXC_FILTER_DENOISE == dsp::FilterChain::kDenoise &&
              IAXC_FILTER_AGC == dsp::FilterChain::kAgc &&
              IAXC_FILTER_ECHO == dsp::FilterChain::kEcho &&
              IAXC_FILTER_AAGC == dsp::FilterChain::kEchoSuppress);

// A call's state as the bits of a call-state event (without SELECTED, which is the
// engine's, not the call's).
constexpr int stateBits(iax::CallState state) {
    using iax::CallState;
    int bits = IAXC_CALL_STATE_FREE;
    if (has(state, CallState::Active)) bits |= IAXC_CALL_STATE_ACTIVE;
    if (has(state, CallState::Outgoing)) bits |= IAXC_CALL_STATE_OUTGOING;
    if (has(state, CallState::Ringing)) bits |= IAXC_CALL_STATE_RINGING;
    if (has(state, CallState::Complete)) bits |= IAXC_CALL_STATE_COMPLETE;
    if (has(state, CallState::Busy)) bits |= IAXC_CALL_STATE_BUSY;
    if (has(state, CallState::Transfer)) bits |= IAXC_CALL_STATE_TRANSFER;
    return bits;
}

constexpr int audioRoute(audio::AudioBackend::Route route) {
    switch (route) {
        case audio::AudioBackend::Route::Chosen:
            return IAXC_AUDIO_DEVICE_CHOSEN;
        case audio::AudioBackend::Route::Default:
            return IAXC_AUDIO_DEVICE_DEFAULT;
        case audio::AudioBackend::Route::None:
            break;
    }
    return IAXC_AUDIO_DEVICE_NONE;
}

constexpr int textType(iax::TextKind kind) {
    switch (kind) {
        case iax::TextKind::Status:
            return IAXC_TEXT_TYPE_STATUS;
        case iax::TextKind::Notice:
            return IAXC_TEXT_TYPE_NOTICE;
        case iax::TextKind::Error:
            return IAXC_TEXT_TYPE_ERROR;
        case iax::TextKind::Iax:
            return IAXC_TEXT_TYPE_IAX;
    }
    return IAXC_TEXT_TYPE_STATUS;
}

// The URL event's types: 1 URL, 2 load complete, 3 link URL, 4 link reject, 5 unlink.
constexpr int urlType(iax::UrlKind kind) { return static_cast<int>(kind) + 1; }
static_assert(urlType(iax::UrlKind::Url) == 1 && urlType(iax::UrlKind::Unlink) == 5);

}  // namespace vocari::engine

/*
 * Runs Speex echo cancellation and preprocessing on 160-sample microphone frames at 8 kHz. played
 * stores the speaker frame as the reference, and process cancels echo against it into cleaned_,
 * then runs the preprocessor in place. Both library states are made in the constructor, so
 * setFilters only changes controls. A frame must be passed to played before the process call that
 * should cancel it.
 */
#include "dsp/FilterChain.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <new>

namespace vocari::dsp {
namespace {

constexpr int kRate = 8000;
// 200 ms of echo tail: the speaker-to-microphone path of a laptop or a headset,
// plus the sound system's buffering.
constexpr int kTail = 1600;

}  // namespace

FilterChain::FilterChain()
    : echo_(speex_echo_state_init(static_cast<int>(kFrame), kTail)),
      pre_(speex_preprocess_state_init(static_cast<int>(kFrame), kRate)),
      reference_(kFrame, 0),
      cleaned_(kFrame, 0) {
    // The destructor does not run when the constructor throws, so whichever state exists is freed
    // here.
    if (!echo_ || !pre_) {
        if (echo_) speex_echo_state_destroy(echo_);
        if (pre_) speex_preprocess_state_destroy(pre_);
        throw std::bad_alloc();
    }
    int rate = kRate;
    speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    configure();
}

FilterChain::~FilterChain() {
    speex_preprocess_state_destroy(pre_);
    speex_echo_state_destroy(echo_);
}

void FilterChain::setFilters(int mask) {
    mask &= kDenoise | kAgc | kEcho | kEchoSuppress;
    // Unknown bits are dropped, so a mask of 0x13 becomes 3 (denoise and gain). An unchanged mask
    // skips reconfiguring.
    if (mask == mask_ && configured_) return;
    mask_ = mask;
    configure();
}

void FilterChain::configure() {
    configured_ = true;
    int denoise = (mask_ & kDenoise) ? 1 : 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    int agc = (mask_ & kAgc) ? 1 : 0;
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &agc);
    if (agc) {
        float level = 8000.0f;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
    }
    // Residual suppression works on what the canceller left, so it needs its state.
    speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE,
                         (mask_ & kEchoSuppress) ? echo_ : nullptr);
}

void FilterChain::played(std::span<const int16_t> frame) {
    const size_t n = std::min(frame.size(), kFrame);
    std::copy_n(frame.begin(), n, reference_.begin());
    // A short played frame is padded with silence: 100 samples leave 60 zeros.
    std::fill(reference_.begin() + static_cast<std::ptrdiff_t>(n), reference_.end(), int16_t{0});
}

void FilterChain::process(std::span<int16_t> frame) {
    // A frame of any other length passes through unfiltered.
    if (frame.size() != kFrame) return;
    if (mask_ & (kEcho | kEchoSuppress)) {
        speex_echo_cancellation(echo_, frame.data(), reference_.data(), cleaned_.data());
        std::copy(cleaned_.begin(), cleaned_.end(), frame.begin());
    }
    // Residual suppression happens inside the preprocessor, so that bit alone also runs it.
    if (mask_ & (kDenoise | kAgc | kEchoSuppress)) speex_preprocess_run(pre_, frame.data());
}

void FilterChain::reset() {
    speex_echo_state_reset(echo_);
    std::fill(reference_.begin(), reference_.end(), int16_t{0});
}

}  // namespace vocari::dsp

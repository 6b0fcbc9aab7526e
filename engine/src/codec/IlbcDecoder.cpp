/*
 * Turns iLBC frames into 16-bit samples and invents audio for frames that were lost. decode
 * unpacks the parameters, builds per-sub-block filters and the excitation, and records that
 * excitation and the last filter. conceal repeats the recorded excitation at the last pitch lag,
 * mixes it with noise and fades it out. Both paths end in finish, which optionally enhances,
 * synthesises, high-passes, and guards against runaway filters and level jumps.
 */
#include "codec/IlbcDecoder.h"

#include <algorithm>
#include <cmath>

namespace vocari::codec::ilbc {

namespace {

constexpr int kMinLag = 20;
constexpr int kMaxLag = 120;
// The enhancer's squared change to a block stays at or below this share of the block's energy.
constexpr float kEnhancerLimit = 0.05f;  // share of a block's energy it may change
// No frame of valid bits synthesises anything near this (random bits peak at about eight
// times full scale); beyond it the filters' memories are no signal any more.
constexpr float kRunaway = 64.0f * 32768.0f;

int16_t toSample(float v) {
    return static_cast<int16_t>(std::lrint(std::clamp(v, -32768.0f, 32767.0f)));
}

float dot(const float* a, const float* b, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

}  // namespace

// Starts from the mean LSFs and from pass-through filters (1 then zeros) for every previous
// sub-block, so the first frame interpolates from a neutral state.
Decoder::Decoder(const ModeInfo& mode, bool enhance) : mode_(mode), enhance_(enhance) {
    std::copy(kLsfMean, kLsfMean + kOrder, lsfPrevious_);
    for (int i = 0; i < kMaxSub; ++i) {
        std::fill(lpcPrevious_ + i * (kOrder + 1), lpcPrevious_ + (i + 1) * (kOrder + 1), 0.0f);
        lpcPrevious_[i * (kOrder + 1)] = 1.0f;
    }
    lastLpc_[0] = 1.0f;
    std::fill(enhPeriod_, enhPeriod_ + kEnhBlocks, static_cast<float>(kEnhBlock / 2));
}

void Decoder::decode(const uint8_t* frame, int16_t* out) {
    FrameParams p;
    if (!unpack(frame, mode_, p)) {
        conceal(out);
        return;
    }
    widenFirstSubBlockIndices(p.index);

    float lsf[2 * kOrder];
    dequantizeLsf(p.lsf, mode_.lpcSets, lsf);
    stabilizeLsf(lsf, mode_.lpcSets);
    float lpc[kMaxSub * (kOrder + 1)];
    interpolateLpc(lsf, lsfPrevious_, mode_, lpc);

    float residual[kMaxBlock] = {};
    const int diff = kStateLength - mode_.stateShort;
    // The decoded state goes at sub-block start - 1, moved on by diff when stateFirst is zero;
    // walkTargets then fills the rest of the residual around it.
    const int startPos = (p.start - 1) * kSubLength + (p.stateFirst ? 0 : diff);
    decodeState(p.scale, p.state, lpc + (p.start - 1) * (kOrder + 1), mode_.stateShort,
                residual + startPos);
    walkTargets(mode_, p.start, p.stateFirst != 0, residual, nullptr,
                [&](const float* mem, int lMem, const float*, float* o, int len, int slot, int) {
                    // Slot 0 takes the extra indices and gains, and slot k takes the k-th group of
                    // kStages from the main ones.
                    const int* index = slot == 0 ? p.extraIndex : p.index + (slot - 1) * kStages;
                    const int* gain = slot == 0 ? p.extraGain : p.gain + (slot - 1) * kStages;
                    constructTarget(mem, lMem, len, index, gain, o);
                });

    // lostInRow_ still holds the loss count here, so concealedExcitation continues at the fade
    // level and phase that the lost frames reached.
    if (lostInRow_ > 0) {
        // Fade from the concealment into the real signal rather than jump to it.
        float continued[kSubLength];
        concealedExcitation(continued, kSubLength);
        for (int i = 0; i < kSubLength; ++i) {
            const float w = static_cast<float>(i + 1) / (kSubLength + 1);
            residual[i] = w * residual[i] + (1.0f - w) * continued[i];
        }
    }
    lostInRow_ = 0;
    std::copy(residual, residual + mode_.blockLength, history_);
    std::copy(lpc + (mode_.subBlocks - 1) * (kOrder + 1), lpc + mode_.subBlocks * (kOrder + 1),
              lastLpc_);
    finish(residual, lpc, false, out);
}

void Decoder::conceal(int16_t* out) {
    const int n = mode_.blockLength;
    // Voicing and the repeat phase are measured once per run of losses, from the last real frame;
    // later lost frames in the run reuse them.
    if (lostInRow_ == 0) {
        // How periodic the last excitation was decides how much the repetition is mixed
        // with noise.
        const int len = std::min(kEnhBlock, n - lag_);
        const float* recent = history_ + n - len;
        const float* before = recent - lag_;
        const float cross = dot(recent, before, len);
        const float energy = dot(recent, recent, len) * dot(before, before, len);
        voicing_ = energy > 0 ? std::max(0.0f, cross / std::sqrt(energy)) : 0.0f;
        repeatPos_ = 0;
    }
    ++lostInRow_;
    float excitation[kMaxBlock];
    concealedExcitation(excitation, n);
    float lpc[kMaxSub * (kOrder + 1)];
    for (int i = 0; i < mode_.subBlocks; ++i)
        std::copy(lastLpc_, lastLpc_ + kOrder + 1, lpc + i * (kOrder + 1));
    finish(excitation, lpc, true, out);
}

void Decoder::concealedExcitation(float* out, int n) {
    const int block = mode_.blockLength;
    // Short periods repeat twice as long to sound less buzzy.
    const int period = lag_ < kEnhBlock ? 2 * lag_ : lag_;
    // Voicing at or below 0.4 gives pure noise, and at or above 0.7 pure repetition; 0.55 gives
    // half of each, and norm is then 1/sqrt(0.5), about 1.41.
    const float voiced = std::clamp((voicing_ - 0.4f) / 0.3f, 0.0f, 1.0f);
    const float norm = 1.0f / std::sqrt(voiced * voiced + (1 - voiced) * (1 - voiced));
    for (int i = 0; i < n; ++i) {
        // lost counts samples since the loss began, across frames; at 560 the level is 0.5.
        const int lost = (lostInRow_ - 1) * block + repeatPos_;
        // Full level for the first 20 ms, then a fade to silence over 100 ms.
        const float level = std::clamp(1.0f - static_cast<float>(lost - 160) / 800.0f, 0.0f, 1.0f);
        const float periodic = history_[block - period + repeatPos_ % period];
        seed_ = seed_ * 1103515245u + 12345u;
        // Noise is a randomly chosen sample of the last two sub-blocks of excitation with a random
        // sign, so it keeps their level.
        const float noise = history_[block - kSubLength * 2 + (seed_ >> 16) % (kSubLength * 2)] *
                            ((seed_ >> 30) & 1 ? 1.0f : -1.0f);
        out[i] = level * norm * (voiced * periodic + (1 - voiced) * noise);
        ++repeatPos_;
    }
}

void Decoder::finish(float* residual, const float* lpc, bool concealed, int16_t* out) {
    const int n = mode_.blockLength;
    float data[kMaxBlock];
    constexpr int kStride = kOrder + 1;
    if (enhance_) {
        const int lag = enhance(residual, data);
        // Only real frames set lag_, so concealment keeps the pitch of the last real audio.
        if (!concealed) lag_ = lag;
        // The enhancer's delay shifts which filter each output sub-block needs.
        const int shift = n == 160 ? 1 : 2;
        for (int i = 0; i < mode_.subBlocks; ++i) {
            const float* a = i < shift ? lpcPrevious_ + (mode_.subBlocks - shift + i) * kStride
                                       : lpc + (i - shift) * kStride;
            synthesize(data + i * kSubLength, kSubLength, a, synthMemory_);
        }
    } else {
        std::copy(residual, residual + n, data);
        if (!concealed) lag_ = pitchLag(residual, n, kEnhBlock);
        for (int i = 0; i < mode_.subBlocks; ++i)
            synthesize(data + i * kSubLength, kSubLength, lpc + i * kStride, synthMemory_);
    }
    highPass_.run(kHpOutZero, kHpOutPole, data, n);
    std::copy(lpc, lpc + mode_.subBlocks * kStride, lpcPrevious_);
    float peak = 0;
    for (int i = 0; i < n; ++i)
        peak = std::isfinite(data[i]) ? std::max(peak, std::fabs(data[i])) : kRunaway;
    if (peak >= kRunaway) {
        // A filter has run away: start its memories afresh rather than let it ring on at
        // full scale, and give silence for this frame.
        std::fill(synthMemory_, synthMemory_ + kOrder, 0.0f);
        highPass_ = Biquad{};
        std::fill(enhBuffer_, enhBuffer_ + kEnhBuffer, 0.0f);
        std::fill(history_, history_ + kMaxBlock, 0.0f);
        std::fill(out, out + n, int16_t{0});
        // With lastPeak_ at 0, any concealed frame that follows gets gain 0 when its peak is
        // nonzero, so it stays silent until real audio returns.
        lastPeak_ = 0;
        return;
    }
    // Concealment carries the last real frame on and fades it; it is never louder.
    const float gain = concealed && peak > lastPeak_ ? lastPeak_ / peak : 1.0f;
    if (!concealed) lastPeak_ = peak;
    for (int i = 0; i < n; ++i) out[i] = toSample(gain * data[i]);
}

int Decoder::pitchLag(const float* x, int end, int length) {
    int best = 2 * kMinLag;
    float bestScore = 0;
    const float* target = x + end - length;
    // Lags run from kMinLag up to kMaxLag while the earlier window still lies inside x; with end
    // 160 and length 80 the search stops at lag 80.
    for (int lag = kMinLag; lag <= kMaxLag && end - length - lag >= 0; ++lag) {
        const float* past = target - lag;
        const float cross = dot(target, past, length);
        // Only positive correlation counts, and cross^2/energy picks the lag whose earlier window
        // best matches the target; with none positive the result stays 2 * kMinLag, 40.
        if (cross <= 0) continue;
        const float energy = dot(past, past, length);
        if (energy <= 0) continue;
        const float score = cross * cross / energy;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

float Decoder::periodAt(float position) const {
    const int block = std::clamp(static_cast<int>(position / kEnhBlock), 0, kEnhBlocks - 1);
    return enhPeriod_[block];
}

int Decoder::enhance(const float* residual, float* out) {
    const int n = mode_.blockLength;
    const int fresh = n / kEnhBlock;
    // Slides the history left by one frame and appends the new residual; the periods slide by the
    // same number of blocks, and each new block gets the lag of the window that ends where it
    // ends.
    std::copy(enhBuffer_ + n, enhBuffer_ + kEnhBuffer, enhBuffer_);
    std::copy(residual, residual + n, enhBuffer_ + kEnhBuffer - n);
    std::copy(enhPeriod_ + fresh, enhPeriod_ + kEnhBlocks, enhPeriod_);
    for (int b = kEnhBlocks - fresh; b < kEnhBlocks; ++b)
        enhPeriod_[b] = static_cast<float>(pitchLag(enhBuffer_, (b + 1) * kEnhBlock, kEnhBlock));
    const int delay = n == 160 ? kEnhBlock / 2 : kEnhBlock;
    // Output blocks start delay samples before the newest frame, half a block for 160-sample
    // frames and a whole block otherwise.
    const int first = kEnhBuffer - n - delay;
    for (int b = 0; b < fresh; ++b) enhanceBlock(first + b * kEnhBlock, out + b * kEnhBlock);
    return static_cast<int>(enhPeriod_[kEnhBlocks - 1]);
}

// Smooths one 80-sample block towards the pitch-synchronous blocks up to three periods
// before and after it, within an energy limit on the change.
void Decoder::enhanceBlock(int centre, float* out) const {
    const float* x0 = enhBuffer_ + centre;
    float seq[7][kEnhBlock];
    bool have[7] = {};
    for (int dir = -1; dir <= 1; dir += 2) {
        float pos = static_cast<float>(centre);
        for (int step = 1; step <= 3; ++step) {
            // Steps one period at a time, taking the period at the middle of the current block,
            // and stops once the window plus an 8-sample margin would leave the buffer.
            const float estimate = pos + static_cast<float>(dir) * periodAt(pos + kEnhBlock / 2);
            const int r = static_cast<int>(std::lrint(estimate));
            if (r - 8 < 0 || r + 8 + kEnhBlock > kEnhBuffer) break;
            float corr[11];
            // Integer correlations at offsets -5 to 5; interpolating them with kUpsample over
            // offsets -2 to 2 and four phases picks the best quarter-sample alignment, and i + t -
            // 3 + 5 stays within 0 to 10.
            for (int m = -5; m <= 5; ++m) corr[m + 5] = dot(x0, enhBuffer_ + r + m, kEnhBlock);
            float best = -1e30f;
            int bestI = 0, bestF = 0;
            for (int i = -2; i <= 2; ++i) {
                for (int f = 0; f < 4; ++f) {
                    float v = 0;
                    for (int t = 0; t < 7; ++t) v += kUpsample[f][t] * corr[i + t - 3 + 5];
                    if (v > best) {
                        best = v;
                        bestI = i;
                        bestF = f;
                    }
                }
            }
            float* s = seq[3 + dir * step];
            const float* src = enhBuffer_ + r + bestI - 3;
            for (int k = 0; k < kEnhBlock; ++k) {
                float v = 0;
                for (int t = 0; t < 7; ++t) v += kUpsample[bestF][t] * src[k + t];
                s[k] = v;
            }
            have[3 + dir * step] = true;
            // The next step starts from this refined position rather than from the estimate.
            pos = static_cast<float>(r + bestI) - 0.25f * static_cast<float>(bestF);
        }
    }
    float y[kEnhBlock] = {};
    for (int j = 0; j < 7; ++j) {
        if (j == 3 || !have[j]) continue;
        // Blocks one, two and three periods away weigh about 0.85, 0.5 and 0.15 on both sides, and
        // the centre block is left out of y.
        const float w = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(M_PI) * (j + 1) / 8.0f));
        for (int k = 0; k < kEnhBlock; ++k) y[k] += w * seq[j][k];
    }
    const float w11 = dot(x0, x0, kEnhBlock);
    const float w00 = dot(y, y, kEnhBlock);
    const float w10 = dot(y, x0, kEnhBlock);
    if (w00 <= 0 || w11 <= 0) {
        std::copy(x0, x0 + kEnhBlock, out);
        return;
    }
    // c scales y to x0's energy, and the squared change of c*y from x0 is then 2*w11 - 2*c*w10,
    // which is tested against the limit.
    const float c = std::sqrt(w11 / w00);
    if (2 * w11 - 2 * c * w10 <= kEnhancerLimit * w11) {
        for (int k = 0; k < kEnhBlock; ++k) out[k] = c * y[k];
        return;
    }
    const float denom = w00 * w11 - w10 * w10;
    if (denom <= 1e-4f * w00 * w11) {
        std::copy(x0, x0 + kEnhBlock, out);
        return;
    }
    const float b = kEnhancerLimit;
    // With these a and bx, the squared change of the output from x0 comes to exactly
    // kEnhancerLimit * w11, the most the limit allows.
    const float a = std::sqrt((b - b * b / 4) * w11 * w11 / denom);
    const float bx = 1 - b / 2 - a * w10 / w11;
    for (int k = 0; k < kEnhBlock; ++k) out[k] = a * y[k] + bx * x0[k];
}

}  // namespace vocari::codec::ilbc

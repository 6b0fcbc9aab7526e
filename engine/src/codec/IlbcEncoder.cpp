/*
 * Encodes one block of 16-bit samples into an iLBC frame. It keeps past samples, LSFs and filter
 * state across calls, so blocks must reach one Encoder in order. encode high-passes the block,
 * analyse finds LSFs through windowed autocorrelation and Levinson recursion, and quantizeLsf
 * codes them. Interpolated quantised filters give the residual, while unquantised ones,
 * bandwidth-expanded, give the perceptual weighting. chooseStart and searchState code the state;
 * walkTargets then drives searchTarget and constructTarget over every codebook target, rebuilding
 * the decoder's excitation, and pack writes the bits.
 */
#include "codec/IlbcEncoder.h"

#include <algorithm>
#include <cmath>

namespace vocari::codec::ilbc {

namespace {

constexpr int kWindow = 240;
constexpr float kAnalysisChirp = 0.9025f;
constexpr float kWeightChirp = 0.4222f;
constexpr float kMaxGain = 1.3f;

float energy(const float* x, int n) {
    float sum = 0;
    for (int i = 0; i < n; ++i) sum += x[i] * x[i];
    return sum;
}

// Solves A(z) = 1 + sum c[k]·z^-k from the autocorrelation r, with k the reflection coefficient
// and err the remaining prediction error. Silence (r[0] <= 0) gives A(z) = 1. If err reaches zero,
// the recursion stops and the higher coefficients stay 0.
void levinson(const float* r, float* a) {
    std::fill(a, a + kOrder + 1, 0.0f);
    a[0] = 1.0f;
    if (r[0] <= 0) return;
    double err = r[0];
    double c[kOrder + 1] = {1.0};
    for (int i = 1; i <= kOrder; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += c[j] * r[i - j];
        const double k = -acc / err;
        double next[kOrder + 1];
        for (int j = 1; j < i; ++j) next[j] = c[j] + k * c[i - j];
        for (int j = 1; j < i; ++j) c[j] = next[j];
        c[i] = k;
        err *= 1.0 - k * k;
        if (err <= 0) break;
    }
    for (int i = 0; i <= kOrder; ++i) a[i] = static_cast<float>(c[i]);
}

int nearest(const float* table, int n, float value, float scale = 1.0f) {
    int best = 0;
    float bestDist = std::fabs(table[0] * scale - value);
    for (int i = 1; i < n; ++i) {
        const float d = std::fabs(table[i] * scale - value);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

}  // namespace

// lookback_ is the history kept before each block. 80 + 160 = 240 fills exactly one kWindow, while
// 60 + 240 = 300 lets a first window start at the oldest sample and the last window end at the
// newest.
Encoder::Encoder(const ModeInfo& mode) : mode_(mode), lookback_(mode.blockLength == 160 ? 80 : 60) {
    std::copy(kLsfMean, kLsfMean + kOrder, lsfPrevious_);
    std::copy(kLsfMean, kLsfMean + kOrder, lsfQuantizedPrevious_);
    // Symmetric Hann window, w(i) = 0.5(1 - cos(2pi(i+1)/241)), filled from both ends at once.
    for (int i = 0; i < kWindow / 2; ++i) {
        const double w = 0.5 * (1.0 - std::cos(2.0 * M_PI * (i + 1) / (kWindow + 1)));
        hanning_[i] = hanning_[kWindow - 1 - i] = static_cast<float>(w);
    }
    // Rises over 220 samples and falls over the last 20: centred late in the block
    // without looking ahead.
    for (int i = 0; i < 220; ++i) {
        const double s = std::sin(M_PI * (i + 1) / 441.0);
        asymmetric_[i] = static_cast<float>(s * s);
    }
    for (int i = 220; i < kWindow; ++i)
        asymmetric_[i] = static_cast<float>(std::cos((i - 220) * M_PI / 40.0));
    lagWindow_[0] = 1.0001f;  // a noise floor 40 dB down
    for (int i = 1; i <= kOrder; ++i) {
        // Gaussian lag window; lag 1 gives x ≈ 0.0471 and a weight of about 0.9989, and higher
        // lags are damped more.
        const double x = 2.0 * M_PI * 60.0 * i / 8000.0;
        lagWindow_[i] = static_cast<float>(std::exp(-0.5 * x * x));
    }
}

void Encoder::analyse(const float* block, float* lsf) {
    const int n = mode_.blockLength;
    const int total = lookback_ + n;
    std::copy(block, block + n, history_ + lookback_);
    for (int s = 0; s < mode_.lpcSets; ++s) {
        float windowed[kWindow];
        // With two sets, the first uses the Hann window over the oldest kWindow samples and the
        // second uses the asymmetric one over the newest; a single set uses the asymmetric window.
        const bool first = mode_.lpcSets == 2 && s == 0;
        const float* src = first ? history_ : history_ + total - kWindow;
        const float* win = first ? hanning_ : asymmetric_;
        for (int i = 0; i < kWindow; ++i) windowed[i] = src[i] * win[i];
        float r[kOrder + 1];
        for (int lag = 0; lag <= kOrder; ++lag) {
            float sum = 0;
            for (int i = 0; i + lag < kWindow; ++i) sum += windowed[i] * windowed[i + lag];
            r[lag] = sum * lagWindow_[lag];
        }
        float a[kOrder + 1], expanded[kOrder + 1];
        levinson(r, a);
        bandwidthExpand(a, expanded, kAnalysisChirp);
        // If no valid LSFs result, set 0 reuses the previous frame's unquantised LSFs, which
        // encode's interpolateLpc keeps current, and later sets copy set 0.
        if (!lpcToLsf(expanded, lsf + s * kOrder)) {
            const float* fallback = s > 0 ? lsf : lsfPrevious_;
            std::copy(fallback, fallback + kOrder, lsf + s * kOrder);
        }
    }
    std::copy(history_ + total - lookback_, history_ + total, history_);
}

void Encoder::quantizeLsf(const float* lsf, int* indices, float* quantized) const {
    for (int s = 0; s < mode_.lpcSets; ++s) {
        int pos = 0;
        for (int split = 0; split < kSplits; ++split) {
            const int dim = kSplitDim[split];
            const float* x = lsf + s * kOrder + pos;
            int best = 0;
            float bestDist = 1e30f;
            for (int c = 0; c < kSplitSize[split]; ++c) {
                const float* cb = kLsfCodebook + kSplitOffset[split] + c * dim;
                float d = 0;
                for (int j = 0; j < dim; ++j) d += (x[j] - cb[j]) * (x[j] - cb[j]);
                if (d < bestDist) {
                    bestDist = d;
                    best = c;
                }
            }
            indices[s * kSplits + split] = best;
            pos += dim;
        }
    }
    // Passing the indices through dequantizeLsf and stabilizeLsf gives the exact values the
    // synthesis filters are built from.
    dequantizeLsf(indices, mode_.lpcSets, quantized);
    stabilizeLsf(quantized, mode_.lpcSets);
}

// The two neighbouring sub-blocks of most residual energy, tapered at their ends and
// biased towards the middle of the frame.
int Encoder::chooseStart(const float* residual) const {
    // Candidate s covers 0-based sub-blocks s-1 and s. bias has one entry per candidate: six
    // sub-blocks use five entries, and any other count uses kBias20's three. A tie keeps the
    // earlier start.
    static constexpr float kTaper[5] = {1.0f / 6, 2.0f / 6, 3.0f / 6, 4.0f / 6, 5.0f / 6};
    static constexpr float kBias30[5] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};
    static constexpr float kBias20[3] = {0.9f, 1.0f, 0.9f};
    const float* bias = mode_.subBlocks == 6 ? kBias30 : kBias20;
    int best = 1;
    float bestScore = -1;
    for (int s = 1; s < mode_.subBlocks; ++s) {
        const int from = (s - 1) * kSubLength;
        const int to = (s + 1) * kSubLength;
        float sum = 0;
        for (int i = from; i < to; ++i) {
            float w = 1.0f;
            if (i < from + 5) w = kTaper[i - from];
            if (i >= to - 5) w = kTaper[to - 1 - i];
            sum += w * residual[i] * residual[i];
        }
        const float score = bias[s - 1] * sum;
        if (score > bestScore) {
            bestScore = score;
            best = s;
        }
    }
    return best;
}

void Encoder::searchState(const float* residual, const float* synth, const float* weight,
                          FrameParams& p, float* decoded) const {
    const int len = mode_.stateShort;
    float buf[2 * 58] = {};
    std::copy(residual, residual + len, buf);
    // Spread the samples' phases with the all-pass filter the decoder undoes.
    float filtered[2 * 58];
    for (int n = 0; n < 2 * len; ++n) {
        float sum = 0;
        for (int m = 0; m <= kOrder && m <= n; ++m) sum += synth[kOrder - m] * buf[n - m];
        for (int i = 1; i <= kOrder && i <= n; ++i) sum -= synth[i] * filtered[n - i];
        filtered[n] = sum;
    }
    float x[58];
    float peak = 0;
    for (int k = 0; k < len; ++k) {
        x[k] = filtered[k] + filtered[k + len];
        peak = std::max(peak, std::fabs(x[k]));
    }
    // Picks the table entry nearest log10 of the peak, with the peak floored at 1 so the log is
    // never negative. Multiplying by 4.5 / 10^entry maps the peak near 4.5, and decodeState
    // divides by the same factor.
    p.scale = nearest(kStateScale, 64, std::log10(std::max(peak, 1.0f)));
    const float scale = 4.5f / std::pow(10.0f, kStateScale[p.scale]);
    for (int k = 0; k < len; ++k) x[k] *= scale;

    // Quantise sample by sample so the error is small after perceptual weighting.
    float wx[58], wq[58];
    for (int n = 0; n < len; ++n) {
        float sum = x[n];
        for (int i = 1; i <= kOrder && i <= n; ++i) sum -= weight[i] * wx[n - i];
        wx[n] = sum;
    }
    // Greedy noise feedback: predicted is the weighting filter's response to the levels chosen so
    // far. Picking the level nearest wx[n] - predicted minimises |wx[n] - wq[n]| at each sample.
    for (int n = 0; n < len; ++n) {
        float predicted = 0;
        for (int i = 1; i <= kOrder && i <= n; ++i) predicted -= weight[i] * wq[n - i];
        const int level = nearest(kStateLevels, 8, wx[n] - predicted);
        p.state[n] = level;
        wq[n] = kStateLevels[level] + predicted;
    }
    // Rebuilds the state as decodeState does, so the codebook memory in walkTargets starts from
    // those samples.
    decodeState(p.scale, p.state, synth, len, decoded);
}

void Encoder::searchTarget(const float* mem, int lMem, const float* target, int len, int slot,
                           const float* weight, int* index, int* gain) const {
    // Memory and target run together through 1/W(z) from zero state. The search then compares them
    // in the weighted domain, and the target picks up the memory's ringing.
    float buf[kCbMemory + kSubLength];
    std::copy(mem, mem + lMem, buf);
    std::copy(target, target + len, buf + lMem);
    float zero[kOrder] = {};
    synthesize(buf, lMem + len, weight, zero);
    float t[kSubLength];
    std::copy(buf + lMem, buf + lMem + len, t);
    const float targetEnergy = energy(t, len);

    const int size = codebookSize(lMem, len);
    const int base = lMem - len + 1;
    const int section = size / 2;
    float vectors[256 * kSubLength];
    float energies[256];
    codebookVectors(buf, lMem, len, vectors);
    for (int i = 0; i < size; ++i) energies[i] = energy(vectors + i * len, len);

    float quantized[kStages];
    for (int s = 0; s < kStages; ++s) {
        const int searched = std::min(kSearchRange[slot][s], base);
        int best = -1;
        float bestMeasure = 0, bestGain = 0;
        // The least-squares gain g = cross/energy removes cross·g = cross²/energy of error.
        // Vectors are skipped if their energy is near zero, if |g| reaches kMaxGain, or if they
        // correlate non-positively at stage 0.
        auto consider = [&](int i) {
            if (energies[i] <= 1e-6f) return;
            const float* v = vectors + i * len;
            float cross = 0;
            for (int j = 0; j < len; ++j) cross += t[j] * v[j];
            const float g = cross / energies[i];
            if (std::fabs(g) >= kMaxGain || (s == 0 && cross <= 0)) return;
            const float measure = cross * g;
            if (measure > bestMeasure) {
                bestMeasure = measure;
                best = i;
                bestGain = g;
            }
        };
        // Only the first searched plain lags of each section are tried, but every augmented vector
        // in both sections is tried.
        for (int i = 0; i < searched; ++i) consider(i);
        for (int i = base; i < section; ++i) consider(i);
        for (int i = section; i < section + searched; ++i) consider(i);
        for (int i = section + base; i < size; ++i) consider(i);
        if (best < 0) best = 0;
        index[s] = best;
        // Gains are quantised the way dequantizeGain decodes them: stage 0 absolutely, and later
        // stages relative to the previous quantised gain's magnitude, floored at 0.1.
        if (s == 0) {
            gain[s] = nearest(kGain5, 32, bestGain);
        } else {
            const float scale = std::max(std::fabs(quantized[s - 1]), 0.1f);
            gain[s] =
                s == 1 ? nearest(kGain4, 16, bestGain, scale) : nearest(kGain3, 8, bestGain, scale);
        }
        quantized[s] = dequantizeGain(gain[s], s == 0 ? 1.0f : quantized[s - 1], s);
        const float* v = vectors + best * len;
        for (int j = 0; j < len; ++j) t[j] -= quantized[s] * v[j];
    }

    // Squared-error matching codes quiet; raise the first gain (which scales the others)
    // towards the target's energy, at most to twice its value.
    float coded[kSubLength] = {};
    for (int s = 0; s < kStages; ++s) {
        const float* v = vectors + index[s] * len;
        for (int j = 0; j < len; ++j) coded[j] += quantized[s] * v[j];
    }
    const float codedEnergy = energy(coded, len);
    const float g0 = quantized[0];
    if (codedEnergy > 0 && g0 > 0) {
        int chosen = gain[0];
        // Takes the highest index from the current one up that keeps the rescaled coded energy
        // below the target's and the gain below 2·g0. For example, with g0 = 0.5 and a target four
        // times the coded energy, both limits fall at 1.0.
        for (int i = gain[0]; i < 32; ++i) {
            if (codedEnergy * kGain5[i] * kGain5[i] < targetEnergy * g0 * g0 &&
                kGain5[i] < 2.0f * g0)
                chosen = i;
        }
        gain[0] = chosen;
    }
}

void Encoder::encode(const int16_t* in, uint8_t* out) {
    const int n = mode_.blockLength;
    constexpr int kStride = kOrder + 1;
    float block[kMaxBlock];
    for (int i = 0; i < n; ++i) block[i] = in[i];
    highPass_.run(kHpInZero, kHpInPole, block, n);

    FrameParams p;
    float lsf[2 * kOrder], quantized[2 * kOrder];
    analyse(block, lsf);
    quantizeLsf(lsf, p.lsf, quantized);
    float synth[kMaxSub * kStride], plain[kMaxSub * kStride], weight[kMaxSub * kStride];
    // synth uses the quantised LSFs and plain uses the unquantised ones, which only feed the
    // weighting filters; each call updates its own previous-frame LSFs.
    interpolateLpc(quantized, lsfQuantizedPrevious_, mode_, synth);
    interpolateLpc(lsf, lsfPrevious_, mode_, plain);
    for (int i = 0; i < mode_.subBlocks; ++i)
        bandwidthExpand(plain + i * kStride, weight + i * kStride, kWeightChirp);

    float residual[kMaxBlock];
    for (int i = 0; i < mode_.subBlocks; ++i)
        analyze(block + i * kSubLength, kSubLength, synth + i * kStride, residual + i * kSubLength,
                analysisMemory_);

    p.start = chooseStart(residual);
    const int len = mode_.stateShort;
    const int diff = kStateLength - len;
    const int first = (p.start - 1) * kSubLength;
    // The state takes whichever end of the two-sub-block span has more residual energy; the diff
    // samples at the other end become the short target.
    p.stateFirst = energy(residual + first, len) > energy(residual + first + diff, len) ? 1 : 0;
    const int startPos = first + (p.stateFirst ? 0 : diff);

    float decoded[kMaxBlock] = {};
    searchState(residual + startPos, synth + (p.start - 1) * kStride,
                weight + (p.start - 1) * kStride, p, decoded + startPos);
    walkTargets(
        mode_, p.start, p.stateFirst != 0, decoded, residual,
        [&](const float* mem, int lMem, const float* target, float* o, int n2, int slot, int sub) {
            // Slot 0 fills the extra fields, and slot k fills the (k-1)th group of kStages. Each
            // target uses its own sub-block's weighting filter, and constructTarget writes the
            // coded excitation that later targets' memory is built from.
            int* index = slot == 0 ? p.extraIndex : p.index + (slot - 1) * kStages;
            int* gain = slot == 0 ? p.extraGain : p.gain + (slot - 1) * kStages;
            searchTarget(mem, lMem, target, n2, slot, weight + sub * kStride, index, gain);
            constructTarget(mem, lMem, n2, index, gain, o);
        });
    // Converts slot 1's later-stage indices to their 7-bit wire form, the inverse of
    // widenFirstSubBlockIndices.
    narrowFirstSubBlockIndices(p.index);
    pack(p, mode_, out);
}

}  // namespace vocari::codec::ilbc

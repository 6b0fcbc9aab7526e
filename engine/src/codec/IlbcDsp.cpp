/*
 * Implements the codec steps that its encoder and decoder share. pack and unpack both walk the
 * frame's fields through forEachField, so its visit order is the wire order within each class.
 * Quantised LSFs go through dequantizeLsf, stabilizeLsf and interpolateLpc, which calls lsfToLpc
 * once per sub-block; lpcToLsf goes the other way for analysis. synthesize, analyze and Biquad
 * keep their filter state in memory the caller holds across calls. The codebook functions build
 * excitation vectors from past excitation for constructTarget.
 */
#include "codec/IlbcDsp.h"

#include <algorithm>
#include <cmath>

namespace vocari::codec::ilbc {

namespace {

// Writes MSB first and only ORs in the one bits, so the buffer must start zeroed, which pack
// ensures; put(5, 3) at position 0 leaves byte 0 as 0xA0.
class BitWriter {
  public:
    explicit BitWriter(uint8_t* out) : out_(out) {}
    void put(unsigned value, int bits) {
        for (int b = bits - 1; b >= 0; --b) {
            if ((value >> b) & 1u) out_[pos_ >> 3] |= static_cast<uint8_t>(0x80u >> (pos_ & 7));
            ++pos_;
        }
    }

  private:
    uint8_t* out_;
    int pos_ = 0;
};

class BitReader {
  public:
    explicit BitReader(const uint8_t* in) : in_(in) {}
    unsigned get(int bits) {
        unsigned value = 0;
        for (int b = 0; b < bits; ++b) {
            value = (value << 1) | ((in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u);
            ++pos_;
        }
        return value;
    }

  private:
    const uint8_t* in_;
    int pos_ = 0;
};

// Visits every parameter of the frame with its bit allocation, in bitstream order
// within one class.
template <class Visit>
void forEachField(FrameParams& p, const ModeInfo& mode, Visit&& visit) {
    // Adding, removing or reordering a visit changes the wire format for pack and unpack at once;
    // mode's lpcSets, stateShort and codedSubBlocks decide how many entries are visited.
    const BitAllocation& b = *mode.bits;
    for (int k = 0; k < kSplits * mode.lpcSets; ++k) visit(p.lsf[k], b.lsf[k]);
    visit(p.start, b.start);
    visit(p.stateFirst, b.stateFirst);
    visit(p.scale, b.scale);
    for (int k = 0; k < mode.stateShort; ++k) visit(p.state[k], b.stateSample);
    for (int k = 0; k < kStages; ++k) visit(p.extraIndex[k], b.extraIndex[k]);
    for (int k = 0; k < kStages; ++k) visit(p.extraGain[k], b.extraGain[k]);
    for (int i = 0; i < mode.codedSubBlocks; ++i)
        for (int k = 0; k < kStages; ++k) visit(p.index[i * kStages + k], b.index[i][k]);
    for (int i = 0; i < mode.codedSubBlocks; ++i)
        for (int k = 0; k < kStages; ++k) visit(p.gain[i * kStages + k], b.gain[i][k]);
}

// Counts the bits of one parameter that are sent in later classes, which are its low-order bits;
// bits {2, 3, 1} at class 0 give 4.
int bitsAfter(const ClassBits& bits, int cls) {
    int n = 0;
    for (int c = cls + 1; c < 3; ++c) n += bits[c];
    return n;
}

}  // namespace

void pack(const FrameParams& params, const ModeInfo& mode, uint8_t* out) {
    std::fill(out, out + mode.bytes, 0);
    BitWriter writer(out);
    FrameParams copy = params;
    for (int cls = 0; cls < 3; ++cls) {
        forEachField(copy, mode, [&](int& value, const ClassBits& bits) {
            if (bits[cls] == 0) return;
            // Sends only this class's slice of the value. With bits {2, 3, 1} and value 45 (binary
            // 101101), class 0 sends 45 >> 4 = 10, class 1 sends (45 >> 1) & 7 = 110, and class 2
            // sends 45 & 1 = 1.
            const unsigned v = static_cast<unsigned>(value) >> bitsAfter(bits, cls);
            writer.put(v & ((1u << bits[cls]) - 1), bits[cls]);
        });
    }
    writer.put(0, 1);  // empty-frame flag
}

bool unpack(const uint8_t* in, const ModeInfo& mode, FrameParams& params) {
    // Fields must start at zero because each class shifts the value so far up and appends its own
    // bits below; this rebuilds 101101 from 10, 110 and 1.
    params = FrameParams{};
    BitReader reader(in);
    for (int cls = 0; cls < 3; ++cls) {
        forEachField(params, mode, [&](int& value, const ClassBits& bits) {
            if (bits[cls] == 0) return;
            value = static_cast<int>((static_cast<unsigned>(value) << bits[cls]) |
                                     reader.get(bits[cls]));
        });
    }
    const bool empty = reader.get(1) != 0;
    // The state fills sub-blocks start - 1 and start, so start must lie in 1..subBlocks - 1.
    return !empty && params.start >= 1 && params.start <= mode.subBlocks - 1;
}

// Stage 0 is left as it is. Later stages map wire values 44..107 up to 108..171 and 108..127 up to
// 236..255, and leave 0..43 unchanged. narrowFirstSubBlockIndices is the exact inverse: 50 becomes
// 114 and then 50 again.
void widenFirstSubBlockIndices(int* index) {
    for (int k = 1; k < kStages; ++k) {
        if (index[k] >= 44 && index[k] < 108)
            index[k] += 64;
        else if (index[k] >= 108 && index[k] < 128)
            index[k] += 128;
    }
}

void narrowFirstSubBlockIndices(int* index) {
    for (int k = 1; k < kStages; ++k) {
        if (index[k] >= 108 && index[k] < 172)
            index[k] -= 64;
        else if (index[k] >= 236)
            index[k] -= 128;
    }
}

// Index i of a split selects kSplitDim[split] values starting i rows past kSplitOffset[split] in
// the flat table; the splits are laid end to end to form each set.
void dequantizeLsf(const int* indices, int sets, float* lsf) {
    for (int s = 0; s < sets; ++s) {
        int pos = 0;
        for (int split = 0; split < kSplits; ++split) {
            const float* cb = kLsfCodebook + kSplitOffset[split] +
                              indices[s * kSplits + split] * kSplitDim[split];
            for (int j = 0; j < kSplitDim[split]; ++j) lsf[s * kOrder + pos++] = cb[j];
        }
    }
}

void stabilizeLsf(float* lsf, int sets) {
    constexpr float kMinGap = 0.039f;  // about 50 Hz
    constexpr float kHalfStep = 0.0195f;
    constexpr float kLowest = 0.01f;
    constexpr float kHighest = 3.14f;
    // Two passes are needed because adjusting one pair can narrow the gap to the pair checked just
    // before it.
    for (int pass = 0; pass < 2; ++pass) {
        for (int s = 0; s < sets; ++s) {
            for (int k = 0; k < kOrder - 1; ++k) {
                float* l = lsf + s * kOrder + k;
                if (l[1] - l[0] < kMinGap) {
                    // An out-of-order pair keeps the lower one and moves the upper one just
                    // above it, as every deployed decoder does; encoder and decoder must
                    // agree on this exactly.
                    if (l[1] < l[0]) {
                        l[1] = l[0] + kHalfStep;
                    } else {
                        // For example, 1.00 and 1.02 become 0.9805 and 1.0395.
                        l[0] -= kHalfStep;
                        l[1] += kHalfStep;
                    }
                }
                l[0] = std::clamp(l[0], kLowest, kHighest);
            }
        }
    }
}

// P and Q are built as products of 1 - 2cos(w) z^-1 + z^-2. Each product is updated from the high
// degree down so it multiplies in place, and is then multiplied by 1 + z^-1 or 1 - z^-1. Both
// start at 1, so a[0] = 1, and the top terms cancel in the average.
void lsfToLpc(const float* lsf, float* a) {
    // A(z) = (P(z) + Q(z)) / 2, P holding the even-numbered frequencies and a root at
    // z = -1, Q the odd ones and a root at z = 1.
    double p[kOrder + 2] = {1.0};
    double q[kOrder + 2] = {1.0};
    int degree = 0;
    for (int i = 0; i < kOrder / 2; ++i) {
        const double cp = -2.0 * std::cos(static_cast<double>(lsf[2 * i]));
        const double cq = -2.0 * std::cos(static_cast<double>(lsf[2 * i + 1]));
        for (int k = degree + 2; k >= 2; --k) {
            p[k] += cp * p[k - 1] + p[k - 2];
            q[k] += cq * q[k - 1] + q[k - 2];
        }
        p[1] += cp * p[0];
        q[1] += cq * q[0];
        degree += 2;
    }
    for (int k = kOrder + 1; k >= 1; --k) {
        p[k] += p[k - 1];
        q[k] -= q[k - 1];
    }
    for (int k = 0; k <= kOrder; ++k) a[k] = static_cast<float>(0.5 * (p[k] + q[k]));
}

namespace {

// The symmetric degree-10 polynomial c at e^{jw}, rotated to be real, as a sum of
// Chebyshev polynomials in x = cos(w).
double onCircle(const double* c, double x) {
    // Adds c[kOrder/2] and 2·c[kOrder/2 - k]·T_k(x) for k = 1..kOrder/2, stepping T with T_{k+1} =
    // 2x·T_k - T_{k-1}.
    double sum = c[kOrder / 2];
    double previous = 1.0, current = x;  // T0, T1
    for (int k = 1; k <= kOrder / 2; ++k) {
        sum += 2.0 * c[kOrder / 2 - k] * current;
        const double next = 2.0 * x * current - previous;
        previous = current;
        current = next;
    }
    return sum;
}

// Roots in (0, pi), found as sign changes on a grid and refined by bisection in w.
int roots(const double* c, double* out) {
    // The grid has 512 steps of about 0.0061 rad each; two roots inside one step give no sign
    // change and are not found. Each root found is bisected 24 times, and zero counts as
    // non-positive.
    constexpr int kGrid = 512;
    int found = 0;
    double prevW = 0, prevV = onCircle(c, 1.0);
    for (int g = 1; g <= kGrid && found < kOrder / 2; ++g) {
        const double w = M_PI * g / kGrid;
        const double v = onCircle(c, std::cos(w));
        if ((prevV <= 0) != (v <= 0)) {
            double lo = prevW, hi = w, vlo = prevV;
            for (int it = 0; it < 24; ++it) {
                const double mid = 0.5 * (lo + hi);
                const double vm = onCircle(c, std::cos(mid));
                if ((vm <= 0) == (vlo <= 0)) {
                    lo = mid;
                    vlo = vm;
                } else {
                    hi = mid;
                }
            }
            out[found++] = 0.5 * (lo + hi);
        }
        prevW = w;
        prevV = v;
    }
    return found;
}

}  // namespace

// Forms p = A(z) + z^-(kOrder+1)·A(1/z) and q = A(z) minus that reversal, which inverts lsfToLpc's
// construction; p is symmetric and q antisymmetric.
bool lpcToLsf(const float* a, float* lsf) {
    double p[kOrder + 2], q[kOrder + 2];
    for (int k = 0; k <= kOrder + 1; ++k) {
        const double ak = k <= kOrder ? a[k] : 0.0;
        const double ar = k >= 1 ? a[kOrder + 1 - k] : 0.0;
        p[k] = ak + ar;
        q[k] = ak - ar;
    }
    // Remove the trivial roots: P / (1 + z^-1), Q / (1 - z^-1).
    double pp[kOrder + 1], qq[kOrder + 1];
    pp[0] = p[0];
    qq[0] = q[0];
    // Running division: pp[k] = p[k] - pp[k-1] removes the factor 1 + z^-1, and qq[k] = q[k] +
    // qq[k-1] removes 1 - z^-1. This leaves the symmetric polynomials that onCircle evaluates.
    for (int k = 1; k <= kOrder; ++k) {
        pp[k] = p[k] - pp[k - 1];
        qq[k] = q[k] + qq[k - 1];
    }
    double rp[kOrder / 2], rq[kOrder / 2];
    if (roots(pp, rp) != kOrder / 2 || roots(qq, rq) != kOrder / 2) return false;
    for (int i = 0; i < kOrder / 2; ++i) {
        lsf[2 * i] = static_cast<float>(rp[i]);
        lsf[2 * i + 1] = static_cast<float>(rq[i]);
    }
    // The roots of P and Q must interleave and rise strictly, or the result is rejected.
    for (int i = 1; i < kOrder; ++i)
        if (lsf[i] <= lsf[i - 1]) return false;
    return true;
}

// Scales a[k] by chirp^k, which moves every pole inward; with chirp 0.9, a[2] is multiplied by
// 0.81.
void bandwidthExpand(const float* in, float* out, float chirp) {
    float factor = 1.0f;
    for (int k = 0; k <= kOrder; ++k) {
        out[k] = in[k] * factor;
        factor *= chirp;
    }
}

void interpolateLpc(const float* lsf, float* previous, const ModeInfo& mode, float* a) {
    float mixed[kOrder];
    auto mix = [&](const float* x, const float* y, float wx) {
        for (int k = 0; k < kOrder; ++k) mixed[k] = wx * x[k] + (1.0f - wx) * y[k];
    };
    // Sub-block 0 takes the midpoint of the previous frame's last set and this frame's first set.
    // Later sub-blocks give the first set weights 1, 2/3, 1/3, 0 and 0. Blending ordered LSFs
    // keeps them ordered, which is why the mixing happens before lsfToLpc.
    if (mode.lpcSets == 2) {
        static constexpr float kWeight[5] = {1.0f, 2.0f / 3, 1.0f / 3, 0.0f, 0.0f};
        mix(previous, lsf, 0.5f);
        lsfToLpc(mixed, a);
        for (int i = 1; i < mode.subBlocks; ++i) {
            mix(lsf, lsf + kOrder, kWeight[i - 1]);
            lsfToLpc(mixed, a + i * (kOrder + 1));
        }
        std::copy(lsf + kOrder, lsf + 2 * kOrder, previous);
    } else {
        // The previous frame's LSFs get weights 0.75, 0.5, 0.25 and 0, so the last sub-block uses
        // this frame's set alone.
        static constexpr float kWeight[4] = {0.75f, 0.5f, 0.25f, 0.0f};
        for (int i = 0; i < mode.subBlocks; ++i) {
            mix(previous, lsf, kWeight[i]);
            lsfToLpc(mixed, a + i * (kOrder + 1));
        }
        std::copy(lsf, lsf + kOrder, previous);
    }
}

// at = -1 reads memory[kOrder - 1], the newest output. For n < kOrder, e.g. n = 4, the memory
// shifts left by 4 and the new outputs fill its last 4 slots.
void synthesize(float* x, int n, const float* a, float* memory) {
    for (int i = 0; i < n; ++i) {
        float sum = x[i];
        for (int k = 1; k <= kOrder; ++k) {
            const int at = i - k;
            sum -= a[k] * (at >= 0 ? x[at] : memory[kOrder + at]);
        }
        x[i] = sum;
    }
    if (n >= kOrder) {
        std::copy(x + n - kOrder, x + n, memory);
    } else {
        std::copy(memory + n, memory + kOrder, memory);
        std::copy(x, x + n, memory + kOrder - n);
    }
}

void analyze(const float* x, int n, const float* a, float* y, float* memory) {
    for (int i = 0; i < n; ++i) {
        float sum = x[i];
        for (int k = 1; k <= kOrder; ++k) {
            const int at = i - k;
            sum += a[k] * (at >= 0 ? x[at] : memory[kOrder + at]);
        }
        y[i] = sum;
    }
    if (n >= kOrder) {
        std::copy(x + n - kOrder, x + n, memory);
    } else {
        std::copy(memory + n, memory + kOrder, memory);
        std::copy(x, x + n, memory + kOrder - n);
    }
}

void Biquad::run(const float* zero, const float* pole, float* x, int n) {
    for (int i = 0; i < n; ++i) {
        const float in = x[i];
        const float out = zero[0] * in + zero[1] * x1 + zero[2] * x2 - pole[1] * y1 - pole[2] * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = out;
        x[i] = out;
    }
}

float dequantizeGain(int index, float previous, int stage) {
    // A previous gain of -0.05 gives a scale of 0.1; masking keeps any index inside its table.
    const float scale = std::max(std::fabs(previous), 0.1f);
    switch (stage) {
        case 0:
            return kGain5[index & 31];
        case 1:
            return scale * kGain4[index & 15];
        default:
            return scale * kGain3[index & 7];
    }
}

// Each of the two sections (base and expanded) has lMem - len + 1 plain lags, plus kSubLength/2
// augmented ones for full sub-blocks. For example, lMem 100 and len kSubLength (40) give 2·(61 +
// 20) = 162.
int codebookSize(int lMem, int len) {
    const int base = lMem - len + 1;
    const int augmented = len == kSubLength ? kSubLength / 2 : 0;
    return 2 * (base + augmented);
}

namespace {

// The expanded section's memory: the base memory through an 8-tap fractional-delay
// filter, zero beyond its ends.
void expandMemory(const float* mem, int lMem, float* out) {
    for (int t = 0; t < lMem; ++t) {
        float sum = 0;
        for (int i = 0; i < kCbFilterLen; ++i) {
            const int at = t + i - (kCbFilterLen / 2 - 1);
            if (at >= 0 && at < lMem) sum += kCbFilter[i] * mem[at];
        }
        out[t] = sum;
    }
}

// Pitch-like vector for lags 20..39, shorter than the target: the segment `lag` back
// repeated, its seam cross-faded over five samples.
void augmentedVector(const float* end, int lag, float* out) {
    // end points just past the newest sample. With lag 20, out[0..14] copy end[-20..-6],
    // out[15..19] fade from end[j - 20] towards end[j - 40] with alpha 0 to 0.8, and out[20..39]
    // copy end[-20..-1] again.
    const int low = lag - 5;
    for (int j = 0; j < low; ++j) out[j] = end[j - lag];
    for (int j = low; j < lag; ++j) {
        const float alpha = 0.2f * static_cast<float>(j - low);
        out[j] = (1.0f - alpha) * end[j - lag] + alpha * end[j - 2 * lag];
    }
    for (int j = lag; j < kSubLength; ++j) out[j] = end[j - 2 * lag];
}

}  // namespace

namespace {

// Vector `index` of one section (base or expanded) built from that section's memory.
void sectionVector(const float* src, int lMem, int index, int len, float* out) {
    // Index 0 is the newest len samples, and each later index starts one sample earlier. From base
    // on, the vector is augmented with lag index - base + kSubLength/2.
    const int base = lMem - len + 1;
    if (index < base) {
        const int k = index + len;
        std::copy(src + lMem - k, src + lMem - k + len, out);
    } else {
        augmentedVector(src + lMem, index - base + kSubLength / 2, out);
    }
}

}  // namespace

void codebookVector(const float* mem, int lMem, int index, int len, float* out) {
    const int section = codebookSize(lMem, len) / 2;
    if (index < 0 || index >= 2 * section) {
        std::fill(out, out + len, 0.0f);
        return;
    }
    if (index < section) {
        sectionVector(mem, lMem, index, len, out);
        return;
    }
    // The upper half repeats the same layout over filtered memory, which is built only when it is
    // needed.
    float expanded[kCbMemory];
    expandMemory(mem, lMem, expanded);
    sectionVector(expanded, lMem, index - section, len, out);
}

void codebookVectors(const float* mem, int lMem, int len, float* out) {
    const int section = codebookSize(lMem, len) / 2;
    float expanded[kCbMemory];
    expandMemory(mem, lMem, expanded);
    for (int i = 0; i < section; ++i) {
        sectionVector(mem, lMem, i, len, out + i * len);
        sectionVector(expanded, lMem, i, len, out + (section + i) * len);
    }
}

void constructTarget(const float* mem, int lMem, int len, const int* index, const int* gain,
                     float* out) {
    float vec[kSubLength];
    // Each later stage scales by the gain just decoded, the same chain that searchTarget quantises
    // against; stage 0's gain does not depend on g.
    float g = 1.0f;
    std::fill(out, out + len, 0.0f);
    for (int s = 0; s < kStages; ++s) {
        g = dequantizeGain(gain[s], g, s);
        codebookVector(mem, lMem, index[s], len, vec);
        for (int j = 0; j < len; ++j) out[j] += g * vec[j];
    }
}

void decodeState(int scale, const int* levels, const float* a, int len, float* out) {
    // Undoes searchState's scaling by 4.5 / 10^table. Levels are reversed into a 2·len buffer, so
    // len may not exceed 58.
    const float amplitude = std::pow(10.0f, kStateScale[scale & 63]) / 4.5f;
    float buf[2 * 58];
    for (int k = 0; k < len; ++k) buf[len - 1 - k] = amplitude * kStateLevels[levels[k] & 7];
    std::fill(buf + len, buf + 2 * len, 0.0f);
    // All-pass: numerator is A(z) reversed, denominator A(z), zero initial state.
    float filtered[2 * 58];
    for (int n = 0; n < 2 * len; ++n) {
        float sum = 0;
        for (int m = 0; m <= kOrder && m <= n; ++m) sum += a[kOrder - m] * buf[n - m];
        for (int i = 1; i <= kOrder && i <= n; ++i) sum -= a[i] * filtered[n - i];
        filtered[n] = sum;
    }
    // Reversing back and adding the tail onto the head yields len samples, the same folding that
    // searchState uses.
    for (int k = 0; k < len; ++k) out[k] = filtered[len - 1 - k] + filtered[2 * len - 1 - k];
}

}  // namespace vocari::codec::ilbc

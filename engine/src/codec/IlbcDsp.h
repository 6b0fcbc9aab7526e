#pragma once

#include <cstdint>

#include "codec/IlbcTables.h"

// Pieces of the iLBC codec that its encoder and decoder share: the frame's parameters
// and their bit packing, LSF handling, filters, and the adaptive codebook.
namespace vocari::codec::ilbc {

struct FrameParams {
    int lsf[kSplits * 2] = {};
    int start = 0;  // 1-based position of the state's two sub-blocks
    int stateFirst = 0;
    int scale = 0;
    int state[58] = {};
    int extraIndex[kStages] = {};  // the short target beside the state
    int extraGain[kStages] = {};
    int index[kStages * kMaxCodedSub] = {};
    int gain[kStages * kMaxCodedSub] = {};
};

// Bits are ordered by sensitivity class, each parameter's high bits in the lowest class;
// the frame's last bit is the empty-frame flag.
void pack(const FrameParams& params, const ModeInfo& mode, uint8_t* out);
// False for an empty (flagged) frame or one whose state position is out of range.
bool unpack(const uint8_t* in, const ModeInfo& mode, FrameParams& params);

// The first 40-sample sub-block's later stages search a shorter codebook; on the wire
// their indices are packed into 7 bits.
void widenFirstSubBlockIndices(int* index);
void narrowFirstSubBlockIndices(int* index);

void dequantizeLsf(const int* indices, int sets, float* lsf);
// Keeps quantised LSFs ordered and apart, so the synthesis filter is stable.
void stabilizeLsf(float* lsf, int sets);
void lsfToLpc(const float* lsf, float* a);
// False when the polynomial's roots could not all be found.
bool lpcToLsf(const float* a, float* lsf);
void bandwidthExpand(const float* in, float* out, float chirp);
// One LPC set per sub-block from this frame's LSFs and the previous frame's last one
// (`previous`, updated).
void interpolateLpc(const float* lsf, float* previous, const ModeInfo& mode, float* a);

// All-pole 1/A(z) in place; `memory` holds the last kOrder outputs, oldest first.
void synthesize(float* x, int n, const float* a, float* memory);
// FIR A(z); `memory` holds the last kOrder inputs, oldest first.
void analyze(const float* x, int n, const float* a, float* y, float* memory);

struct Biquad {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void run(const float* zero, const float* pole, float* x, int n);
};

float dequantizeGain(int index, float previous, int stage);
// Codebook vector `index` of length `len` from memory `mem` (time order, newest last).
// Out-of-range indices give silence.
void codebookVector(const float* mem, int lMem, int index, int len, float* out);
int codebookSize(int lMem, int len);
// Every vector of the codebook, codebookSize() of them one after another.
void codebookVectors(const float* mem, int lMem, int len, float* out);
// The three-stage sum for one target.
void constructTarget(const float* mem, int lMem, int len, const int* index, const int* gain,
                     float* out);
void decodeState(int scale, const int* levels, const float* a, int len, float* out);

// Visits a frame's codebook targets in coding order: the short target beside the state,
// sub-blocks after it, then sub-blocks before it (time-reversed). `code(mem, lMem, target,
// out, len, slot, subBlock)` fills `out` (coding direction); slot 0 is the short target.
// `decoded` must already hold the state; `original` may be null.
template <class Code>
void walkTargets(const ModeInfo& mode, int start, bool stateFirst, float* decoded,
                 const float* original, Code&& code) {
    const int len = mode.stateShort;
    const int diff = kStateLength - len;
    const int startPos = (start - 1) * kSubLength + (stateFirst ? 0 : diff);
    float mem[kCbMemory];
    float target[kMaxBlock];
    float out[kMaxBlock];
    if (stateFirst) {
        for (int k = 0; k < kCbMemory - len; ++k) mem[k] = 0;
        for (int k = 0; k < len; ++k) mem[kCbMemory - len + k] = decoded[startPos + k];
        code(mem + kCbMemory - kStateCbMemory, kStateCbMemory,
             original ? original + startPos + len : nullptr, decoded + startPos + len, diff, 0,
             (startPos + len) / kSubLength);
    } else {
        for (int k = 0; k < kCbMemory - len; ++k) mem[k] = 0;
        for (int k = 0; k < len; ++k) mem[kCbMemory - 1 - k] = decoded[startPos + k];
        if (original)
            for (int k = 0; k < diff; ++k) target[k] = original[startPos - 1 - k];
        code(mem + kCbMemory - kStateCbMemory, kStateCbMemory, original ? target : nullptr, out,
             diff, 0, start - 1);
        for (int k = 0; k < diff; ++k) decoded[startPos - 1 - k] = out[k];
    }
    int slot = 1;
    const int forward = mode.subBlocks - start - 1;
    if (forward > 0) {
        for (int k = 0; k < kCbMemory - kStateLength; ++k) mem[k] = 0;
        for (int k = 0; k < kStateLength; ++k)
            mem[kCbMemory - kStateLength + k] = decoded[(start - 1) * kSubLength + k];
        for (int s = 0; s < forward; ++s) {
            const int pos = (start + 1 + s) * kSubLength;
            code(mem, kCbMemory, original ? original + pos : nullptr, decoded + pos, kSubLength,
                 slot++, start + 1 + s);
            for (int k = 0; k < kCbMemory - kSubLength; ++k) mem[k] = mem[k + kSubLength];
            for (int k = 0; k < kSubLength; ++k) mem[kCbMemory - kSubLength + k] = decoded[pos + k];
        }
    }
    const int backward = start - 1;
    if (backward > 0) {
        int gotten = kSubLength * (mode.subBlocks + 1 - start);
        if (gotten > kCbMemory) gotten = kCbMemory;
        for (int k = 0; k < kCbMemory - gotten; ++k) mem[k] = 0;
        for (int k = 0; k < gotten; ++k)
            mem[kCbMemory - 1 - k] = decoded[(start - 1) * kSubLength + k];
        const int total = backward * kSubLength;
        if (original)
            for (int k = 0; k < total; ++k) target[k] = original[total - 1 - k];
        for (int s = 0; s < backward; ++s) {
            code(mem, kCbMemory, original ? target + s * kSubLength : nullptr, out + s * kSubLength,
                 kSubLength, slot++, start - 2 - s);
            for (int k = 0; k < kCbMemory - kSubLength; ++k) mem[k] = mem[k + kSubLength];
            for (int k = 0; k < kSubLength; ++k)
                mem[kCbMemory - kSubLength + k] = out[s * kSubLength + k];
        }
        for (int k = 0; k < total; ++k) decoded[total - 1 - k] = out[k];
    }
}

}  // namespace vocari::codec::ilbc

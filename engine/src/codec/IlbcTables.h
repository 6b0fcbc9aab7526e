#pragma once

#include <cstddef>

// Shared constants and tables of the iLBC codec (20 and 30 ms frames).
namespace vocari::codec::ilbc {

inline constexpr int kOrder = 10;          // LPC order
inline constexpr int kSubLength = 40;      // samples per sub-block
inline constexpr int kStateLength = 80;    // two sub-blocks hold the start state
inline constexpr int kStages = 3;          // codebook stages per target
inline constexpr int kCbMemory = 147;      // adaptive codebook memory, 40-sample targets
inline constexpr int kStateCbMemory = 85;  // memory for the short target next to the state
inline constexpr int kCbFilterLen = 8;
inline constexpr int kMaxBlock = 240;
inline constexpr int kMaxSub = 6;
inline constexpr int kMaxCodedSub = 4;
inline constexpr int kSplits = 3;
inline constexpr int kEnhBlock = 80;
inline constexpr int kEnhBuffer = 640;  // eight enhancer blocks
inline constexpr int kEnhBlocks = 8;

inline constexpr int kSplitDim[kSplits] = {3, 3, 4};
inline constexpr int kSplitSize[kSplits] = {64, 128, 128};
inline constexpr int kSplitOffset[kSplits] = {0, 64 * 3, 64 * 3 + 128 * 3};

// Vectors searched per stage: the short target, then each 40-sample sub-block in
// coding order. Only the first stage of the first sub-block has a shorter list than its
// codebook allows; the short target's memory holds just the state.
inline constexpr int kSearchRange[5][kStages] = {
    {58, 58, 58}, {108, 44, 44}, {108, 108, 108}, {108, 108, 108}, {108, 108, 108}};

using ClassBits = int[3];

struct BitAllocation {
    ClassBits lsf[6];
    ClassBits start;
    ClassBits stateFirst;
    ClassBits scale;
    ClassBits stateSample;
    ClassBits extraIndex[kStages];
    ClassBits extraGain[kStages];
    ClassBits index[kMaxCodedSub][kStages];
    ClassBits gain[kMaxCodedSub][kStages];
};

// What differs between the two frame lengths.
struct ModeInfo {
    int blockLength;     // samples per frame
    int subBlocks;       // 40-sample sub-blocks per frame
    int codedSubBlocks;  // sub-blocks coded from the codebook (all but the state's two)
    int lpcSets;         // LSF vectors sent per frame
    int stateShort;      // scalar-coded state samples
    int bytes;
    const BitAllocation* bits;
};

extern const float kLsfCodebook[64 * 3 + 128 * 3 + 128 * 4];
extern const float kLsfMean[kOrder];
extern const float kStateScale[64];
extern const float kStateLevels[8];
extern const float kGain5[32];
extern const float kGain4[16];
extern const float kGain3[8];
extern const float kCbFilter[kCbFilterLen];
extern const float kUpsample[4][7];
extern const float kDownsampleFilter[7];
extern const float kHpInZero[3];
extern const float kHpInPole[3];
extern const float kHpOutZero[3];
extern const float kHpOutPole[3];
extern const BitAllocation kBits20;
extern const BitAllocation kBits30;

inline const ModeInfo kMode20{160, 4, 2, 1, 57, 38, &kBits20};
inline const ModeInfo kMode30{240, 6, 4, 2, 58, 50, &kBits30};

}  // namespace vocari::codec::ilbc

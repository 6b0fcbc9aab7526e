#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// Audio helpers shared by the engine's tests and benchmarks: raw sample files, the
// loudness envelope that vocoders keep, its correlation and alignment, and the CPU
// time of a named thread.
namespace vocari::test {

inline constexpr size_t kSampleRate = 8000;

// Speech-like test audio: coloured noise (fixed `seed`) under a syllable envelope
// floor + (1 - floor) * |sin(2 pi syllableHz t)|, so vocoders have something to keep.
std::vector<int16_t> speechLike(size_t seconds, unsigned seed, double syllableHz = 1.3,
                                double floor = 0.1);

// Raw 16-bit little-endian samples, as the engine's file backend reads and writes them.
FILE* writeRaw(const std::vector<int16_t>& samples);  // a rewound temporary file
std::vector<int16_t> readRaw(FILE* file);

// Mean absolute level in 10 ms steps of s[from, from + count).
std::vector<double> envelope(const std::vector<int16_t>& s, size_t from, size_t count);
// Pearson correlation of the common length; 0 when either is flat or shorter than 2.
double correlation(const std::vector<double>& a, const std::vector<double>& b);
// The best envelope correlation of sent[from, from + count) within `received` at a lag
// of 0 to maxLag samples in steps of `step`, and that lag.
std::pair<double, size_t> alignEnvelope(const std::vector<int16_t>& sent,
                                        const std::vector<int16_t>& received, size_t from,
                                        size_t count, size_t maxLag, size_t step = 80);
// The mean of alignEnvelope's best correlation over each of the first `seconds` seconds
// of `sent` at `rate`, each second found on its own within 4000 samples (the echo's
// delay may move during a call).
double meanEnvelopeCorrelation(const std::vector<int16_t>& sent,
                               const std::vector<int16_t>& received, size_t rate, size_t seconds);

// CPU time in ns of this process's threads with the given name (from schedstat); -1
// when it cannot be read.
long long threadCpuNs(const std::string& name);
// How many times those threads were put on a CPU (each wake-up counts once).
long long threadWakeups(const std::string& name);

}  // namespace vocari::test

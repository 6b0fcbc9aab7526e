/*
 * Produces repeatable speech-like test audio and writes and reads it as raw 16-bit little-endian
 * samples. It compares sent and received audio by their amplitude envelopes, searching over a
 * range of delays for the best match. It also sums per-thread CPU time and scheduling counts from
 * /proc for threads with a given name.
 */
#include "support/Signals.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

namespace vocari::test {

std::vector<int16_t> speechLike(size_t seconds, unsigned seed, double syllableHz, double floor) {
    // A fixed seed gives the same signal on every run built with the same standard library.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> out(seconds * kSampleRate);
    double low = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // One-pole low-pass noise: each value keeps three quarters of the last one, which dulls
        // the hiss into a rumble.
        low = 0.75 * low + 0.25 * noise(random);
        const double t = static_cast<double>(i) / kSampleRate;
        // |sin| peaks twice per period, so syllableHz = 2 gives four loud stretches a second, and
        // the envelope never drops below `floor`.
        const double env = floor + (1 - floor) * std::abs(std::sin(2 * M_PI * syllableHz * t));
        // Clamped short of full scale so that the cast cannot overflow int16.
        out[i] = static_cast<int16_t>(std::clamp(9000 * env * low, -32000.0, 32000.0));
    }
    return out;
}

// The caller owns the returned file; tmpfile removes it once it is closed. It is rewound so the
// reader starts at the first sample, and nullptr is returned when no file could be made.
FILE* writeRaw(const std::vector<int16_t>& samples) {
    FILE* f = std::tmpfile();
    if (!f) return nullptr;
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        std::fputc(u & 0xff, f);
        // Low byte first: -2, which is 0xfffe, is written as 0xfe, 0xff.
        std::fputc(u >> 8, f);
    }
    std::rewind(f);
    return f;
}

std::vector<int16_t> readRaw(FILE* f) {
    // Flushed and rewound, so a file that has just been written is read from its start.
    std::fflush(f);
    std::rewind(f);
    std::vector<int16_t> out;
    int lo, hi;
    // Reads whole pairs only; an odd last byte is dropped. The pair 0xff, 0xff becomes -1 through
    // the int16_t cast.
    while ((lo = std::fgetc(f)) != EOF && (hi = std::fgetc(f)) != EOF)
        out.push_back(static_cast<int16_t>(lo | (hi << 8)));
    return out;
}

std::vector<double> envelope(const std::vector<int16_t>& s, size_t from, size_t count) {
    std::vector<double> e;
    // Mean absolute value over blocks of 80 samples. Only whole blocks inside both the window and
    // the signal count, so count = 8000 gives 100 values, and fewer if the signal ends first.
    for (size_t at = from; at + 80 <= from + count && at + 80 <= s.size(); at += 80) {
        double sum = 0;
        for (size_t i = at; i < at + 80; ++i) sum += std::abs(static_cast<double>(s[i]));
        e.push_back(sum / 80);
    }
    return e;
}

// Pearson correlation over the shorter length. It returns 0 for fewer than two values or when
// either side is constant, which avoids dividing by zero.
double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    if (n < 2) return 0;
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= static_cast<double>(n);
    mb /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

std::pair<double, size_t> alignEnvelope(const std::vector<int16_t>& sent,
                                        const std::vector<int16_t>& received, size_t from,
                                        size_t count, size_t maxLag, size_t step) {
    const auto a = envelope(sent, from, count);
    std::pair<double, size_t> best{-1, 0};
    // Stops at maxLag or as soon as the shifted window would run past the received signal. The
    // strict > keeps the smallest lag among ties, and {-1, 0} comes back when no lag fits.
    for (size_t lag = 0; lag <= maxLag && from + lag + count <= received.size(); lag += step) {
        const double c = correlation(a, envelope(received, from + lag, count));
        if (c > best.first) best = {c, lag};
    }
    return best;
}

double meanEnvelopeCorrelation(const std::vector<int16_t>& sent,
                               const std::vector<int16_t>& received, size_t rate, size_t seconds) {
    double total = 0;
    // Exactly `seconds` windows of `rate` samples, each aligned on its own with up to 4000 samples
    // of lag, so drifting delay does not lower the mean.
    for (size_t from = 0; from + rate <= seconds * rate; from += rate)
        total += alignEnvelope(sent, received, from, rate, 4000).first;
    return total / static_cast<double>(seconds);
}

// Sums the first schedstat field, time on the CPU in nanoseconds, over every thread in this
// process with this name, or returns -1 when /proc cannot be read. A thread that exits during the
// scan reads as an empty name and is skipped.
long long threadCpuNs(const std::string& name) {
    long long total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        // Skips "." and "..".
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream stat(base + "/schedstat");
        long long ns = 0;
        stat >> ns;
        total += ns;
    }
    closedir(dir);
    return total;
}

long long threadWakeups(const std::string& name) {
    long long total = 0;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        const std::string base = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(base + "/comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        // The third field of schedstat: how many times the thread was scheduled in.
        std::ifstream stat(base + "/schedstat");
        long long ns = 0, waitNs = 0, slices = 0;
        stat >> ns >> waitNs >> slices;
        total += slices;
    }
    closedir(dir);
    return total;
}

}  // namespace vocari::test

#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/Signals.h"

// How faithfully and how steadily an echo call played back what was sent: each
// 250-ms window of the sent signal is looked for in the played audio, and the lag at
// which it matches best is the playout delay (the whole loop included) at that moment.
namespace vocari::bench {

struct Windows {
    int count = 0;
    int matched = 0;            // correlation above 0.9
    std::vector<double> lagMs;  // of the matched windows
    double correlationSum = 0;

    double matchedShare() const { return count ? static_cast<double>(matched) / count : 0; }
    double meanCorrelation() const { return count ? correlationSum / count : 0; }
    double spreadMs() const {
        if (lagMs.empty()) return -1;
        const auto [lo, hi] = std::minmax_element(lagMs.begin(), lagMs.end());
        return *hi - *lo;
    }
    // Between the 5th and the 95th percentile: the delay most of the call, without
    // the odd window a vocoder's envelope matches a little off.
    double spread90Ms() const {
        if (lagMs.empty()) return -1;
        auto sorted = lagMs;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) {
            return sorted[std::min(sorted.size() - 1,
                                   static_cast<size_t>(q * static_cast<double>(sorted.size())))];
        };
        return at(0.95) - at(0.05);
    }
    double medianMs() const {
        if (lagMs.empty()) return -1;
        auto sorted = lagMs;
        std::nth_element(sorted.begin(),
                         sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        return sorted[sorted.size() / 2];
    }
};

constexpr size_t kWindow = vocari::test::kSampleRate / 4;

// The windows of sent[from, to) found in `played`, in 1-ms steps of lag. A quarter of
// a second of envelope can match by chance far off, so the lag is first found over
// whole seconds (up to `maxLagMs`) and each window then looked for within 100 ms of it.
inline Windows measure(const std::vector<int16_t>& sent, const std::vector<int16_t>& played,
                       size_t from, size_t to, size_t maxLagMs = 400) {
    std::vector<size_t> coarse;
    for (size_t at = from; at + 8 * kWindow <= to; at += 8 * kWindow) {
        const auto [c, lag] =
            vocari::test::alignEnvelope(sent, played, at, 8 * kWindow, maxLagMs * 8, 8);
        if (c > 0.5) coarse.push_back(lag);
    }
    Windows w;
    if (coarse.empty()) return w;
    std::nth_element(coarse.begin(),
                     coarse.begin() + static_cast<std::ptrdiff_t>(coarse.size() / 2), coarse.end());
    const size_t base = coarse[coarse.size() / 2];
    const size_t low = base > 800 ? base - 800 : 0;
    // Shifting `played` by `low` turns the search into 0..200 ms from there.
    const std::vector<int16_t> shifted(played.begin() + static_cast<std::ptrdiff_t>(low),
                                       played.end());
    for (size_t at = from; at + kWindow <= to; at += kWindow) {
        if (at + low + kWindow > played.size()) break;
        auto [c, lag] = vocari::test::alignEnvelope(sent, shifted, at, kWindow, 1600, 8);
        lag += low;
        if (c < -0.5) break;  // the played audio ends here
        if (std::getenv("VOCARI_BENCH_TRACE"))
            std::fprintf(stderr, "%.2f s lag %.1f ms corr %.3f\n", static_cast<double>(at) / 8000,
                         static_cast<double>(lag) / 8, c);
        ++w.count;
        w.correlationSum += c;
        if (c > 0.9) {
            ++w.matched;
            w.lagMs.push_back(static_cast<double>(lag) / 8);
        }
    }
    return w;
}

}  // namespace vocari::bench

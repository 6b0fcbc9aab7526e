#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/FilterChain.h"

namespace vocari::dsp {
namespace {

constexpr size_t kFrame = FilterChain::kFrame;

double energy(std::span<const int16_t> s) {
    double e = 0;
    for (int16_t v : s) e += static_cast<double>(v) * v;
    return e;
}

// Far-end speech (noise under a syllable envelope) played by the speaker, and the
// microphone hearing it back through a room: 32 ms later (the sound system's buffers
// and the air), quieter, with a reflection.
struct EchoScene {
    std::vector<int16_t> far, mic;
    explicit EchoScene(size_t seconds) {
        std::mt19937 random(5);
        std::normal_distribution<double> noise(0, 1);
        far.resize(seconds * 8000);
        double low = 0;
        for (size_t i = 0; i < far.size(); ++i) {
            low = 0.6 * low + 0.4 * noise(random);
            const double env =
                0.3 + 0.7 * std::abs(std::sin(2 * M_PI * 2.0 * static_cast<double>(i) / 8000));
            far[i] = static_cast<int16_t>(std::clamp(7000 * env * low, -32000.0, 32000.0));
        }
        mic.assign(far.size(), 0);
        for (size_t i = 0; i < far.size(); ++i) {
            double v = 0;
            if (i >= 256) v += 0.5 * far[i - 256];
            if (i >= 360) v -= 0.2 * far[i - 360];
            mic[i] = static_cast<int16_t>(v);
        }
    }
};

// Runs the scene through the chain as the engine does: each tick the microphone frame
// is filtered, then the frame for the speaker is handed over. Returns the echo
// reduction over the last two seconds, in dB.
double echoReduction(int mask) {
    EchoScene scene(12);
    FilterChain chain;
    chain.setFilters(mask);
    double before = 0, after = 0;
    std::vector<int16_t> frame(kFrame);
    for (size_t at = 0; at + kFrame <= scene.far.size(); at += kFrame) {
        std::copy_n(scene.mic.begin() + static_cast<std::ptrdiff_t>(at), kFrame, frame.begin());
        const double in = energy(frame);
        chain.process(frame);
        if (at >= scene.far.size() - 2 * 8000) {
            before += in;
            after += energy(frame);
        }
        chain.played(std::span(scene.far).subspan(at, kFrame));
    }
    return 10 * std::log10(before / std::max(after, 1.0));
}

TEST(FilterChain, EchoCancellerRemovesAtLeast20DbOfASyntheticEcho) {
    for (int mask : {FilterChain::kEcho, FilterChain::kEchoSuppress}) {
        SCOPED_TRACE(mask);
        EXPECT_GE(echoReduction(mask), 20.0);
    }
    // Without the echo bits the echo passes untouched.
    EXPECT_NEAR(echoReduction(0), 0.0, 0.01);
}

TEST(FilterChain, NoiseReductionQuietsSteadyNoiseAndAgcLiftsAQuietVoice) {
    std::mt19937 random(9);
    std::normal_distribution<double> noise(0, 300);
    auto run = [&](int mask, double amplitude, bool tone) {
        FilterChain chain;
        chain.setFilters(mask);
        std::vector<int16_t> frame(kFrame);
        double out = 0, in = 0;
        for (int f = 0; f < 400; ++f) {
            for (size_t i = 0; i < kFrame; ++i) {
                const double t = static_cast<double>(f * kFrame + i) / 8000;
                frame[i] = static_cast<int16_t>(tone ? amplitude * std::sin(2 * M_PI * 300 * t) *
                                                           (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t))
                                                     : noise(random));
            }
            const double e = energy(frame);
            chain.process(frame);
            if (f >= 300) {
                in += e;
                out += energy(frame);
            }
        }
        return 10 * std::log10(out / in);
    };
    EXPECT_LE(run(FilterChain::kDenoise, 0, false), -6.0);
    EXPECT_GE(run(FilterChain::kAgc, 300, true), 6.0);
    EXPECT_NEAR(run(0, 300, true), 0.0, 0.01);
}

TEST(FilterChain, SwitchingFiltersActsOnTheNextFrame) {
    FilterChain chain;
    std::vector<int16_t> frame(kFrame, 1000), copy;
    chain.setFilters(0);
    copy = frame;
    chain.process(frame);
    EXPECT_EQ(frame, copy);
    chain.setFilters(FilterChain::kDenoise | FilterChain::kEchoSuppress | 0x70);
    EXPECT_EQ(chain.filters(), FilterChain::kDenoise | FilterChain::kEchoSuppress);
    std::mt19937 random(1);
    for (auto& v : frame) v = static_cast<int16_t>(random() % 2000 - 1000);
    copy = frame;
    chain.process(frame);
    EXPECT_NE(frame, copy);
}

}  // namespace
}  // namespace vocari::dsp

/*
 * Checks the mixer by running one-tick buffers of a single repeated sample through it.
 * Table-driven cases set the input gain, output gain and mic boost, then read the result of
 * applyInputGain and mixSpeaker. A NaN or infinite gain must leave the earlier setting in place.
 * silent() and inputDb() are checked against the threshold and the level of a constant signal.
 * Sounds are played over muted calls: their count of plays is tracked and stopSound reports what
 * was left. Each case builds a fresh Mixer, so no setting carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "media/Mixer.h"

namespace vocari::media {
namespace {

// Every buffer is one tick of this many samples. Checking both the first and the last sample shows
// the whole buffer was treated alike.
constexpr size_t kTick = 160;

std::vector<int16_t> constant(int16_t value) { return std::vector<int16_t>(kTick, value); }

TEST(MixerTest, GainsScaleAndClipTheMicrophoneAndTheSpeaker) {
    struct Case {
        const char* what;
        double inputGain;
        bool boost;
        double outputGain;
        int16_t in;
        int16_t micOut;
        int16_t speakerOut;
    };
    // Worked rows: boost multiplies by ten, so 1000 becomes 10000, and 5000 would be 50000 but is
    // held at 32767. Gains of 4.0 and 9.0 act as 1.0, and -1.0 acts as 0. The speaker column never
    // gets the boost.
    const Case cases[] = {
        {"unity passes as is", 1.0, false, 1.0, 1000, 1000, 1000},
        {"half", 0.5, false, 0.25, 1000, 500, 250},
        {"boost is ten times", 1.0, true, 1.0, 1000, 10000, 1000},
        {"boost clips at full scale", 1.0, true, 1.0, 5000, 32767, 5000},
        {"negative clips too", 1.0, true, 1.0, -5000, -32768, -5000},
        {"above one is held at one", 4.0, false, 9.0, 1000, 1000, 1000},
        {"below zero is held at zero", -1.0, false, -1.0, 1000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mixer mixer;
        mixer.setInputGain(c.inputGain);
        mixer.setOutputGain(c.outputGain);
        mixer.setMicBoost(c.boost);
        auto mic = constant(c.in);
        mixer.applyInputGain(mic);
        EXPECT_EQ(mic[0], c.micOut);
        EXPECT_EQ(mic[kTick - 1], c.micOut);
        auto speaker = constant(c.in);
        mixer.mixSpeaker(speaker);
        EXPECT_EQ(speaker[0], c.speakerOut);
    }
}

TEST(MixerTest, AGainThatIsNotANumberLeavesTheGainAsItWas) {
    Mixer mixer;
    mixer.setInputGain(0.5);
    mixer.setInputGain(std::numeric_limits<double>::quiet_NaN());
    mixer.setOutputGain(0.25);
    mixer.setOutputGain(std::numeric_limits<double>::infinity());
    EXPECT_EQ(mixer.inputGain(), 0.5);
    EXPECT_EQ(mixer.outputGain(), 0.25);
}

TEST(MixerTest, SilenceGateAndLevels) {
    struct Case {
        const char* what;
        float threshold;
        int16_t amplitude;  // a constant signal: its level is 20 log10(amplitude / 32768)
        bool silent;
        float db;
    };
    // From the formula beside amplitude, 100 gives about -50.3 dB and 1000 about -30.3 dB. A
    // threshold of -99 lets even all-zero input through, and that input reads -99. A threshold of
    // 0 holds back even full scale.
    const Case cases[] = {
        {"-99 sends even silence", -99.0f, 0, false, -99.0f},
        {"full scale is 0 dB", -99.0f, 32767, false, 0.0f},
        {"below the threshold is held back", -40.0f, 100, true, -50.3f},
        {"above the threshold is sent", -40.0f, 1000, false, -30.3f},
        {"zero or more holds everything back", 0.0f, 32767, true, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mixer mixer;
        mixer.setSilenceThreshold(c.threshold);
        const auto mic = constant(c.amplitude);
        EXPECT_EQ(mixer.silent(mic), c.silent);
        EXPECT_NEAR(mixer.inputDb(), c.db, 0.1);
    }
}

TEST(MixerTest, SoundsPlayOverTheCallsTheirNumberOfTimes) {
    std::vector<int16_t> samples(100, 2000);

    Mixer mixer;
    mixer.setCallsMuted(true);
    const int first = mixer.playSound(samples, 1, false);
    const int second = mixer.playSound(samples, -1, true);
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);

    // The muted call is not heard; both sounds are, added together.
    auto speaker = constant(31000);
    mixer.mixSpeaker(speaker);
    // Each sample is the two sounds summed, 2000 + 2000. The call's 31000 is gone because calls
    // are muted.
    EXPECT_EQ(speaker[0], 4000);
    EXPECT_EQ(speaker[99], 4000);
    EXPECT_EQ(speaker[100], 2000);  // the first sound has ended, the loop goes on
    EXPECT_NEAR(mixer.outputDb(), Mixer::levelDb(speaker), 1e-6);

    // The one played once is gone; the loop plays until stopped.
    EXPECT_EQ(mixer.stopSound(first), -1);
    EXPECT_EQ(mixer.stopSound(second), 0);
    EXPECT_FALSE(mixer.playingSounds());
    EXPECT_EQ(mixer.playSound({}, 1, false), -1);
}

}  // namespace
}  // namespace vocari::media

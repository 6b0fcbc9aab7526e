#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "codec/G711.h"
#include "dsp/JitterBuffer.h"
#include "media/VoiceCodec.h"
#include "wire/Iax2.h"

namespace vocari::dsp {
namespace {

constexpr uint32_t kAlaw = iax::format::Alaw;

// A frame whose samples all carry its number (in A-law's finest steps, where it
// decodes exactly), so the order of play can be read back.
std::vector<uint8_t> numbered(int n) {
    std::vector<int16_t> pcm(160, static_cast<int16_t>(8 + 16 * (n % 32)));
    std::vector<uint8_t> out(160);
    codec::alawEncode(pcm, out);
    return out;
}

constexpr int kConcealed = -2;

// The frame's number; kConcealed for audio made up in place of a frame.
int numberOf(std::span<const int16_t> frame) {
    if (std::any_of(frame.begin(), frame.end(), [&](int16_t v) { return v != frame[0]; }))
        return kConcealed;
    return static_cast<int>(std::lround((frame[0] - 8) / 16.0));
}

// Drives a buffer on a simulated clock: packets arrive at their send time plus a
// delay, and 20 ms are played at every tick.
class Simulation {
  public:
    // `stampMs` is the sender's stamp when it strays from the frame's place.
    void send(int frame, int delayMs, int stampMs = -1) {
        arrivals_.push_back({frame * 20 + delayMs, frame, stampMs < 0 ? frame * 20 : stampMs});
    }
    // Plays until `untilMs`; returns the frame number heard at each tick (-1: silence
    // or concealment that no frame explains).
    std::vector<int> run(int untilMs) {
        std::vector<int> heard;
        int16_t out[160];
        std::sort(arrivals_.begin(), arrivals_.end());
        size_t next = 0;
        for (; now_ < untilMs; now_ += 20) {
            for (; next < arrivals_.size() && arrivals_[next].at <= now_; ++next) {
                const Arrival& a = arrivals_[next];
                buffer_.insert(static_cast<uint32_t>(a.stampMs), kAlaw, numbered(a.frame), now_);
            }
            const bool playing = buffer_.pop(out, codec_);
            heard.push_back(playing ? numberOf(out) : -1);
            delays_.push_back(buffer_.stats().delayMs);
            // Frame numbers repeat every 32 frames (640 ms), more than any delay here.
            if (heard.back() >= 0)
                playout_.push_back({now_, (now_ - heard.back() * 20 + 640 * 1000) % 640});
        }
        arrivals_.erase(arrivals_.begin(), arrivals_.begin() + static_cast<std::ptrdiff_t>(next));
        return heard;
    }
    JitterBuffer buffer_;
    media::VoiceCodec codec_;
    std::vector<int> delays_;
    // For each frame heard: when, and how long after it was sent.
    std::vector<std::pair<int, int>> playout_;

  private:
    struct Arrival {
        int at;
        int frame;
        int stampMs;
        bool operator<(const Arrival& o) const { return at != o.at ? at < o.at : frame < o.frame; }
    };
    std::vector<Arrival> arrivals_;
    int now_ = 0;
};

TEST(JitterBuffer, ReorderedPacketsPlayInTheirOrder) {
    Simulation sim;
    const int delays[] = {0, 30, 0, 0, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int f = 0; f < 16; ++f) sim.send(f, delays[f]);
    const auto heard = sim.run(500);
    std::vector<int> played;
    for (int h : heard)
        if (h >= 0) played.push_back(h);
    ASSERT_GE(played.size(), 14u);
    // Each frame plays once, in order; the two late ones may be given up while the
    // delay is still growing.
    EXPECT_TRUE(std::adjacent_find(played.begin(), played.end(), std::greater_equal<int>()) ==
                played.end());
    EXPECT_GE(sim.buffer_.stats().outOfOrder, 1);
}

TEST(JitterBuffer, AMissingPacketIsConcealedAndCountsAsLost) {
    Simulation sim;
    for (int f = 0; f < 30; ++f)
        if (f != 12) sim.send(f, 0);
    const auto heard = sim.run(700);
    // Audio is made up where 12 should be; nothing goes silent.
    const auto at11 = std::find(heard.begin(), heard.end(), 11);
    ASSERT_LT(at11 + 2, heard.end());
    EXPECT_EQ(at11[1], kConcealed);
    EXPECT_EQ(at11[2], 13);
    const auto firstPlayed = std::find_if(heard.begin(), heard.end(), [](int h) { return h >= 0; });
    const auto lastPlayed = std::find(heard.begin(), heard.end(), 29);
    ASSERT_NE(lastPlayed, heard.end());
    EXPECT_EQ(std::count(firstPlayed, lastPlayed, -1), 0);
    EXPECT_EQ(sim.buffer_.stats().lost, 1);
}

// iLBC's 30 ms packets against the 20 ms play steps: every sample of the stream plays,
// in order and decoded exactly as a straight decode of all packets would, with nothing
// made up in between; a missing packet counts as one lost 20 ms frame (its 30 ms,
// rounded down).
TEST(JitterBuffer, IlbcThirtyMillisecondPacketsPlayWithoutGaps) {
    constexpr uint32_t kIlbc = iax::format::Ilbc;
    for (int missing : {-1, 40}) {
        SCOPED_TRACE(missing);
        media::VoiceCodec sender, direct, played;
        std::vector<int16_t> signal(3 * 8000);
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<int16_t>(6000 * std::sin(0.07 * static_cast<double>(i)) *
                                             std::sin(0.002 * static_cast<double>(i)));
        std::vector<std::vector<uint8_t>> packets;
        std::vector<int16_t> expected, decoded;
        for (size_t at = 0; at + 240 <= signal.size(); at += 240) {
            packets.emplace_back();
            ASSERT_TRUE(sender.encode(kIlbc, std::span(signal).subspan(at, 240), packets.back()));
            ASSERT_EQ(packets.back().size(), 50u);
            ASSERT_TRUE(direct.decode(kIlbc, packets.back(), decoded));
            expected.insert(expected.end(), decoded.begin(), decoded.end());
        }
        JitterBuffer buffer;
        std::vector<int16_t> heard;
        size_t next = 0;
        for (int64_t t = 0; t < 3400; t += 20) {
            for (; next < packets.size() && static_cast<int64_t>(next) * 30 <= t; ++next)
                if (static_cast<int>(next) != missing)
                    buffer.insert(static_cast<uint32_t>(next * 30), kIlbc, packets[next], t);
            int16_t out[160];
            if (buffer.pop(out, played)) heard.insert(heard.end(), std::begin(out), std::end(out));
        }
        EXPECT_EQ(buffer.stats().lost, missing < 0 ? 0 : 1);
        if (missing >= 0) continue;
        // The stream starts after the buffer's delay; from there on it is all there.
        const size_t length = 2 * 8000;
        auto start = std::search(heard.begin(), heard.end(), expected.begin(),
                                 expected.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(start, heard.end()) << "the stream did not play through unbroken";
    }
}

// Random jitter up to 60 ms for a minute: every packet comes, the delay settles near
// the jitter and does not creep up; once the jitter stops, the delay comes down.
TEST(JitterBuffer, DelayFollowsTheJitterWithoutGrowing) {
    Simulation sim;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> jitter(0, 60);
    for (int f = 0; f < 3000; ++f) sim.send(f, jitter(random));
    for (int f = 3000; f < 4500; ++f) sim.send(f, 0);
    const auto heard = sim.run(90000);
    auto meanDelay = [&](int fromMs, int toMs) {
        double sum = 0;
        for (int i = fromMs / 20; i < toMs / 20; ++i) sum += sim.delays_[static_cast<size_t>(i)];
        return sum / ((toMs - fromMs) / 20);
    };
    const double early = meanDelay(10000, 30000);
    const double late = meanDelay(40000, 60000);
    EXPECT_LE(late, early + 20);
    EXPECT_LE(late, 140);
    EXPECT_GE(late, 20);  // it did wait for the jitter
    EXPECT_LT(meanDelay(80000, 90000), late);
    // Most late packets are absorbed: only a few percent are concealed.
    EXPECT_LT(sim.buffer_.stats().lost, 3000 / 20);
    EXPECT_GT(std::count_if(heard.begin(), heard.end(), [](int h) { return h >= 0; }), 4000);
}

// How long after its sending each frame is played, against the arrival pattern. Loss
// (random, in bursts, on a stream whose stamps stray a millisecond or two off its
// grid, as a sender's first stamp does) is concealed in place: the delay does not move
// by more than a frame all call long and every frame that came plays whole. A packet
// now and then a frame late costs at most one frame of delay, once. Packets that keep
// coming late move the delay up, and it comes down once they stop.
TEST(JitterBuffer, LossIsConcealedInPlaceWhileLatenessMovesTheDelay) {
    struct Arrival {
        int delayMs;  // -1: never comes
        int stampMs;  // -1: the frame's own place
    };
    using Pattern = std::function<Arrival(int, std::mt19937&)>;
    auto lost = [](std::mt19937& r, int percent) {
        return std::uniform_int_distribution<int>(0, 99)(r) < percent;
    };
    struct Case {
        const char* name;
        Pattern arrival;
        // For a steady pattern, how far the delay may move over the call (the lateness
        // it has to take in once); 0: the delay must grow in [20 s, 60 s) and fall back.
        int spreadMs;
    };
    const Case cases[] = {
        {"5 % random loss",
         [&](int, std::mt19937& r) {
             return Arrival{lost(r, 5) ? -1 : 0, -1};
         },
         20},
        {"bursts of 4 every 3 s",
         [](int f, std::mt19937&) {
             return Arrival{f > 50 && f % 150 < 4 ? -1 : 0, -1};
         },
         20},
        {"5 % loss, the first stamp 1 ms on (kept above zero)",
         [&](int f, std::mt19937& r) {
             return Arrival{lost(r, 5) ? -1 : 5, f == 0 ? 1 : -1};
         },
         20},
        {"5 % loss, stamps within 2 ms of their place",
         [&](int f, std::mt19937& r) {
             return Arrival{lost(r, 5) ? -1 : 5,
                            f * 20 + std::uniform_int_distribution<int>(-2, 2)(r)};
         },
         20},
        // Two play steps after it was sent: the buffer takes in 40 ms once.
        {"every 10th packet overtaken by the next",
         [](int f, std::mt19937&) {
             return Arrival{f % 10 == 0 ? 25 : 0, -1};
         },
         40},
        {"jitter of 0..60 ms from 20 s to 60 s, 5 % loss throughout",
         [&](int f, std::mt19937& r) {
             const bool jittery = f >= 1000 && f < 3000;
             return Arrival{lost(r, 5) ? -1
                            : jittery  ? std::uniform_int_distribution<int>(0, 60)(r)
                                       : 0,
                            -1};
         },
         0},
    };
    constexpr int kFrames = 6000;  // two minutes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Simulation sim;
        std::mt19937 random(7);
        std::vector<bool> arrived(kFrames);
        for (int f = 0; f < kFrames; ++f) {
            const Arrival a = c.arrival(f, random);
            if (a.delayMs < 0) continue;
            sim.send(f, a.delayMs, a.stampMs);
            arrived[static_cast<size_t>(f)] = true;
        }
        const auto heard = sim.run(kFrames * 20 + 500);
        auto delays = [&](int fromMs, int toMs) {
            std::vector<int> d;
            for (auto [at, delay] : sim.playout_)
                if (at >= fromMs && at < toMs) d.push_back(delay);
            return d;
        };
        auto mean = [](const std::vector<int>& d) {
            return d.empty()
                       ? -1.0
                       : std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
        };
        if (c.spreadMs > 0) {
            const auto d = delays(1000, kFrames * 20);
            EXPECT_GT(d.size(), 5000u) << "frames were not heard whole";
            if (d.empty()) continue;
            const auto [lo, hi] = std::minmax_element(d.begin(), d.end());
            EXPECT_LE(*hi - *lo, c.spreadMs);
            // Once the buffer has taken in what lateness there is (10 s), only the frames
            // that never came are made up, each in its place: the count of steps not
            // heard whole matches theirs (to a frame or two at the edges).
            const size_t from = 500, to = heard.size() - 25;
            const auto madeUp = std::count_if(heard.begin() + from, heard.begin() + to,
                                              [](int h) { return h < 0; });
            const auto settled = delays(10000, 11000);
            const int lateFrames = settled.empty() ? 0 : settled.front() / 20;
            long missing = 0;
            for (size_t i = from; i < to; ++i) {
                const int f = static_cast<int>(i) - lateFrames;
                if (f >= 0 && !arrived[static_cast<size_t>(f)]) ++missing;
            }
            EXPECT_NEAR(static_cast<double>(madeUp), static_cast<double>(missing), 2);
        } else {
            const double before = mean(delays(5000, 20000));
            const double during = mean(delays(40000, 60000));
            const double after = mean(delays(100000, 120000));
            EXPECT_GE(during, before + 20);
            EXPECT_LT(after, during - 10);
        }
    }
}

// The sender changes format mid-call (a full voice frame announces it): each packet
// is decoded in its own format, with no gap at the change.
TEST(JitterBuffer, AFormatChangeMidStreamIsFollowed) {
    JitterBuffer buffer;
    media::VoiceCodec sender, receiver;
    std::vector<int16_t> tone(160);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] =
            static_cast<int16_t>(6000 * std::sin(2 * M_PI * 500 * static_cast<double>(i) / 8000));
    const uint32_t formats[] = {kAlaw, iax::format::Gsm, iax::format::Speex, kAlaw};
    int16_t out[160];
    std::vector<double> levels;
    for (int f = 0; f < 80; ++f) {
        const uint32_t format = formats[f / 20];
        std::vector<uint8_t> payload;
        ASSERT_TRUE(sender.encode(format, tone, payload));
        buffer.insert(static_cast<uint32_t>(f * 20), format, payload, f * 20);
        ASSERT_TRUE(buffer.pop(out, receiver));
        double sum = 0;
        for (int16_t v : out) sum += std::abs(static_cast<double>(v));
        levels.push_back(sum / 160);
    }
    // A 6000-peak tone averages about 3800; every codec keeps it within a few dB.
    for (size_t i = 3; i < levels.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(levels[i], 1500.0);
        EXPECT_LT(levels[i], 7000.0);
    }
    EXPECT_EQ(buffer.stats().lost, 0);
}

// Another stream takes over in the same call (the far end's echo after its ringing
// tone), its first stamp a few milliseconds past the last frame of the tone as senders
// keep their stamps rising: every frame of both plays, once, in order, nothing made up
// between them, and nothing of the new stream comes too late.
TEST(JitterBuffer, AStreamTakingOverJustPastTheLastFramePlaysWhole) {
    for (int pastMs : {1, 2, 3}) {
        SCOPED_TRACE(pastMs);
        Simulation sim;
        for (int f = 0; f < 100; ++f) sim.send(f, 0, f < 50 ? f * 20 : (f - 1) * 20 + pastMs);
        const auto heard = sim.run(2200);
        const auto first = std::find(heard.begin(), heard.end(), 0);
        ASSERT_NE(first, heard.end());
        const std::vector<int> played(first, first + 100);
        for (int f = 0; f < 100; ++f) EXPECT_EQ(played[static_cast<size_t>(f)], f % 32) << f;
        EXPECT_EQ(sim.buffer_.stats().late, 0);
    }
}

TEST(JitterBuffer, AJumpInTheSendersClockStartsAFreshStream) {
    JitterBuffer buffer;
    media::VoiceCodec codec;
    int16_t out[160];
    for (int f = 0; f < 10; ++f) {
        buffer.insert(static_cast<uint32_t>(f * 20), kAlaw, numbered(1), f * 20);
        buffer.pop(out, codec);
    }
    // A transfer or a restarted peer: stamps jump an hour ahead.
    int heardNew = 0;
    for (int f = 0; f < 20; ++f) {
        buffer.insert(static_cast<uint32_t>(3600000 + f * 20), kAlaw, numbered(7), 200 + f * 20);
        buffer.pop(out, codec);
        if (numberOf(out) == 7) ++heardNew;
    }
    EXPECT_GE(heardNew, 10);
}

TEST(JitterBuffer, NothingPlaysBeforeTheFirstPacketAndJunkIsIgnored) {
    JitterBuffer buffer;
    media::VoiceCodec codec;
    int16_t out[160];
    std::fill(std::begin(out), std::end(out), int16_t{5});
    EXPECT_FALSE(buffer.pop(out, codec));
    EXPECT_EQ(std::count(std::begin(out), std::end(out), 0), 160);
    buffer.insert(0, iax::format::Gsm, std::vector<uint8_t>(20, 1), 0);   // not a GSM frame
    buffer.insert(0, iax::format::Ilbc, std::vector<uint8_t>(49, 1), 0);  // nor iLBC
    EXPECT_FALSE(buffer.pop(out, codec));
    EXPECT_EQ(buffer.stats().packets, 2);
}

}  // namespace
}  // namespace vocari::dsp

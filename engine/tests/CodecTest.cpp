#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/G711.h"
#include "media/VoiceCodec.h"
#include "support/Signals.h"
#include "wire/Iax2.h"

namespace vocari::media {
namespace {

namespace fmt = iax::format;
using test::correlation;
using test::envelope;

std::vector<int16_t> tone(size_t n, double hz = 440, double amplitude = 8000) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(amplitude *
                                      std::sin(2 * M_PI * hz * static_cast<double>(i) / 8000));
    return out;
}

// Speech-like: coloured noise under a 3 Hz syllable envelope with pauses.
std::vector<int16_t> speechLike(size_t n) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> out(n);
    double low = 0;
    for (size_t i = 0; i < n; ++i) {
        low = 0.8 * low + 0.2 * noise(random);
        const double env = std::max(0.0, std::sin(2 * M_PI * 3.0 * static_cast<double>(i) / 8000));
        out[i] = static_cast<int16_t>(std::clamp(12000 * env * low, -32000.0, 32000.0));
    }
    return out;
}

// Codes `in` frame by frame as a call would and returns what the far end hears,
// with every payload's size.
std::vector<int16_t> roundTrip(uint32_t format, const std::vector<int16_t>& in,
                               std::vector<size_t>* sizes = nullptr, size_t frame = 160) {
    VoiceCodec sender, receiver;
    sender.setSpeexSettings({true, -1.0f, -1, false, 5000, 3});
    std::vector<int16_t> out, decoded;
    std::vector<uint8_t> payload;
    for (size_t at = 0; at + frame <= in.size(); at += frame) {
        EXPECT_TRUE(sender.encode(format, std::span(in).subspan(at, frame), payload));
        if (sizes) sizes->push_back(payload.size());
        EXPECT_EQ(VoiceCodec::samplesIn(format, payload), frame);
        EXPECT_TRUE(receiver.decode(format, payload, decoded));
        EXPECT_EQ(decoded.size(), frame);
        out.insert(out.end(), decoded.begin(), decoded.end());
    }
    return out;
}

// Each row of the codec table describes what its coder really does: one frame of the
// row's length codes to a payload the row reads back as that many samples, and decodes
// to them. A row with a wrong length would send frames the peer plays at the wrong pace.
TEST(CodecTable, EachRowMatchesItsCoder) {
    uint32_t seen = 0;
    for (const auto& row : kCodecs) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(seen & row.format, 0u);  // one row a format
        seen |= row.format;
        EXPECT_EQ(codecNamed(row.name), &row);
        EXPECT_EQ(row.frameSamples, static_cast<size_t>(row.frameMs) * 8);
        EXPECT_EQ(VoiceCodec::frameSamples(row.format), row.frameSamples);

        VoiceCodec codec;
        std::vector<uint8_t> payload;
        ASSERT_TRUE(codec.encode(row.format, tone(row.frameSamples), payload));
        EXPECT_EQ(VoiceCodec::samplesIn(row.format, payload), row.frameSamples);
        std::vector<int16_t> decoded;
        ASSERT_TRUE(codec.decode(row.format, payload, decoded));
        EXPECT_EQ(decoded.size(), row.frameSamples);
    }
    EXPECT_EQ(seen, kSupportedFormats);
    EXPECT_FALSE(isSupported(0));
    EXPECT_EQ(VoiceCodec::samplesIn(0, std::vector<uint8_t>(160)), 0u);
}

TEST(VoiceCodec, G711ToneRoundTripKeepsAtLeast35DbSnr) {
    const auto in = tone(8000);
    for (uint32_t format : {fmt::Alaw, fmt::Ulaw}) {
        SCOPED_TRACE(format);
        std::vector<size_t> sizes;
        const auto out = roundTrip(format, in, &sizes);
        EXPECT_EQ(sizes.front(), 160u);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            signal += static_cast<double>(in[i]) * in[i];
            noise += std::pow(static_cast<double>(in[i]) - out[i], 2);
        }
        EXPECT_GE(10 * std::log10(signal / noise), 35.0);
    }
}

// Frame sizes and the envelope after the codec's own delay, for the two vocoders.
TEST(VoiceCodec, VocodersKeepTheEnvelopeAtTheirFrameSizes) {
    const auto in = speechLike(8000 * 3);
    struct Case {
        uint32_t format;
        size_t minBytes, maxBytes;  // per 20 ms frame
    } cases[] = {
        {fmt::Gsm, 33, 33},
        // 5 kbit/s on average: the modes around it, never the high-rate ones
        {fmt::Speex, 6, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        std::vector<size_t> sizes;
        const auto out = roundTrip(c.format, in, &sizes);
        size_t total = 0;
        for (size_t s : sizes) {
            EXPECT_GE(s, c.minBytes);
            EXPECT_LE(s, c.maxBytes);
            total += s;
        }
        if (c.format == fmt::Speex) {
            const double bitsPerSecond = static_cast<double>(total) * 8 / 3.0;
            EXPECT_NEAR(bitsPerSecond, 5000, 1500);
        }
        double best = -1;
        for (size_t lag = 0; lag < 400; lag += 8)
            best = std::max(best,
                            correlation(envelope(in, 0, 8000 * 2), envelope(out, lag, 8000 * 2)));
        EXPECT_GE(best, 0.85);
    }
}

TEST(VoiceCodec, SeveralFramesTravelInOnePayload) {
    const auto in = speechLike(480 * 10);
    for (uint32_t format : {fmt::Alaw, fmt::Gsm, fmt::Speex}) {
        SCOPED_TRACE(format);
        const auto out = roundTrip(format, in, nullptr, 480);
        ASSERT_EQ(out.size(), in.size());
        double best = -1;
        for (size_t lag = 0; lag < 400; lag += 8)
            best = std::max(best, correlation(envelope(in, 0, 3200), envelope(out, lag, 3200)));
        EXPECT_GE(best, 0.8);
    }
}

TEST(VoiceCodec, RefusesWhatItCannotDecode) {
    VoiceCodec codec;
    std::vector<int16_t> out{1, 2, 3};
    std::vector<uint8_t> payload;
    struct Case {
        uint32_t format;
        std::vector<uint8_t> payload;
    } cases[] = {
        {256, std::vector<uint8_t>(20, 1)},          // G.729, which the engine cannot code
        {fmt::Ilbc, std::vector<uint8_t>(49, 1)},    // neither 38- nor 50-byte frames
        {fmt::Gsm, std::vector<uint8_t>(32, 0xd0)},  // not a whole frame
        {fmt::Gsm, {}},
        {fmt::Speex, {}},
        {fmt::Speex, {0xff}},  // a wideband layer, which a narrowband call never has
        {fmt::Alaw, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_FALSE(codec.decode(c.format, c.payload, out));
        EXPECT_TRUE(out.empty());
    }
    EXPECT_FALSE(codec.encode(256, tone(160), payload));
    EXPECT_EQ(VoiceCodec::samplesIn(fmt::Ilbc, std::vector<uint8_t>(51)), 0u);
    EXPECT_EQ(VoiceCodec::samplesIn(fmt::Gsm, std::vector<uint8_t>(34)), 0u);
}

// Two calls at once must not share coder state: each call's output is what it would
// be alone.
TEST(VoiceCodec, CallsKeepTheirOwnCoderState) {
    const auto a = speechLike(1600);
    const auto b = tone(1600, 1000);
    for (uint32_t format : {fmt::Gsm, fmt::Speex}) {
        SCOPED_TRACE(format);
        VoiceCodec alone, first, second;
        std::vector<uint8_t> pa, p1, p2;
        for (size_t at = 0; at < a.size(); at += 160) {
            alone.encode(format, std::span(a).subspan(at, 160), pa);
            first.encode(format, std::span(a).subspan(at, 160), p1);
            second.encode(format, std::span(b).subspan(at, 160), p2);
            ASSERT_EQ(pa, p1) << "frame " << at / 160;
        }
    }
}

TEST(VoiceCodec, ConcealmentContinuesThenFadesForWaveformCodecs) {
    VoiceCodec codec;
    std::vector<uint8_t> payload(160);
    const auto t = tone(160);
    codec::alawEncode(t, payload);
    std::vector<int16_t> decoded;
    ASSERT_TRUE(codec.decode(fmt::Alaw, payload, decoded));
    auto energy = [](std::span<const int16_t> s) {
        double e = 0;
        for (int16_t v : s) e += static_cast<double>(v) * v;
        return e;
    };
    std::vector<double> energies;
    std::vector<int16_t> hidden(160);
    for (int i = 0; i < 7; ++i) {
        codec.conceal(hidden);
        energies.push_back(energy(hidden));
    }
    EXPECT_GT(energies[0], 0.3 * energy(decoded));
    for (size_t i = 1; i < energies.size(); ++i) EXPECT_LT(energies[i], energies[i - 1] + 1);
    EXPECT_EQ(energies.back(), 0.0);
    // A real frame ends the fade.
    ASSERT_TRUE(codec.decode(fmt::Alaw, payload, decoded));
    codec.conceal(hidden);
    EXPECT_GT(energy(hidden), 0.3 * energy(decoded));
}

TEST(VoiceCodec, SpeexConcealsWithItsOwnDecoder) {
    VoiceCodec sender, receiver;
    const auto in = speechLike(1120);  // seven frames, ending inside a syllable
    std::vector<uint8_t> payload;
    std::vector<int16_t> decoded;
    double last = 0;
    for (size_t at = 0; at < in.size(); at += 160) {
        sender.encode(fmt::Speex, std::span(in).subspan(at, 160), payload);
        ASSERT_TRUE(receiver.decode(fmt::Speex, payload, decoded));
        last = 0;
        for (int16_t v : decoded) last += std::abs(static_cast<double>(v));
    }
    std::vector<int16_t> hidden(160);
    receiver.conceal(hidden);
    double sum = 0;
    for (int16_t v : hidden) sum += std::abs(static_cast<double>(v));
    EXPECT_GT(sum, 0.0);
    EXPECT_LT(sum, 4 * last + 160 * 100);
}

}  // namespace
}  // namespace vocari::media

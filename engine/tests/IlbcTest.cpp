#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/Ilbc.h"
#include "codec/IlbcDecoder.h"
#include "codec/IlbcEncoder.h"
#include "support/Signals.h"

// Our iLBC against an independent decoder (libavcodec's), and our encoder through it.
namespace vocari::codec::ilbc {
namespace {

// libavcodec's iLBC decoder, one frame length per instance.
class ReferenceDecoder {
  public:
    explicit ReferenceDecoder(const ModeInfo& mode) : mode_(mode) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ILBC);
        context_ = avcodec_alloc_context3(codec);
        context_->sample_rate = 8000;
        av_channel_layout_default(&context_->ch_layout, 1);
        context_->block_align = mode.bytes;
        opened_ = avcodec_open2(context_, codec, nullptr) == 0;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~ReferenceDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    bool opened() const { return opened_; }

    std::vector<int16_t> decode(const uint8_t* bytes) {
        av_new_packet(packet_, mode_.bytes);
        std::memcpy(packet_->data, bytes, static_cast<size_t>(mode_.bytes));
        std::vector<int16_t> out;
        if (avcodec_send_packet(context_, packet_) == 0 &&
            avcodec_receive_frame(context_, frame_) == 0 && frame_->format == AV_SAMPLE_FMT_S16) {
            const auto* samples = reinterpret_cast<const int16_t*>(frame_->data[0]);
            out.assign(samples, samples + frame_->nb_samples);
        }
        av_packet_unref(packet_);
        return out;
    }

  private:
    const ModeInfo& mode_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool opened_ = false;
};

double snrDb(const int16_t* reference, const int16_t* test, size_t n) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += static_cast<double>(reference[i]) * reference[i];
        const double d = static_cast<double>(test[i]) - reference[i];
        noise += d * d;
    }
    if (noise == 0) return 200;
    return 10 * std::log10((signal + 1) / noise);
}

// Voiced speech stand-in: a gliding pitch with harmonics over a little noise, under a
// syllable envelope.
std::vector<int16_t> voiced(size_t seconds, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> out(seconds * test::kSampleRate);
    double phase = 0, low = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / test::kSampleRate;
        phase += 2 * M_PI * (110 + 40 * std::sin(2 * M_PI * 0.6 * t)) / test::kSampleRate;
        double pulse = 0;
        for (int h = 1; h < 25; ++h) pulse += std::sin(h * phase) / h;
        low = 0.7 * low + 0.3 * noise(random);
        const double envelope = 0.1 + 0.9 * std::fabs(std::sin(2 * M_PI * 1.7 * t));
        out[i] = static_cast<int16_t>(
            std::clamp(envelope * (3000 * pulse + 800 * low), -30000.0, 30000.0));
    }
    return out;
}

std::vector<std::vector<int16_t>> testSignals() {
    return {test::speechLike(3, 1), test::speechLike(3, 2, 2.1, 0.02), voiced(3, 3), voiced(3, 4)};
}

const ModeInfo& modeFor(int ms) { return ms == 20 ? kMode20 : kMode30; }

// libavcodec starts its decoder with a zero previous LSF vector where the codec starts
// from the mean vector, so its first frame (both of the first two in 20 ms mode, where
// the old vector weighs in every sub-block) is a different signal. From there the two
// decoders follow each other; what is left is libavcodec's 16-bit fixed-point
// arithmetic against our floating point. Random LSFs make sharper filters, whose memory
// of that first difference takes a frame longer to die away.
int settleFrames(int ms, bool random) { return (ms == 20 ? 2 : 1) + (random ? 2 : 0); }

struct Agreement {
    int frames = 0;
    int apart = 0;       // frames where the decoders disagree
    double worst = 200;  // dB, over frames of more than a whisper
    double overall = 0;  // dB, all compared frames together
};

// A frame agrees when the decoders differ by at most 15 dB below its level or, for
// quiet frames where 16-bit fixed point has few bits left, by at most 32 in RMS.
bool framesAgree(const int16_t* a, const int16_t* b, size_t n) {
    double level = 0, diff = 0;
    for (size_t i = 0; i < n; ++i) {
        level += static_cast<double>(a[i]) * a[i];
        diff += (static_cast<double>(b[i]) - a[i]) * (static_cast<double>(b[i]) - a[i]);
    }
    return diff <= 0.0316 * level || diff <= 32.0 * 32.0 * static_cast<double>(n);
}

// Decodes `frames` with both decoders and compares them after the settling frames.
Agreement compareDecoders(const ModeInfo& mode, int settle, const std::vector<uint8_t>& frames) {
    ReferenceDecoder reference(mode);
    EXPECT_TRUE(reference.opened());
    Decoder ours(mode, false);
    std::vector<int16_t> mine(static_cast<size_t>(mode.blockLength));
    std::vector<int16_t> allRef, allMine;
    Agreement result;
    const size_t count = frames.size() / static_cast<size_t>(mode.bytes);
    for (size_t f = 0; f < count; ++f) {
        const uint8_t* bytes = frames.data() + f * static_cast<size_t>(mode.bytes);
        ours.decode(bytes, mine.data());
        const std::vector<int16_t> theirs = reference.decode(bytes);
        EXPECT_EQ(theirs.size(), mine.size());
        if (theirs.size() != mine.size()) return result;
        if (static_cast<int>(f) < settle) continue;
        ++result.frames;
        if (!framesAgree(theirs.data(), mine.data(), mine.size())) ++result.apart;
        double level = 0;
        for (int16_t v : theirs) level = std::max(level, std::fabs(static_cast<double>(v)));
        if (level > 1000)
            result.worst = std::min(result.worst, snrDb(theirs.data(), mine.data(), mine.size()));
        allRef.insert(allRef.end(), theirs.begin(), theirs.end());
        allMine.insert(allMine.end(), mine.begin(), mine.end());
    }
    result.overall = snrDb(allRef.data(), allMine.data(), allRef.size());
    return result;
}

class IlbcModes : public ::testing::TestWithParam<int> {};

TEST_P(IlbcModes, DecoderFollowsLibavcodecOnOurEncodersStreams) {
    const int ms = GetParam();
    const ModeInfo& mode = modeFor(ms);
    for (const auto& signal : testSignals()) {
        Encoder encoder(mode);
        std::vector<uint8_t> frames;
        for (size_t at = 0; at + static_cast<size_t>(mode.blockLength) <= signal.size();
             at += static_cast<size_t>(mode.blockLength)) {
            frames.resize(frames.size() + static_cast<size_t>(mode.bytes));
            encoder.encode(signal.data() + at, frames.data() + frames.size() - mode.bytes);
        }
        const Agreement a = compareDecoders(mode, settleFrames(ms, false), frames);
        std::printf(
            "%d ms, our stream: %d of %d frames apart; worst frame %.1f dB, overall "
            "%.1f dB\n",
            ms, a.apart, a.frames, a.worst, a.overall);
        EXPECT_EQ(a.apart, 0);
        EXPECT_GT(a.worst, 20.0);
        EXPECT_GT(a.overall, 30.0);
    }
}

// Frames no encoder of ours made: every field random within what the format allows,
// with two limits. LSF indices are drawn until the three splits join in order (as any
// encoder's do): badly crossed random splits make filters so sharp that fixed and
// floating point part ways. And the state's scale stays in the middle of its range,
// since below it libavcodec's residual has only a few bits and above it both clip.
TEST_P(IlbcModes, DecoderFollowsLibavcodecOnRandomValidFrames) {
    const int ms = GetParam();
    const ModeInfo& mode = modeFor(ms);
    std::mt19937 random(static_cast<unsigned>(ms));
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int run = 0; run < 4; ++run) {
        constexpr size_t kFrames = 100;
        std::vector<uint8_t> frames(static_cast<size_t>(mode.bytes) * kFrames);
        for (size_t f = 0; f < kFrames; ++f) {
            FrameParams p;
            for (bool ordered = false; !ordered;) {
                for (int k = 0; k < kSplits * mode.lpcSets; ++k)
                    p.lsf[k] = pick(kSplitSize[k % kSplits]);
                float lsf[2 * kOrder];
                dequantizeLsf(p.lsf, mode.lpcSets, lsf);
                ordered = true;
                for (int k = 1; k < kOrder * mode.lpcSets; ++k)
                    if (k % kOrder != 0 && lsf[k] - lsf[k - 1] < 0.039f) ordered = false;
            }
            p.start = 1 + pick(mode.subBlocks - 1);
            p.stateFirst = pick(2);
            p.scale = 24 + pick(27);
            for (int k = 0; k < mode.stateShort; ++k) p.state[k] = pick(8);
            const int shortSize = codebookSize(kStateCbMemory, kStateLength - mode.stateShort);
            static constexpr int kGainLevels[kStages] = {32, 16, 8};
            for (int k = 0; k < kStages; ++k) {
                p.extraIndex[k] = pick(shortSize);
                p.extraGain[k] = pick(kGainLevels[k]);
            }
            for (int i = 0; i < mode.codedSubBlocks; ++i) {
                for (int k = 0; k < kStages; ++k) {
                    p.index[i * kStages + k] = pick(i == 0 && k > 0 ? 128 : 256);
                    p.gain[i * kStages + k] = pick(kGainLevels[k]);
                }
            }
            pack(p, mode, frames.data() + f * static_cast<size_t>(mode.bytes));
        }
        const Agreement a = compareDecoders(mode, settleFrames(ms, true), frames);
        std::printf(
            "%d ms, random frames: %d of %d frames apart; worst frame %.1f dB, "
            "overall %.1f dB\n",
            ms, a.apart, a.frames, a.worst, a.overall);
        // Random fields reach corners where fixed point rounds hard: an odd frame may sit
        // just outside the 15 dB, none far outside it.
        EXPECT_LE(a.apart, a.frames / 50);
        EXPECT_GT(a.worst, 12.0);
        EXPECT_GT(a.overall, 25.0);
    }
}

// Segmental SNR (10 ms segments, silent ones left out) of libavcodec's decoding of our
// encoder's output against the encoder's input.
TEST_P(IlbcModes, LibavcodecDecodesOurEncoderWithWaveformFidelity) {
    const int ms = GetParam();
    const ModeInfo& mode = modeFor(ms);
    for (const auto& signal : testSignals()) {
        Encoder encoder(mode);
        ReferenceDecoder reference(mode);
        ASSERT_TRUE(reference.opened());
        std::vector<int16_t> decoded;
        std::vector<uint8_t> bytes(static_cast<size_t>(mode.bytes));
        for (size_t at = 0; at + static_cast<size_t>(mode.blockLength) <= signal.size();
             at += static_cast<size_t>(mode.blockLength)) {
            encoder.encode(signal.data() + at, bytes.data());
            const auto out = reference.decode(bytes.data());
            decoded.insert(decoded.end(), out.begin(), out.end());
        }
        // The codec high-passes its input (90 Hz) and its output (65 Hz); the waveform
        // it aims at is the input through both.
        std::vector<float> aim(signal.begin(), signal.end());
        Biquad in, out;
        in.run(kHpInZero, kHpInPole, aim.data(), static_cast<int>(aim.size()));
        out.run(kHpOutZero, kHpOutPole, aim.data(), static_cast<int>(aim.size()));
        std::vector<int16_t> target(aim.size());
        for (size_t i = 0; i < aim.size(); ++i)
            target[i] = static_cast<int16_t>(std::clamp(aim[i], -32768.0f, 32767.0f));
        double sum = 0;
        int segments = 0;
        for (size_t at = static_cast<size_t>(2 * mode.blockLength); at + 80 <= decoded.size();
             at += 80) {
            double level = 0;
            for (size_t i = at; i < at + 80; ++i) level += std::fabs(target[i]);
            if (level / 80 < 100) continue;
            sum += std::clamp(snrDb(target.data() + at, decoded.data() + at, 80), -10.0, 40.0);
            ++segments;
        }
        ASSERT_GT(segments, 100);
        const double segmental = sum / segments;
        std::printf("%d ms: segmental SNR of libavcodec's decoding of our stream %.1f dB\n", ms,
                    segmental);
        EXPECT_GT(segmental, 5.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Ilbc, IlbcModes, ::testing::Values(20, 30),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
}  // namespace vocari::codec::ilbc

namespace vocari::codec {
namespace {

std::vector<int16_t> encodeDecode(Ilbc& sender, Ilbc& receiver, const std::vector<int16_t>& in,
                                  size_t lostFrame = SIZE_MAX) {
    std::vector<int16_t> out, frame;
    std::vector<uint8_t> payload;
    size_t index = 0;
    for (size_t at = 0; at + Ilbc::kFrameSamples <= in.size(); at += Ilbc::kFrameSamples, ++index) {
        sender.encode(std::span(in).subspan(at, Ilbc::kFrameSamples), payload);
        EXPECT_EQ(payload.size(), Ilbc::kFrameBytes);
        if (index == lostFrame) {
            frame.assign(Ilbc::kFrameSamples, 0);
            receiver.conceal(frame);
        } else {
            EXPECT_TRUE(receiver.decode(payload, frame));
        }
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

double rms(const std::vector<int16_t>& s, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(count));
}

// Largest step between neighbouring samples in s[from, from + count).
int largestStep(const std::vector<int16_t>& s, size_t from, size_t count) {
    int step = 0;
    for (size_t i = from + 1; i < from + count; ++i)
        step = std::max(step, std::abs(s[i] - s[i - 1]));
    return step;
}

// A lost frame in voiced speech is filled with speech-like sound at about the level
// around it, and neither its start nor the return of real frames clicks: no step
// between samples larger than the decoded speech itself makes nearby.
TEST(Ilbc, ConcealmentFillsALostFrameWithoutAClick) {
    const auto in = ilbc::voiced(2, 5);
    for (size_t lost : {size_t{20}, size_t{33}, size_t{41}}) {
        Ilbc sender, clean, lossy;
        const auto reference = encodeDecode(sender, clean, in);
        Ilbc sender2;
        const auto concealed = encodeDecode(sender2, lossy, in, lost);
        ASSERT_EQ(reference.size(), concealed.size());
        const size_t from = lost * Ilbc::kFrameSamples;
        const size_t frame = Ilbc::kFrameSamples;
        const double around = rms(reference, from - frame, 3 * frame);
        ASSERT_GT(around, 300) << "the test signal should be loud here";
        const double filled = rms(concealed, from, frame);
        EXPECT_GT(filled, 0.3 * around) << "frame " << lost;
        EXPECT_LT(filled, 2.0 * around) << "frame " << lost;
        const int normal = largestStep(reference, from - 4 * frame, 9 * frame);
        EXPECT_LE(largestStep(concealed, from - 8, frame + 16), normal) << "frame " << lost;
        EXPECT_LE(largestStep(concealed, from + frame - 8, frame + 16), normal) << "frame " << lost;
    }
}

// Concealment continues the last frame and fades it; it can never be louder than that
// frame. Loud tones and speech, with every fourth frame or so lost: no concealed frame
// peaks above the real frame before it (without the limit, a third of them did, by up
// to three and a half times, into full scale).
TEST(Ilbc, ConcealmentIsNeverLouderThanTheFrameItContinues) {
    std::mt19937 random(11);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE(run);
        std::vector<int16_t> in = test::speechLike(3, static_cast<unsigned>(run));
        if (run % 2 == 0) {
            const double hz = 100 + random() % 3000, level = 1000 + random() % 15000;
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<int16_t>(level * std::sin(2 * M_PI * hz * i / 8000));
        }
        Ilbc sender, receiver;
        std::vector<uint8_t> bits;
        sender.encode(in, bits);
        std::vector<int16_t> out(Ilbc::kFrameSamples);
        int lastPeak = 0;
        for (size_t f = 0; f * Ilbc::kFrameBytes < bits.size(); ++f) {
            const bool lost = random() % 4 == 0;
            if (lost) {
                receiver.conceal(out);
            } else {
                ASSERT_TRUE(receiver.decode(
                    std::span(bits).subspan(f * Ilbc::kFrameBytes, Ilbc::kFrameBytes), out));
            }
            int peak = 0;
            for (int16_t v : out) peak = std::max(peak, std::abs(static_cast<int>(v)));
            if (lost) {
                EXPECT_LE(peak, lastPeak) << "frame " << f;
            } else {
                lastPeak = peak;
            }
        }
    }
}

TEST(Ilbc, RoundTripKeepsTheSpeechEnvelopeInBothModesAndWithTheEnhancer) {
    const auto in = test::speechLike(3, 9);
    for (int ms : {20, 30}) {
        for (bool enhance : {false, true}) {
            Ilbc sender(ms), receiver(30, enhance);
            std::vector<uint8_t> payload;
            std::vector<int16_t> out, frame;
            const size_t n = ms == 20 ? Ilbc::kShortFrameSamples : Ilbc::kFrameSamples;
            for (size_t at = 0; at + n <= in.size(); at += n) {
                sender.encode(std::span(in).subspan(at, n), payload);
                ASSERT_EQ(Ilbc::samplesIn(payload), n);
                ASSERT_TRUE(receiver.decode(payload, frame));
                out.insert(out.end(), frame.begin(), frame.end());
            }
            const auto [corr, lag] = test::alignEnvelope(in, out, 800, 16000, 160, 8);
            EXPECT_GT(corr, 0.9) << ms << " ms, enhancer " << enhance;
            EXPECT_LE(lag, 120u);  // the enhancer delays by 40 or 80 samples
        }
    }
}

TEST(Ilbc, RejectsPayloadsOfNoWholeFramesAndConcealsEmptyFrames) {
    Ilbc codec;
    std::vector<int16_t> out(5, 1);
    EXPECT_FALSE(codec.decode(std::vector<uint8_t>(49, 0), out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(codec.decode({}, out));
    EXPECT_EQ(Ilbc::samplesIn(std::vector<uint8_t>(100)), 480u);
    EXPECT_EQ(Ilbc::samplesIn(std::vector<uint8_t>(76)), 320u);
    EXPECT_EQ(Ilbc::samplesIn(std::vector<uint8_t>(51)), 0u);
    // A frame whose last bit says "empty", or whose state position is impossible, is
    // decoded as a lost one: the right length, nothing made up from its bits.
    std::vector<uint8_t> empty(Ilbc::kFrameBytes, 0xFF);
    ASSERT_TRUE(codec.decode(empty, out));
    EXPECT_EQ(out.size(), Ilbc::kFrameSamples);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0);
    std::vector<uint8_t> zero(Ilbc::kShortFrameBytes, 0);  // state position 0
    ASSERT_TRUE(codec.decode(zero, out));
    EXPECT_EQ(out.size(), Ilbc::kShortFrameSamples);
}

}  // namespace
}  // namespace vocari::codec

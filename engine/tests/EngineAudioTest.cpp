#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/Signals.h"
#include "wire/Frame.h"

namespace vocari::test {
namespace {

constexpr int kRate = 8000;

// Speech-like test signal: noise shaped by a slow syllable envelope, so every
// alignment but the right one correlates poorly.
std::vector<int16_t> testSignal(int seconds) {
    std::mt19937 random(1234);
    std::normal_distribution<double> noise(0, 1);
    std::vector<int16_t> out(static_cast<size_t>(seconds * kRate));
    double low = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        low = 0.7 * low + 0.3 * noise(random);
        const double envelope =
            0.55 + 0.45 * std::sin(2 * M_PI * 3.3 * static_cast<double>(i) / kRate);
        out[i] = static_cast<int16_t>(std::clamp(6000 * envelope * low, -32000.0, 32000.0));
    }
    return out;
}

// The correlation of `length` samples of `a` from `from` with `b` at `lag` samples later.
double correlationAt(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from,
                     size_t lag, size_t length) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < from + length; ++i) {
        const double x = a[i], y = b[i + lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// `sent` found in `received` a quarter second at a time, each piece at its own best
// lag (the play-out delay may change during the call; each piece is searched within
// 60 ms of the previous one's lag). Returns the correlation over all pieces together
// and the lags found.
std::pair<double, std::vector<size_t>> alignPieces(const std::vector<int16_t>& sent,
                                                   const std::vector<int16_t>& received,
                                                   size_t maxLag) {
    constexpr size_t kPiece = kRate / 4;
    constexpr size_t kDrift = 480;
    double ab = 0, aa = 0, bb = 0;
    std::vector<size_t> lags;
    for (size_t from = 0; from + kPiece <= sent.size(); from += kPiece) {
        const size_t low = lags.empty() ? 0 : (lags.back() > kDrift ? lags.back() - kDrift : 0);
        const size_t high = lags.empty() ? maxLag : lags.back() + kDrift;
        size_t best = low;
        double bestValue = -2;
        for (size_t lag = low; lag < high && from + lag + kPiece <= received.size(); ++lag) {
            const double c = correlationAt(sent, received, from, lag, kPiece);
            if (c > bestValue) {
                bestValue = c;
                best = lag;
            }
        }
        lags.push_back(best);
        for (size_t i = from; i < from + kPiece && i + best < received.size(); ++i) {
            const double x = sent[i], y = received[i + best];
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
    }
    return {aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0, lags};
}

// How often the engine's network thread has gone to sleep (its voluntary context
// switches: each wait that ended, or a lock it waited for); -1 when not found.
long networkThreadSleeps() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    long sleeps = -1;
    while (const dirent* task = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + task->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        if (name != "vocari-net") continue;
        std::ifstream status(dir + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) sleeps = std::stol(line.substr(24));
    }
    closedir(tasks);
    return sleeps;
}

class EngineAudioTest : public EngineTest {
  protected:
    void TearDown() override {
        EngineTest::TearDown();
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
    }
    // An answered call to the echo with `sent` for the microphone, its echo played into
    // output_.
    void answeredEchoCall(const std::vector<int16_t>& sent) {
        input_ = writeRaw(sent);
        output_ = std::tmpfile();
        ASSERT_EQ(iaxc_set_files(input_, output_), 0);
        startAll({}, 2);
        ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    }
    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

TEST_F(EngineAudioTest, TenSecondEchoCallComesBackWholeAndCorrelated) {
    const auto sent = testSignal(10);
    ASSERT_NO_FATAL_FAILURE(answeredEchoCall(sent));
    int rtt = -1;
    iaxc_netstat local{}, remote{};
    // 10.6 s of 20 ms frames each way, by the counts of the server and the engine: the
    // whole signal and its echo.
    ASSERT_TRUE(eventually(
        [&] {
            return server_->calls().at(0).voiceFramesIn >= 530 &&
                   iaxc_get_netstats(0, &rtt, &local, &remote) == 0 && local.packets >= 530;
        },
        ms(60000)));
    ASSERT_EQ(iaxc_get_netstats(0, &rtt, &local, &remote), 0);
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
    iaxc_shutdown();
    engineUp_ = false;

    // Nothing lost on the way out or back on a clean loopback, and nothing missing
    // at play time. (Frames that come after their play time while the play-out delay
    // adapts are the jitter buffer's choice, recorded below.)
    EXPECT_EQ(local.losscnt, 0);
    RecordProperty("late_frames", local.dropped);
    EXPECT_GE(remote.packets, 520);  // 10.6 s of 20 ms frames
    const auto record = server_->calls().at(0);
    EXPECT_NEAR(record.voiceFramesIn, remote.packets, 1);
    EXPECT_EQ(record.voiceFramesOut, record.voiceFramesIn);
    EXPECT_NEAR(local.packets, record.voiceFramesOut, 2);
    EXPECT_GE(rtt, 0);

    const auto received = readRaw(output_);
    ASSERT_GT(received.size(), sent.size());
    // The echo comes back after the round trip and the play-out delay, all of it.
    const auto [whole, lags] = alignPieces(sent, received, 4000);
    ASSERT_EQ(lags.size(), 40u);
    EXPECT_GE(whole, 0.9) << "first lag " << lags.front() << ", last lag " << lags.back();
    RecordProperty("first_lag_samples", static_cast<int>(lags.front()));
    RecordProperty("last_lag_samples", static_cast<int>(lags.back()));
    RecordProperty("correlation_permille", static_cast<int>(whole * 1000));
}

// While voice flows both ways the network thread wakes once a media tick: the peer's
// voice is read at the tick rather than waking the thread on its own, which would
// double the wake-ups, and with them most of the CPU a call costs.
TEST_F(EngineAudioTest, WhileVoiceFlowsTheNetworkThreadWakesOncePerTick) {
    ASSERT_NO_FATAL_FAILURE(answeredEchoCall(testSignal(10)));
    int rtt = -1;
    iaxc_netstat local{}, remote{};
    ASSERT_TRUE(eventually(
        [&] { return iaxc_get_netstats(0, &rtt, &local, &remote) == 0 && local.packets >= 25; }));

    const long sleeps = networkThreadSleeps();
    const long ticks = iaxc_media_ticks();
    ASSERT_GE(sleeps, 0);
    waitMediaTicks(200);
    const long tickCount = iaxc_media_ticks() - ticks;
    const long sleepCount = networkThreadSleeps() - sleeps;
    ASSERT_EQ(iaxc_get_netstats(0, &rtt, &local, &remote), 0);
    EXPECT_GE(local.packets, 200) << "the echo did not flow";
    // Beside the ticks, the odd wake-up for the call's signalling or a lock taken by
    // another thread; the echo's datagrams waking the thread would make it two a tick.
    EXPECT_LE(sleepCount, tickCount * 5 / 4 + 10) << tickCount << " ticks";
}

// A number whose network plays a tone before answering: the tone is heard while it
// rings, as it arrives, and once answered the echo comes back live, with no backlog
// of old tone before it and nothing of the caller's first words missing.
TEST_F(EngineAudioTest, EarlyMediaPlaysAsItArrivesAndTheAnswerIsLive) {
    const auto sent = testSignal(8);  // more than the call takes: all of it is read
    input_ = writeRaw(sent);
    output_ = std::tmpfile();
    ASSERT_EQ(iaxc_set_files(input_, output_), 0);
    testbed::IaxServer::Options options;
    options.ringMs = 2000;
    startAll(options, 2);
    ASSERT_EQ(iaxc_call(dial("180").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(8000)));
    // 3.4 s of the caller's words reached the echo, so the first two seconds of them have
    // come back and played.
    ASSERT_TRUE(eventually([&] { return server_->calls().at(0).voiceFramesIn >= 170; }, ms(60000)));
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
    iaxc_shutdown();
    engineUp_ = false;

    const auto record = server_->calls().at(0);
    ASSERT_GT(record.earlyFramesOut, 50);
    const auto played = readRaw(output_);
    // The microphone is read only once the call is answered, the speaker from the
    // first sound on: the difference is what played before the answer.
    const size_t talked = static_cast<size_t>(std::ftell(input_)) / 2;
    ASSERT_GT(played.size(), talked);
    const size_t early = played.size() - talked;
    const size_t sentEarly = static_cast<size_t>(record.earlyFramesOut) * 160;
    EXPECT_NEAR(static_cast<double>(early), static_cast<double>(sentEarly), 0.3 * kRate)
        << "early media played " << early << " samples before the answer; the network sent "
        << sentEarly;
    // It was the tone, not silence: after the play-out delay, every 20 ms is loud.
    size_t quiet = 0, blocks = 0;
    for (size_t from = kRate / 4; from + 160 <= std::min(early, sentEarly); from += 160, ++blocks) {
        double sum = 0;
        for (size_t i = from; i < from + 160; ++i) sum += double(played[i]) * played[i];
        if (std::sqrt(sum / 160) < 2000) ++quiet;
    }
    ASSERT_GT(blocks, 50u);
    EXPECT_LE(quiet, blocks / 20);
    // After the answer: the echo, as soon after the caller's words as on any call.
    const std::vector<int16_t> answered(played.begin() + static_cast<std::ptrdiff_t>(early),
                                        played.end());
    const std::vector<int16_t> spoken(sent.begin(), sent.begin() + 2 * kRate);
    const auto [whole, lags] = alignPieces(spoken, answered, 4000);
    EXPECT_GE(whole, 0.9);
    ASSERT_FALSE(lags.empty());
    EXPECT_LT(lags.front(), static_cast<size_t>(kRate / 4)) << "a backlog before the echo";
}

TEST_F(EngineAudioTest, CallSurvivesLossAndJitter) {
    input_ = writeRaw(testSignal(10));
    output_ = std::tmpfile();
    ASSERT_EQ(iaxc_set_files(input_, output_), 0);
    testbed::IaxServer::Options options;
    options.lossPercent = 5;
    options.jitterMs = 60;
    startAll(options, 2);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
    int rtt = 0;
    iaxc_netstat local{}, remote{};
    // Audio keeps flowing both ways, by the engine's own count of what came back.
    EXPECT_TRUE(eventually(
        [&] { return iaxc_get_netstats(0, &rtt, &local, &remote) == 0 && local.packets > 300; },
        ms(60000)));
    EXPECT_EQ(EventLog::instance().states(0).back() & IAXC_CALL_STATE_COMPLETE,
              IAXC_CALL_STATE_COMPLETE);
    ASSERT_EQ(iaxc_get_netstats(0, &rtt, &local, &remote), 0);
    EXPECT_GT(local.packets, 300);
    EXPECT_GT(local.jitter, 0);
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
    EXPECT_TRUE(eventually([&] { return server_->calls().at(0).ended; }));
    EXPECT_EQ(server_->calls().at(0).endedBy, testbed::IaxServer::EndedBy::Client);
}

TEST_F(EngineAudioTest, JunkDatagramsLeaveARunningCallIntact) {
    startAll();
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    const auto target = server_->lastCaller();
    ASSERT_TRUE(target);
    // The engine listens on every address; reach it on loopback at its port.
    const sockaddr_in to = iax::Endpoint{0x7f000001, target->port}.toSockaddr();
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);

    std::mt19937 random(99);
    std::vector<iax::Bytes> junk;
    for (int i = 0; i < 3000; ++i) {
        iax::Bytes d(random() % 80);
        for (auto& b : d) b = static_cast<uint8_t>(random());
        junk.push_back(d);
    }
    // Well-formed frames a stranger might send: hang-ups and voice for every call
    // number, truncated headers, huge datagrams.
    for (uint16_t call = 1; call < 2000; ++call) {
        iax::FullFrame f;
        f.sourceCall = 5;
        f.destinationCall = call;
        f.type = iax::FrameType::Iax;
        f.subclass = iax::cmd::Hangup;
        junk.push_back(iax::buildFull(f));
        junk.push_back(iax::buildMini(iax::MiniFrame{call, 0, iax::Bytes(160, 0x55)}));
    }
    junk.push_back(iax::Bytes(4000, 0xff));
    junk.push_back(iax::Bytes{0x80, 0x01, 0x00});
    const size_t eventsBefore = EventLog::instance().states(0).size();
    const int framesBefore = server_->calls().at(0).voiceFramesIn;
    for (const auto& d : junk)
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);

    // Audio still flows past the junk; by then the junk has been read and dropped.
    EXPECT_TRUE(
        eventually([&] { return server_->calls().at(0).voiceFramesIn > framesBefore + 10; }));
    waitMediaTicks(5);
    EXPECT_EQ(EventLog::instance().states(0).size(), eventsBefore);
    EXPECT_TRUE(EventLog::instance().states(0).back() & IAXC_CALL_STATE_COMPLETE);
    EXPECT_GT(server_->calls().at(0).voiceFramesIn, framesBefore + 10);  // audio still flows
    EXPECT_FALSE(server_->calls().at(0).ended);
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(2000)));
}

}  // namespace
}  // namespace vocari::test

// Calls to the echo number with each codec, checked on the wire by tshark and by
// what comes back to the speaker; and a long call through loss and jitter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/Signals.h"
#include "support/TestSupport.h"
#include "support/WireCapture.h"

namespace vocari::test {
namespace {

constexpr size_t kRate = kSampleRate;

class MediaCallTest : public EngineTest {
  protected:
    void TearDown() override {
        EngineTest::TearDown();
        iaxc_set_networking(nullptr, nullptr);
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
    }

    // Plays `sent` into an echo call of `seconds` and returns what the speaker got.
    // With `heard`, the engine's own statistics of what it received, read before the end.
    std::vector<int16_t> echoCall(const std::vector<int16_t>& sent, int callMs,
                                  iaxc_netstat* heard = nullptr) {
        EXPECT_EQ(iaxc_call(dial("201").c_str()), 0);
        EXPECT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
        waitMediaTicks(callMs / 20);  // the call's length by the engine's own clock
        if (heard) {
            int rtt = 0;
            iaxc_netstat remote{};
            EXPECT_EQ(iaxc_get_netstats(0, &rtt, heard, &remote), 0);
        }
        iaxc_dump_call();
        EXPECT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(3000)));
        (void)sent;
        return readRaw(output_);
    }

    FILE* input_ = nullptr;
    FILE* output_ = nullptr;
};

// Each codec on a real call: negotiated in ACCEPT, on the wire at its frame size, and
// the echo brings the signal back recognisably.
TEST_F(MediaCallTest, EachCodecCarriesTheCallAtItsFrameSize) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed; the wire cannot be checked";
    struct Case {
        int format;
        const char* name;
        int minBytes, maxBytes;  // voice payload per 20 ms frame
        double minCorrelation;   // of the envelope, sent against echoed
    } cases[] = {
        {IAXC_FORMAT_ALAW, "alaw", 160, 160, 0.9},
        {IAXC_FORMAT_GSM, "gsm", 33, 33, 0.75},
        {IAXC_FORMAT_SPEEX, "speex", 6, 28, 0.7},
    };
    const auto sent = speechLike(4, 11, 1.7, 0.15);
    startAll({}, 2);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        TempDir dir;
        Capture capture(findTshark(), server_->port(), dir.path().string());
        ASSERT_NO_FATAL_FAILURE(capture.start());
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
        input_ = writeRaw(sent);
        output_ = std::tmpfile();
        iaxc_set_files(input_, output_);
        iaxc_set_formats(c.format, c.format);
        if (c.format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
        EventLog::instance().clear();
        const auto received = echoCall(sent, 4600);
        capture.stop();

        EXPECT_EQ(server_->calls().at(i).format, static_cast<uint32_t>(c.format));
        const auto rows =
            capture.decode({"udp.srcport", "iax2.type", "iax2.voice.codec", "udp.length",
                            "iax2.iax.format", "iax2.iax.subclass", "_ws.malformed"});
        const std::string serverPort = std::to_string(server_->port());
        int voice = 0, echoed = 0, fromEngine = 0, fromServer = 0, vnaks = 0;
        std::string accepted;
        for (const auto& row : rows) {
            EXPECT_TRUE(row[6].empty()) << "malformed frame";
            if (row[1] == "6" && row[5] == "18") ++vnaks;
            if (row[0] == serverPort && row[1] == "6" && row[5] == "7") accepted = row[4];
            ++(row[0] == serverPort ? fromServer : fromEngine);
            if (row[0] == serverPort) {
                if (row[1] == "2" || row[1].empty()) ++echoed;
                continue;
            }
            const bool full = row[1] == "2";
            if (!full && !row[1].empty()) continue;
            // UDP header 8 bytes; a full frame's header 12, a mini frame's 4.
            const int payload = std::stoi(row[3]) - 8 - (full ? 12 : 4);
            EXPECT_GE(payload, c.minBytes);
            EXPECT_LE(payload, c.maxBytes);
            if (full) {
                EXPECT_EQ(row[2], std::to_string(c.format));
            }
            ++voice;
        }
        EXPECT_EQ(accepted, std::to_string(c.format));
        EXPECT_GT(voice, 150);
        // A clean call: 50 voice frames a second each way, every one echoed once, and
        // a few control frames besides (registration, set-up, ACKs, hang-up); no VNAK.
        EXPECT_EQ(vnaks, 0);
        EXPECT_NEAR(echoed, voice, 3);
        EXPECT_LE(fromEngine - voice, 30);
        EXPECT_LE(fromServer - echoed, 30);
        EXPECT_EQ(server_->calls().at(i).vnaksIn + server_->calls().at(i).vnaksOut, 0);

        ASSERT_GT(received.size(), 3 * kRate);
        EXPECT_GE(meanEnvelopeCorrelation(sent, received, kRate, 3), c.minCorrelation);
    }
}

// iLBC travels in 30 ms frames of 50 bytes, its full frames marked with the compressed
// subclass 0x8A (bit 10), and the echo comes back recognisably through our decoder.
TEST_F(MediaCallTest, IlbcCarriesTheCallIn30MsFrames) {
    if (access("/usr/bin/tshark", X_OK) != 0)
        GTEST_SKIP() << "tshark is not installed; the wire cannot be checked";
    const auto sent = speechLike(4, 12, 1.7, 0.15);
    startAll({}, 2);
    TempDir dir;
    Capture capture(findTshark(), server_->port(), dir.path().string());
    ASSERT_NO_FATAL_FAILURE(capture.start());
    input_ = writeRaw(sent);
    output_ = std::tmpfile();
    iaxc_set_files(input_, output_);
    iaxc_set_formats(IAXC_FORMAT_ILBC, IAXC_FORMAT_ILBC);
    EventLog::instance().clear();
    const auto received = echoCall(sent, 4600);
    capture.stop();

    EXPECT_EQ(server_->calls().at(0).format, static_cast<uint32_t>(IAXC_FORMAT_ILBC));
    const auto rows =
        capture.decode({"udp.srcport", "iax2.type", "iax2.voice.subclass", "udp.length",
                        "iax2.iax.format", "iax2.iax.subclass", "iax2.timestamp", "_ws.malformed"});
    const std::string serverPort = std::to_string(server_->port());
    std::string offered, accepted;
    std::vector<long> stamps;  // of our voice frames, in ms (mini frames: low 16 bits)
    int full = 0;
    for (const auto& row : rows) {
        EXPECT_TRUE(row[7].empty()) << "malformed frame";
        if (row[0] == serverPort) {
            if (row[1] == "6" && row[5] == "7") accepted = row[4];
            continue;
        }
        if (row[1] == "6" && row[5] == "1") offered = row[4];  // NEW
        const bool isFull = row[1] == "2";
        if (!isFull && !row[1].empty()) continue;
        const int payload = std::stoi(row[3]) - 8 - (isFull ? 12 : 4);
        EXPECT_EQ(payload, 50);
        if (isFull) {
            ++full;
            EXPECT_EQ(row[2], "138");  // 0x8A
        }
        if (!row[6].empty()) stamps.push_back(std::stol(row[6]) & 0xffff);
    }
    EXPECT_EQ(offered, "1024");
    EXPECT_EQ(accepted, "1024");
    EXPECT_GE(full, 1);
    ASSERT_GT(stamps.size(), 100u);  // about 4.6 s / 30 ms
    int steps30 = 0;
    for (size_t i = 1; i < stamps.size(); ++i)
        if (((stamps[i] - stamps[i - 1]) & 0xffff) == 30) ++steps30;
    EXPECT_GE(steps30, static_cast<int>(stamps.size()) - 3) << "voice every 30 ms";

    ASSERT_GT(received.size(), 3 * kRate);
    EXPECT_GE(meanEnvelopeCorrelation(sent, received, kRate, 3), 0.75);
}

// The mute button (threshold 0.0) silences a loud microphone: no voice leaves while
// it is on, and voice flows again once it is off.
TEST_F(MediaCallTest, MuteSendsNoVoiceWhileOn) {
    input_ = writeRaw(speechLike(6, 11, 1.7, 0.15));
    output_ = std::tmpfile();
    iaxc_set_files(input_, output_);
    iaxc_set_formats(IAXC_FORMAT_SPEEX, IAXC_FORMAT_SPEEX);
    startAll({}, 2);
    iaxc_set_silence_threshold(0.0f);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    waitMediaTicks(75);  // 1.5 s in which loud voice would have left
    EXPECT_EQ(server_->calls().at(0).voiceFramesIn, 0);
    iaxc_set_silence_threshold(-99.0f);
    EXPECT_TRUE(eventually([&] { return server_->calls().at(0).voiceFramesIn > 25; }));
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));
}

// A minute through 5% loss and up to 60 ms of jitter each way: the audio never drops
// out for longer than what was lost, and the delay does not creep up.
TEST_F(MediaCallTest, LossAndJitterLeaveNoGapsAndNoGrowingDelay) {
    const auto sent = speechLike(60, 11, 1.7, 0.15);
    input_ = writeRaw(sent);
    output_ = std::tmpfile();
    iaxc_set_files(input_, output_);
    iaxc_set_formats(IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW);
    testbed::IaxServer::Options options;
    options.lossPercent = 5;
    options.jitterMs = 60;
    startAll(options, 2);
    iaxc_netstat heard{};
    const auto received = echoCall(sent, 60500, &heard);
    ASSERT_GT(received.size(), 55 * kRate);

    // Where the echo starts, then the longest silent stretch from a second after it. That
    // second is left out: when the first full voice frame of either side is lost, the
    // mini frames after it cannot be played until it is sent again, and the buffer
    // then settles.
    const auto heardFirst =
        std::find_if(received.begin(), received.end(), [](int16_t v) { return std::abs(v) > 100; });
    ASSERT_NE(heardFirst, received.end());
    ASSERT_GT(received.end() - heardFirst, static_cast<std::ptrdiff_t>(kRate));
    const auto start = heardFirst + static_cast<std::ptrdiff_t>(kRate);
    const auto end =
        received.begin() +
        static_cast<std::ptrdiff_t>(
            std::min(received.size(), static_cast<size_t>(start - received.begin()) + 58 * kRate));
    size_t run = 0, longest = 0, longestEnd = 0;
    for (auto it = start; it != end; ++it) {
        run = *it == 0 ? run + 1 : 0;
        if (run > longest) longestEnd = static_cast<size_t>(it - received.begin());
        longest = std::max(longest, run);
    }
    // Concealment fills single losses; only five frames in a row in one direction
    // (about one in 3 million) could fade to silence. A machine too busy to keep up
    // shows in the engine's own count of packets that came after their play time: then
    // a run of them may fade one frame more.
    EXPECT_LE(longest, heard.dropped > 0 ? 240u : 80u)
        << heard.dropped << " came late; the silence ends at "
        << static_cast<double>(longestEnd) / kRate << " s, the echo began at "
        << static_cast<double>(heardFirst - received.begin()) / kRate << " s";

    std::vector<size_t> lags;
    double total = 0;
    for (size_t from = 2 * kRate; from + kRate <= 56 * kRate; from += 2 * kRate) {
        const auto [c, lag] = alignEnvelope(sent, received, from, kRate, 6000);
        lags.push_back(lag);
        total += c;
    }
    EXPECT_GE(total / static_cast<double>(lags.size()), 0.8);
    auto mean = [&](size_t a, size_t b) {
        double s = 0;
        for (size_t i = a; i < b; ++i) s += static_cast<double>(lags[i]);
        return s / static_cast<double>(b - a);
    };
    const size_t n = lags.size();
    // No more than 40 ms later at the end than early on.
    EXPECT_LE(mean(n - 5, n), mean(2, 7) + 320)
        << "early " << mean(2, 7) << " late " << mean(n - 5, n);
}

// Standard error, caught into a file for as long as this lives: where the jitter
// library says that its count of buffered audio went wrong.
class CapturedStderr {
  public:
    CapturedStderr() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        if (file_) ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() { release(); }
    std::string release() {
        std::string text;
        if (saved_ < 0) return text;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        if (!file_) return text;
        std::rewind(file_);
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) text.append(chunk, n);
        std::fclose(file_);
        file_ = nullptr;
        return text;
    }

  private:
    FILE* file_;
    int saved_;
};

// iLBC's 30 ms packets against the 20 ms play steps, through loss and a jitter that
// stops half-way through each call, so the buffer first grows its delay and then sheds
// it again in 20 ms steps that end inside packets: call after call, to the hang-up,
// nothing played comes near full scale (the echo brings back speech well below it), and
// the jitter library never finds its count of buffered audio gone negative.
TEST_F(MediaCallTest, IlbcCallsThroughLossAndJitterPlayNoBurstAndNoWarning) {
    testbed::IaxServer::Options options;
    options.lossPercent = 5;
    startAll(options, 2);
    iaxc_set_formats(IAXC_FORMAT_ILBC, IAXC_FORMAT_ILBC);
    constexpr int kCalls = 10;
    CapturedStderr errors;
    int sentPeak = 0;
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        const auto sent = speechLike(7, 20 + static_cast<unsigned>(i), 1.7, 0.15);
        for (int16_t v : sent) sentPeak = std::max(sentPeak, std::abs(static_cast<int>(v)));
        if (input_) std::fclose(input_);
        if (output_) std::fclose(output_);
        input_ = writeRaw(sent);
        output_ = std::tmpfile();
        iaxc_set_files(input_, output_);
        EventLog::instance().clear();
        server_->setJitterMs(400);
        ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(15000)));
        waitMediaTicks(150);  // three seconds of the call's sound through the jitter
        server_->setJitterMs(0);
        waitMediaTicks(150);  // and three without it
        iaxc_dump_call();
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(3000)));
        const auto received = readRaw(output_);
        ASSERT_GT(received.size(), 4 * kRate);
        const auto loud = std::find_if(received.begin(), received.end(),
                                       [](int16_t v) { return std::abs(v) >= 32000; });
        EXPECT_EQ(loud, received.end())
            << "full scale at " << static_cast<double>(loud - received.begin()) / kRate << " s of "
            << static_cast<double>(received.size()) / kRate << " s";
    }
    ASSERT_LT(sentPeak, 20000);
    const std::string warnings = errors.release();
    EXPECT_EQ(warnings.find("warning"), std::string::npos) << warnings;
}

// Stalls the engine's network thread, once armed, for a given time: either inside its
// next receive call, or by holding the engine's lock from the arming thread (in the
// send of an API call made there) while the network thread waits for it after its
// poll, so what arrives meanwhile is not in what the poll saw.
class NetworkStall {
  public:
    static NetworkStall& instance() {
        static NetworkStall stall;
        return stall;
    }
    static ssize_t receive(int fd, void* buf, size_t len, int flags, sockaddr* from,
                           socklen_t* fromlen) {
        instance().holdIf(Where::Receive);
        return recvfrom(fd, buf, len, flags, from, fromlen);
    }
    static ssize_t send(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                        socklen_t tolen) {
        instance().holdIf(Where::Send);
        return sendto(fd, buf, len, flags, to, tolen);
    }
    enum class Where { Nowhere, Receive, Send };

    // Stalls the network thread in its receive call for `length`; false if it never got
    // there.
    bool inReceive(std::chrono::milliseconds length) {
        std::unique_lock lock(mutex_);
        arm(Where::Receive, length);
        return changed_.wait_for(lock, ms(5000), [&] { return where_ == Where::Nowhere; });
    }
    // Holds the engine's lock from this thread for `length`, through `call`, an API
    // call that sends.
    void holdingLock(std::chrono::milliseconds length, const std::function<void()>& call) {
        {
            std::lock_guard lock(mutex_);
            arm(Where::Send, length);
            holder_ = std::this_thread::get_id();
        }
        call();
    }

  private:
    void arm(Where where, std::chrono::milliseconds length) {
        where_ = where;
        length_ = length;
    }
    void holdIf(Where here) {
        std::unique_lock lock(mutex_);
        if (where_ != here) return;
        if (here == Where::Send && std::this_thread::get_id() != holder_) return;
        where_ = Where::Nowhere;
        lock.unlock();
        std::this_thread::sleep_for(length_);  // the stall itself, not a verdict
        lock.lock();
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Where where_ = Where::Nowhere;
    std::chrono::milliseconds length_{0};
    std::thread::id holder_;
};

// The engine's own figure of the audio waiting to be played in call 0, in ms, over
// ten ticks: it moves by a frame as each packet lands just before or after a tick.
int playoutDelay() {
    int most = 0;
    for (int i = 0; i < 10; ++i) {
        int rtt = 0;
        iaxc_netstat local{}, remote{};
        EXPECT_EQ(iaxc_get_netstats(0, &rtt, &local, &remote), 0);
        most = std::max(most, local.delay);
        waitMediaTicks(1);
    }
    return most;
}

// After its network thread stalls for 300 ms, the engine plays on from where the voice
// is now: the delay is back within a frame of what it was a second later, rather than
// 300 ms longer for the many seconds the jitter buffer takes to shrink it. Through an
// echo (whose voice pauses with ours) and through the network's ringing tone, which
// goes on during the stall and waits to be read.
TEST_F(MediaCallTest, PlayoutDelayStaysAfterTheNetworkThreadStalls) {
    using Where = NetworkStall::Where;
    struct Case {
        const char* name;
        const char* number;
        Where where;
    } cases[] = {
        {"echo, stalled in receive", "201", Where::Receive},
        {"tone, stalled in receive", "180", Where::Receive},
        {"tone, lock held elsewhere", "180", Where::Send},
    };
    iaxc_set_networking(&NetworkStall::send, &NetworkStall::receive);
    input_ = writeRaw(speechLike(60, 11, 1.7, 0.15));
    output_ = std::tmpfile();
    iaxc_set_files(input_, output_);
    iaxc_set_formats(IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW);
    testbed::IaxServer::Options options;
    options.ringMs = 60000;  // the tone plays for as long as the case lasts
    startAll(options, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog::instance().clear();
        ASSERT_EQ(iaxc_call(dial(c.number).c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_ACTIVE; }, ms(15000)));
        waitMediaTicks(150);  // the clock runs once voice comes; the buffer settles
        const int before = playoutDelay();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            if (c.where == Where::Receive) {
                ASSERT_TRUE(NetworkStall::instance().inReceive(ms(300)));
            } else {
                NetworkStall::instance().holdingLock(ms(300), [] { iaxc_send_text("stall"); });
            }
            waitMediaTicks(50);  // a second on: far less than the buffer needs to shrink it
            EXPECT_LE(std::abs(playoutDelay() - before), 20) << "before the stall " << before;
        }
        iaxc_dump_call();
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(3000)));
    }
}

}  // namespace
}  // namespace vocari::test

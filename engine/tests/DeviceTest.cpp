// The engine on real sound devices: a private sound server with a virtual microphone
// and a virtual speaker (scripts/virtual-audio), reached through PortAudio.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "support/EngineHarness.h"
#include "support/Signals.h"
#include "support/TestSupport.h"

namespace vocari::test {
namespace {

constexpr size_t kRate = kSampleRate;

// Runs a program with its output to `out` (or nothing); returns its process id.
pid_t spawn(const std::vector<std::string>& args, const std::string& out = {}) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (!out.empty()) {
            FILE* f = std::fopen(out.c_str(), "wb");
            if (f) dup2(fileno(f), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void finish(pid_t pid, int signal) {
    if (pid <= 0) return;
    if (signal) kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The sound server runs for the whole suite; PortAudio reads its environment once per
// process, so it must be set before the first engine starts.
class DeviceTest : public EngineTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        const std::string command = std::string(VOCARI_SOURCE_DIR) +
                                    "/scripts/virtual-audio start " + dir_->path().string();
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[1024];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') text.pop_back();
            const auto eq = text.find('=');
            if (eq != std::string::npos)
                setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
        }
        serverUp_ = pclose(pipe) == 0;
    }
    static void TearDownTestSuite() {
        const std::string command =
            std::string(VOCARI_SOURCE_DIR) + "/scripts/virtual-audio stop " + dir_->path().string();
        EXPECT_EQ(std::system(command.c_str()), 0);
        delete dir_;
    }
    void SetUp() override {
        // Not a skip: without the devices this test has nothing to stand on.
        ASSERT_TRUE(serverUp_) << "the virtual sound devices did not start";
        EngineTest::SetUp();
    }

    // Ids of the virtual devices in the engine's list, with their capabilities.
    std::map<std::string, std::pair<int, long>> devices() {
        iaxc_audio_device* list = nullptr;
        int count = 0, in = 0, out = 0, ring = 0;
        EXPECT_EQ(iaxc_audio_devices_get(&list, &count, &in, &out, &ring), 0);
        std::map<std::string, std::pair<int, long>> found;
        for (int i = 0; i < count; ++i)
            if (list[i].name) found[list[i].name] = {list[i].devID, list[i].capabilities};
        return found;
    }

    static TempDir* dir_;
    static bool serverUp_;
};

TempDir* DeviceTest::dir_ = nullptr;
bool DeviceTest::serverUp_ = false;

TEST_F(DeviceTest, VirtualDevicesAreListedOneWayEach) {
    startAll({}, 1);
    const auto found = devices();
    ASSERT_TRUE(found.count("vocari_mic"));
    ASSERT_TRUE(found.count("vocari_speaker"));
    const long mic = found.at("vocari_mic").second;
    const long speaker = found.at("vocari_speaker").second;
    EXPECT_TRUE(mic & IAXC_AD_INPUT);
    EXPECT_FALSE(mic & IAXC_AD_OUTPUT);
    EXPECT_TRUE(speaker & IAXC_AD_OUTPUT);
    EXPECT_FALSE(speaker & IAXC_AD_INPUT);
}

// A signal played into the virtual microphone during an echo call comes back on the
// virtual speaker, for each codec.
TEST_F(DeviceTest, EchoCallGoesFromTheChosenMicrophoneToTheChosenSpeaker) {
    startAll({}, 1);
    const auto found = devices();
    ASSERT_TRUE(found.count("vocari_mic") && found.count("vocari_speaker"));
    const int mic = found.at("vocari_mic").first;
    const int speaker = found.at("vocari_speaker").first;
    ASSERT_EQ(iaxc_audio_devices_set(mic, speaker, speaker), 0);

    const auto sent = speechLike(4, 21);
    const std::string signal = (dir_->path() / "signal.raw").string();
    {
        FILE* f = std::fopen(signal.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(sent.data(), sizeof(int16_t), sent.size(), f);
        std::fclose(f);
    }
    const std::vector<std::string> raw = {"--raw", "--format=s16le", "--rate=8000", "--channels=1"};
    struct Case {
        int format;
        const char* name;
        double minCorrelation;
    } cases[] = {{IAXC_FORMAT_ALAW, "alaw", 0.8},
                 {IAXC_FORMAT_GSM, "gsm", 0.7},
                 {IAXC_FORMAT_SPEEX, "speex", 0.6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iaxc_set_formats(c.format, c.format);
        if (c.format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
        EventLog::instance().clear();
        const std::string heard = (dir_->path() / (std::string(c.name) + ".raw")).string();
        std::vector<std::string> rec = {"parec", "-d", "vocari_speaker.monitor"};
        rec.insert(rec.end(), raw.begin(), raw.end());
        const pid_t recorder = spawn(rec, heard);
        ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
        waitMediaTicks(15);
        std::vector<std::string> play = {"pacat", "-d", "vocari_mic"};
        play.insert(play.end(), raw.begin(), raw.end());
        play.push_back(signal);
        const pid_t player = spawn(play);
        finish(player, 0);
        waitMediaTicks(75);  // the echo of the signal's end comes back and plays
        iaxc_dump_call();
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(3000)));
        finish(recorder, SIGINT);

        std::vector<int16_t> received;
        FILE* f = std::fopen(heard.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int16_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, sizeof(int16_t), 4096, f)) > 0)
            received.insert(received.end(), buffer, buffer + n);
        std::fclose(f);
        // The recorder is a client of the sound server like any other: on a busy machine
        // it may miss a few blocks, so only the part the comparison reads must be there.
        ASSERT_GE(received.size(), 3 * kRate);
        // Where the middle two seconds of the signal came back: anywhere in the recording.
        const auto a = envelope(sent, kRate, 2 * kRate);
        double best = -1;
        for (size_t lag = 0; lag + 3 * kRate <= received.size(); lag += 80)
            best = std::max(best, correlation(a, envelope(received, lag, 2 * kRate)));
        EXPECT_GE(best, c.minCorrelation);
    }
}

}  // namespace
}  // namespace vocari::test

// The engine on real sound devices: a private sound server with a virtual microphone
// and a virtual speaker (scripts/virtual-audio), reached through PortAudio.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "media/ThreadPriority.h"
#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/Signals.h"
#include "support/TestSupport.h"
#include "support/VirtualAudio.h"

namespace vocari::test {
namespace {

constexpr size_t kRate = kSampleRate;

// How the test's player and recorder talk to the sound server: raw samples at the
// call's rate, with or without a latency request.
enum class Latency { Low, Any };

std::vector<std::string> withRawStream(std::vector<std::string> args, Latency latency) {
    for (const char* option : {"--raw", "--format=s16le", "--rate=8000", "--channels=1"})
        args.emplace_back(option);
    // A virtual sink that no client asks for a latency renders two seconds at once, so
    // whenever the engine's stream is briefly away (an underrun on a busy machine reopens
    // it) two seconds of silence would reach the recording instead of a few milliseconds.
    // Not where sinks are unloaded under the streams: the sound server's sink thread has
    // crashed there with the request in place.
    if (latency == Latency::Low) args.emplace_back("--latency-msec=20");
    return args;
}

// The test's mouth and ear: on a busy machine they must not drop the audio the engine
// is judged by.
pid_t spawn(const std::vector<std::string>& args, const std::string& out = {}) {
    return spawnProgram(args, out, [] { media::raiseForAudio(); });
}

// What a shell command printed, without its last line feed.
std::string output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A virtual device of the sound server's: a null sink, whose monitor is a source.
// Loading it again after an unload gives the same name, as a headset plugged in again.
struct Sink {
    std::string name;
    std::string module;
    bool load() {
        module = output("pactl load-module module-null-sink sink_name=" + name +
                        " rate=8000 channels=1");
        return !module.empty();
    }
    bool unload() { return std::system(("pactl unload-module " + module).c_str()) == 0; }
    std::string moduleOf() const {
        return output("pactl list short modules | awk '/sink_name=" + name + " /{print $1}'");
    }
};

// Records a source of the sound server into a file and tells whether anything loud
// came since a mark (a position in the recording).
class Recorder {
  public:
    Recorder(const std::string& source, std::filesystem::path file)
        : file_(std::move(file)),
          pid_(spawn(withRawStream({"parec", "-d", source}, Latency::Any), file_.string())) {}
    ~Recorder() { finishProgram(pid_, SIGINT); }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::uintmax_t mark() const {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file_, ec);
        return ec ? 0 : size;
    }
    // A whole 20 ms block louder than a quiet room, after `from`.
    bool loudSince(std::uintmax_t from) const {
        std::ifstream in(file_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        int16_t block[160];
        while (in.read(reinterpret_cast<char*>(block), sizeof block)) {
            double energy = 0;
            for (int16_t s : block) energy += static_cast<double>(s) * s;
            if (std::sqrt(energy / 160) > 1000) return true;
        }
        return false;
    }

  private:
    std::filesystem::path file_;
    pid_t pid_;
};

// The sound server runs for the whole suite; PortAudio reads its environment once per
// process, so it must be set before the first engine starts.
class DeviceTest : public EngineTest {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        serverUp_ = startVirtualAudio(dir_->path());
    }
    static void TearDownTestSuite() {
        EXPECT_TRUE(stopVirtualAudio(dir_->path()));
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

    // The route of each device event so far.
    static std::vector<int> routes() {
        std::vector<int> found;
        for (const auto& e : EventLog::instance().events())
            if (e.type == IAXC_EVENT_AUDIO_DEVICE) found.push_back(e.ev.audio.route);
        return found;
    }
    static bool routeIs(int route) {
        const auto r = routes();
        return !r.empty() && r.back() == route;
    }
    static int packetsReceived() {
        iaxc_netstat local{}, remote{};
        int rtt = 0;
        return iaxc_get_netstats(0, &rtt, &local, &remote) == 0 ? local.packets : -1;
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
        const pid_t recorder =
            spawn(withRawStream({"parec", "-d", "vocari_speaker.monitor"}, Latency::Low), heard);
        ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
        waitMediaTicks(15);
        auto play = withRawStream({"pacat", "-d", "vocari_mic"}, Latency::Low);
        play.push_back(signal);
        const pid_t player = spawn(play);
        finishProgram(player, 0);
        waitMediaTicks(75);  // the echo of the signal's end comes back and plays
        iaxc_dump_call();
        ASSERT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s == 0; }, ms(3000)));
        finishProgram(recorder, SIGINT);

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
        double whole = -1;
        size_t at = 0;
        for (size_t p = 0; p + 2 * kRate <= received.size(); p += 80) {
            const double c = correlation(a, envelope(received, p, 2 * kRate));
            if (c > whole) {
                whole = c;
                at = p;
            }
        }
        // Then each half second of them within 60 ms of there: the device rings drop the
        // slack they gather as the call goes on, which moves the delay a little.
        constexpr size_t kPiece = kRate / 2, kDrift = 480;
        double total = 0;
        for (size_t k = 0; k < 4; ++k) {
            const auto piece = envelope(sent, kRate + k * kPiece, kPiece);
            const size_t centre = at + k * kPiece;
            double best = -1;
            for (size_t p = centre > kDrift ? centre - kDrift : 0;
                 p <= centre + kDrift && p + kPiece <= received.size(); p += 40)
                best = std::max(best, correlation(piece, envelope(received, p, kPiece)));
            total += best;
        }
        EXPECT_GE(total / 4, c.minCorrelation) << "the two seconds at one delay: " << whole;
    }
}

}  // namespace
}  // namespace vocari::test

namespace vocari::test {
namespace {

// A device in use vanishes mid-call and comes back: the engine moves to the default
// device and back to the chosen one, and the far end's echo of a tone played into the
// microphone keeps arriving at whichever speaker the engine plays on. With every device
// gone the call goes on silent and says so once.
TEST_F(DeviceTest, CallKeepsItsSoundWhenADeviceVanishesAndComesBack) {
    startAll({}, 1);
    // A third device, the system's default, to stand in for a vanished one.
    Sink mic{"vocari_mic", ""}, speaker{"vocari_speaker", ""}, room{"vocari_room", ""};
    mic.module = mic.moduleOf();
    speaker.module = speaker.moduleOf();
    ASSERT_FALSE(mic.module.empty() || speaker.module.empty());
    ASSERT_TRUE(room.load());
    ASSERT_EQ(std::system("pactl set-default-sink vocari_room && "
                          "pactl set-default-source vocari_room.monitor"),
              0);
    // The engine takes its device list once; it must come after the default moved.
    const auto found = devices();
    ASSERT_TRUE(found.count("vocari_mic") && found.count("vocari_speaker"));
    ASSERT_EQ(iaxc_audio_devices_set(found.at("vocari_mic").first, found.at("vocari_speaker").first,
                                     found.at("vocari_speaker").first),
              0);

    // A steady tone into the microphone for longer than the test runs.
    const auto tonePath = dir_->path() / "tone.raw";
    {
        std::vector<int16_t> tone(120 * kRate);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 400.0 * i / kRate));
        std::ofstream(tonePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()),
                   static_cast<std::streamsize>(tone.size() * sizeof(int16_t)));
    }
    auto playTone = [&] {
        auto play = withRawStream({"pacat", "-d", "vocari_mic"}, Latency::Any);
        play.push_back(tonePath.string());
        return spawn(play);
    };
    pid_t player = playTone();

    iaxc_set_formats(IAXC_FORMAT_ALAW, IAXC_FORMAT_ALAW);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    int recording = 0;
    auto record = [&](const std::string& source) {
        return std::make_unique<Recorder>(
            source, dir_->path() / ("heard" + std::to_string(++recording) + ".raw"));
    };
    // Waits until the echo arrives at `recorder` after this moment.
    auto echoArrives = [](const Recorder& recorder) {
        const auto from = recorder.mark();
        return eventually([&] { return recorder.loudSince(from); });
    };
    auto heard = record("vocari_speaker.monitor");
    ASSERT_TRUE(echoArrives(*heard)) << "no echo on the chosen speaker at the start";

    // The speaker goes: the echo plays on the default device.
    ASSERT_TRUE(speaker.unload());
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_DEFAULT); }));
    heard = record("vocari_room.monitor");
    EXPECT_TRUE(echoArrives(*heard)) << "no echo on the default speaker";
    // It comes back under the same name: the engine goes back to it, which the sound
    // server would not do by itself.
    ASSERT_TRUE(speaker.load());
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_CHOSEN); }));
    heard = record("vocari_speaker.monitor");
    EXPECT_TRUE(echoArrives(*heard)) << "no echo on the chosen speaker once it is back";

    // The microphone goes: the server moves the tone's player to its default sink, whose
    // monitor is the default microphone the engine now hears.
    ASSERT_TRUE(mic.unload());
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_DEFAULT); }));
    EXPECT_TRUE(echoArrives(*heard)) << "no echo through the default microphone";
    ASSERT_TRUE(mic.load());
    finishProgram(player, SIGTERM);
    player = playTone();
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_CHOSEN); }));
    EXPECT_TRUE(echoArrives(*heard)) << "no echo through the chosen microphone once it is back";

    // Nothing left: silent, told once, and the call goes on with voice on the wire.
    heard.reset();
    finishProgram(player, SIGTERM);
    player = 0;
    const size_t before = routes().size();
    // All at once, as when the sound server loses its devices: one at a time, the engine
    // rightly moves to what is left in between.
    ASSERT_EQ(std::system("pactl unload-module module-null-sink"), 0);
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_NONE); }));
    const int packets = packetsReceived();
    ASSERT_TRUE(eventually([&] { return packetsReceived() > packets + 100; }))
        << "the silent call's voice stopped flowing";
    const auto all = routes();
    EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              std::vector<int>{IAXC_AUDIO_DEVICE_NONE});
    EXPECT_TRUE(EventLog::instance().states(0).back() & IAXC_CALL_STATE_COMPLETE);

    // Devices again: sound returns to the chosen ones within the same call.
    ASSERT_TRUE(mic.load() && speaker.load());
    ASSERT_TRUE(eventually([] { return routeIs(IAXC_AUDIO_DEVICE_CHOSEN); }));
    player = playTone();
    heard = record("vocari_speaker.monitor");
    EXPECT_TRUE(echoArrives(*heard)) << "no echo once the devices are back";

    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(3000)));
    heard.reset();
    finishProgram(player, SIGTERM);
    std::system("pactl set-default-sink vocari_mic && pactl set-default-source vocari_mic.monitor");
}

}  // namespace
}  // namespace vocari::test

// Mouth to ear: how long a sound takes from the microphone through the engine, the
// wire and the local server's echo back to the speaker, per codec, on the sound path
// the program uses (PortAudio to a private sound server) and, for the breakdown, on
// the file backend, which has no device buffers.
//
// The sound server's two virtual devices are rewired onto the two channels of one
// stereo sink: what is played into the microphone lands on the left, what the engine
// plays on the right. One recording of that sink holds both on one clock, so the lag
// between its channels is the whole loop with the devices' buffers in it, and nothing
// of the recorder's or the player's own.
//
//   build/release/bin/bench_voice_latency [seconds per call, default 12]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EchoWorld.h"
#include "PlayoutMeasure.h"
#include "media/ThreadPriority.h"
#include "support/Signals.h"
#include "support/VirtualAudio.h"

namespace {

namespace fs = std::filesystem;
using vocari::test::kSampleRate;

struct Codec {
    const char* name;
    int format;
    double goalMs;
};

using vocari::test::finishProgram;

// The bench's mouth and ear keep time like the devices they feed and read.
pid_t spawn(const std::vector<std::string>& args, const std::string& out = {}) {
    return vocari::test::spawnProgram(args, out, [] { vocari::media::raiseForAudio(); });
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Starts the private sound server (scripts/virtual-audio) with its environment set for
// this process, and puts both devices on the channels of the probe sink.
bool startSound(const fs::path& dir) {
    // Clients that hand the server shared-memory blocks, several starting and ending
    // in one run, bring this server version down on an assertion of its block pool
    // (its bug 824); copied over the socket, the blocks cost nothing that matters here.
    const fs::path clientConfig = dir / "client.conf";
    if (FILE* f = std::fopen(clientConfig.c_str(), "w")) {
        std::fputs("enable-shm = no\nenable-memfd = no\n", f);
        std::fclose(f);
    }
    setenv("PULSE_CLIENTCONFIG", clientConfig.c_str(), 1);
    if (!vocari::test::startVirtualAudio(dir)) return false;
    // Same names as before, so the ALSA devices the engine lists stay as they are.
    return run("pactl unload-module module-null-sink") &&
           run("pactl load-module module-null-sink sink_name=vocari_probe rate=8000 channels=2 "
               "channel_map=front-left,front-right >/dev/null") &&
           run("pactl load-module module-remap-sink sink_name=vocari_mic master=vocari_probe "
               "channels=1 channel_map=mono master_channel_map=front-left remix=no >/dev/null") &&
           run("pactl load-module module-remap-sink sink_name=vocari_speaker master=vocari_probe "
               "channels=1 channel_map=mono master_channel_map=front-right remix=no >/dev/null");
}

void stopSound(const fs::path& dir) { vocari::test::stopVirtualAudio(dir); }

bool selectVirtualDevices() {
    iaxc_audio_device* list = nullptr;
    int count = 0, in = 0, out = 0, ring = 0;
    if (iaxc_audio_devices_get(&list, &count, &in, &out, &ring) != 0) return false;
    int mic = -1, speaker = -1;
    for (int i = 0; i < count; ++i) {
        if (!list[i].name) continue;
        if (std::string(list[i].name) == "vocari_mic") mic = list[i].devID;
        if (std::string(list[i].name) == "vocari_speaker") speaker = list[i].devID;
    }
    return mic >= 0 && speaker >= 0 && iaxc_audio_devices_set(mic, speaker, speaker) == 0;
}

struct Loop {
    double lagMs = -1;  // median over 2-s stretches
    vocari::bench::Windows windows;
    double jitterBufferMs = -1;  // the engine's delay figure, median over the call's second half
    int rtt = -1;
};

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The lag of `played` behind `sent` over [from, to): the median of 2-s stretches, each
// found by its envelope. Long stretches keep a vocoder's blur of the envelope from
// moving the figure; the 250-ms windows say how well the sound came through.
double lagMs(const std::vector<int16_t>& sent, const std::vector<int16_t>& played, size_t from,
             size_t to) {
    std::vector<double> lags;
    for (size_t at = from; at + 2 * kSampleRate <= to; at += kSampleRate / 2) {
        const auto [c, lag] =
            vocari::test::alignEnvelope(sent, played, at, 2 * kSampleRate, 400 * 8, 8);
        if (c > 0.5) lags.push_back(static_cast<double>(lag) / 8);
    }
    return median(lags);
}

// Places an echo call and samples the engine's figures while it runs; the caller
// feeds the microphone and reads the speaker.
bool echoCall(const vocari::bench::EchoWorld& world, const Codec& codec, size_t seconds,
              Loop& loop) {
    iaxc_set_formats(codec.format, codec.format);
    if (codec.format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
    iaxc_set_filters(0);
    const int call = iaxc_call(world.echoNumber().c_str());
    if (call < 0) return false;
    std::vector<double> delays;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto half = std::chrono::steady_clock::now() + std::chrono::seconds(seconds / 2);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (std::chrono::steady_clock::now() < half) continue;
        iaxc_netstat local{}, remote{};
        if (iaxc_get_netstats(call, &loop.rtt, &local, &remote) == 0) delays.push_back(local.delay);
    }
    loop.jitterBufferMs = median(delays);
    iaxc_dump_call();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return true;
}

// Through the sound devices: the left channel of the probe is what went into the
// microphone, the right what came out of the speaker.
bool deviceLoop(const vocari::bench::EchoWorld& world, const Codec& codec, size_t seconds,
                const fs::path& dir, Loop& loop) {
    const auto signal = vocari::test::speechLike(seconds + 3, 31);
    const fs::path input = dir / "mic.raw";
    const fs::path recording = dir / "probe.raw";
    {
        FILE* f = std::fopen(input.c_str(), "wb");
        if (!f) return false;
        std::fwrite(signal.data(), sizeof(int16_t), signal.size(), f);
        std::fclose(f);
    }
    fs::remove(recording);  // the last call's, which would count as this one running
    const pid_t recorder = spawn({"parec", "-d", "vocari_probe.monitor", "--raw", "--format=s16le",
                                  "--rate=8000", "--channels=2"},
                                 recording.string());
    const pid_t player = spawn({"pacat", "-d", "vocari_mic", "--raw", "--format=s16le",
                                "--rate=8000", "--channels=1", input.string()});
    // The call starts once the recording runs, and the analysis counts from there.
    auto recorded = [&] {
        std::error_code ec;
        const auto size = fs::file_size(recording, ec);
        return ec ? size_t{0} : static_cast<size_t>(size / 4);
    };
    for (int i = 0; i < 100 && recorded() < kSampleRate / 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t callAt = recorded();
    const bool called = echoCall(world, codec, seconds, loop);
    finishProgram(player, SIGINT);
    finishProgram(recorder, SIGINT);
    if (!called) return false;
    FILE* f = std::fopen(recording.c_str(), "rb");
    if (!f) return false;
    const auto both = vocari::test::readRaw(f);
    std::fclose(f);
    std::vector<int16_t> left, right;
    for (size_t i = 0; i + 1 < both.size(); i += 2) {
        left.push_back(both[i]);
        right.push_back(both[i + 1]);
    }
    // The first seconds are the call setting up and the buffers settling.
    const size_t from = callAt + 3 * kSampleRate;
    const size_t to = std::min(left.size(), callAt + seconds * kSampleRate - kSampleRate / 2);
    loop.windows = vocari::bench::measure(left, right, from, to);
    loop.lagMs = lagMs(left, right, from, to);
    return true;
}

// Through the file backend: the engine alone, no device buffers.
bool fileLoop(const vocari::bench::EchoWorld& world, const Codec& codec, size_t seconds,
              Loop& loop) {
    const auto sent = vocari::test::speechLike(seconds, 31);
    FILE* in = vocari::test::writeRaw(sent);
    FILE* out = std::tmpfile();
    iaxc_set_files(in, out);
    const bool called = echoCall(world, codec, seconds, loop);
    std::fflush(out);
    std::rewind(out);
    const auto played = vocari::test::readRaw(out);
    std::fclose(in);
    std::fclose(out);
    if (!called) return false;
    loop.windows =
        vocari::bench::measure(sent, played, 3 * kSampleRate, (seconds - 1) * kSampleRate);
    loop.lagMs = lagMs(sent, played, 3 * kSampleRate, (seconds - 1) * kSampleRate);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t seconds = argc > 1 ? static_cast<size_t>(std::max(8, std::atoi(argv[1]))) : 12;
    const Codec codecs[] = {{"alaw", IAXC_FORMAT_ALAW, 35},
                            {"gsm", IAXC_FORMAT_GSM, 35},
                            {"speex", IAXC_FORMAT_SPEEX, 35},
                            {"ilbc", IAXC_FORMAT_ILBC, 65}};
    constexpr size_t kCodecs = std::size(codecs);

    char pattern[] = "/tmp/vocari-latency-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    Loop devices[kCodecs], files[kCodecs];
    bool deviceOk[kCodecs] = {}, fileOk[kCodecs] = {};
    if (!startSound(dir)) {
        std::fprintf(stderr, "the virtual sound devices did not start\n");
        stopSound(dir);
        return 1;
    }
    {
        vocari::bench::EchoWorld world(0, 0, 1);
        if (!world.up || !selectVirtualDevices()) {
            std::fprintf(stderr, "cannot start the server or the engine on the devices\n");
            stopSound(dir);
            return 1;
        }
        for (size_t i = 0; i < kCodecs; ++i)
            deviceOk[i] = deviceLoop(world, codecs[i], seconds, dir, devices[i]);
    }
    stopSound(dir);
    {
        vocari::bench::EchoWorld world(0, 0, 2);
        if (!world.up) {
            std::fprintf(stderr, "cannot start the server or the engine on files\n");
            return 1;
        }
        for (size_t i = 0; i < kCodecs; ++i)
            fileOk[i] = fileLoop(world, codecs[i], seconds, files[i]);
    }
    fs::remove_all(dir);

    // loop_ms: microphone to speaker through the devices (median over 250-ms windows),
    // against the goal. engine_ms: the same loop on files, which read and write at the
    // tick itself: one tick, frame packing beyond it, the network and the jitter
    // buffer. devices_ms: the rest, the capture and playback buffers of the device
    // path. jb_ms: the engine's own figure for the audio its jitter buffer holds.
    std::printf("%zu s echo calls, clean network\n", seconds);
    std::printf("%-6s %8s %6s %5s %10s %10s %6s %7s %9s\n", "codec", "loop_ms", "goal", "met",
                "engine_ms", "devices_ms", "jb_ms", "rtt_ms", "above0.9");
    int failed = 0;
    for (size_t i = 0; i < kCodecs; ++i) {
        const double loop = deviceOk[i] ? devices[i].lagMs : -1;
        const double engine = fileOk[i] ? files[i].lagMs : -1;
        const bool met = loop >= 0 && loop <= codecs[i].goalMs;
        if (loop < 0 || engine < 0) ++failed;
        std::printf("%-6s %8.1f %6.0f %5s %10.1f %10.1f %6.0f %7d %9.2f\n", codecs[i].name, loop,
                    codecs[i].goalMs, met ? "yes" : "no", engine,
                    loop >= 0 && engine >= 0 ? loop - engine : -1, devices[i].jitterBufferMs,
                    devices[i].rtt, devices[i].windows.matchedShare());
    }
    return failed ? 1 : 0;
}

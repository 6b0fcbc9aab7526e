// One side of the peer benchmark's echo call, in a process of its own so that the
// client's CPU is measured apart from the server's:
//   bench_peer_call serve                        the local IAX2 server; prints "PORT n"
//                                                and serves until SIGTERM or SIGINT
//   bench_peer_call call PORT SECONDS FORMAT RAW  the engine with file audio (RAW: 8 kHz
//                                                16-bit mono) calls the echo number and
//                                                prints the whole process's CPU per
//                                                second of answered call
//   bench_peer_call codec FORMAT RAW             the engine's codec alone on the same
//                                                audio, each frame encoded and decoded
//                                                once as on the echo call: its CPU per
//                                                second of audio
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <vector>

#include "UserStore.h"
#include "iax/IaxServer.h"
#include "media/VoiceCodec.h"
#include "vocari/iaxc.h"

namespace {

constexpr const char* kUser = "100";
constexpr const char* kSecret = "secret";
constexpr const char* kEchoNumber = "201";

int serve() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the server's threads start

    testbed::UserStore users;
    testbed::UserStore::User user;
    user.number = kUser;
    users.add(user);
    users.setDerivedSecret(kUser, kSecret);
    testbed::IaxServer server(users, {});
    if (!server.start()) {
        std::fprintf(stderr, "bench_peer_call: the server does not start\n");
        return 1;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    server.stop();
    return 0;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_answered = false;  // under g_mutex
bool g_ended = false;     // under g_mutex

// Engine's processing thread. The waiting thread is woken only when what it waits for
// changes: the level updates, ten a second, would otherwise wake it for nothing and
// count in the process's CPU.
int onEvent(iaxc_event event) {
    bool changed = false;
    {
        std::lock_guard lock(g_mutex);
        for (const iaxc_event* e = &event; e; e = e->next) {
            if (e->type != IAXC_EVENT_STATE) continue;
            const int state = e->ev.call.state;
            if ((state & IAXC_CALL_STATE_COMPLETE) && !g_answered) g_answered = changed = true;
            if (state == IAXC_CALL_STATE_FREE && g_answered && !g_ended) g_ended = changed = true;
        }
    }
    if (changed) g_changed.notify_all();
    return 1;
}

int call(int port, int seconds, int format, const char* rawFile) {
    FILE* input = std::fopen(rawFile, "rb");
    FILE* output = std::fopen("/dev/null", "wb");
    if (!input || !output) {
        std::fprintf(stderr, "bench_peer_call: cannot open %s or /dev/null\n", rawFile);
        return 1;
    }
    if (iaxc_initialize(2, 1) != 0) {
        std::fprintf(stderr, "bench_peer_call: the engine does not start\n");
        return 1;
    }
    iaxc_set_files(input, output);
    iaxc_set_formats(format, format);
    if (format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
    iaxc_set_event_callback(onEvent);
    iaxc_start_processing_thread();

    const std::string dial = std::string(kUser) + ":" + kSecret +
                             "@127.0.0.1:" + std::to_string(port) + "/" + kEchoNumber;
    if (iaxc_call(dial.c_str()) < 0) {
        std::fprintf(stderr, "bench_peer_call: the engine refuses the call\n");
        return 1;
    }
    {
        std::unique_lock lock(g_mutex);
        if (!g_changed.wait_for(lock, std::chrono::seconds(10), [] { return g_answered; })) {
            std::fprintf(stderr, "bench_peer_call: the call is not answered\n");
            return 1;
        }
    }
    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    {
        // An early end (the server hung up) counts what was measured until then.
        std::unique_lock lock(g_mutex);
        g_changed.wait_for(lock, std::chrono::seconds(seconds), [] { return g_ended; });
    }
    const double used = cpuSeconds() - before;
    const double callSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    iaxc_dump_call();
    std::printf("call %.1f s, client CPU %.1f ms, %.2f ms per call second\n", callSeconds,
                used * 1e3, used * 1e3 / callSeconds);
    std::fflush(stdout);
    iaxc_stop_processing_thread();
    iaxc_shutdown();
    std::fclose(input);
    std::fclose(output);
    return 0;
}

int codecCost(int format, const char* rawFile) {
    FILE* input = std::fopen(rawFile, "rb");
    if (!input) {
        std::fprintf(stderr, "bench_peer_call: cannot open %s\n", rawFile);
        return 1;
    }
    std::vector<int16_t> audio;
    unsigned char bytes[2];
    while (std::fread(bytes, 1, 2, input) == 2)
        audio.push_back(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)));
    std::fclose(input);

    vocari::media::VoiceCodec codec;
    // As the call sets it.
    vocari::codec::SpeexSettings speex;
    speex.abr = 5000;
    speex.complexity = 3;
    codec.setSpeexSettings(speex);
    const size_t frame = vocari::media::VoiceCodec::frameSamples(static_cast<uint32_t>(format));
    std::vector<uint8_t> coded;
    std::vector<int16_t> decoded;
    auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    const double before = threadCpu();
    size_t frames = 0;
    for (size_t at = 0; at + frame <= audio.size(); at += frame, ++frames) {
        const std::span<const int16_t> samples(audio.data() + at, frame);
        if (!codec.encode(static_cast<uint32_t>(format), samples, coded) ||
            !codec.decode(static_cast<uint32_t>(format), coded, decoded)) {
            std::fprintf(stderr, "bench_peer_call: format %d does not code\n", format);
            return 1;
        }
    }
    const double used = threadCpu() - before;
    const double seconds = static_cast<double>(frames * frame) / 8000.0;
    std::printf("codec %.1f s of audio, %.2f ms per call second\n", seconds,
                seconds > 0 ? used * 1e3 / seconds : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "serve" && argc == 2) return serve();
    if (mode == "call" && argc == 6)
        return call(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (mode == "codec" && argc == 4) return codecCost(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr,
                 "usage: bench_peer_call serve\n"
                 "       bench_peer_call call PORT SECONDS FORMAT RAW-AUDIO\n"
                 "       bench_peer_call codec FORMAT RAW-AUDIO\n");
    return 2;
}

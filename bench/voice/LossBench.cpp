// Playout under loss alone: an echo call through the local server dropping 5 % of
// the datagrams each way and delaying none, with a known signal in and the played
// audio out (file backend). Per codec it prints the spread of the playout delay
// (lag of the best-matching 250-ms windows) and the share of windows that match the
// sent signal above 0.9. Loss must be concealed in place: the spread should stay
// within one 20 ms frame.
//
//   build/release/bin/bench_voice_loss [seconds per codec, default 30] [loss %, default 5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "EchoWorld.h"
#include "PlayoutMeasure.h"
#include "support/Signals.h"

namespace {

struct Codec {
    const char* name;
    int format;
};

}  // namespace

int main(int argc, char** argv) {
    const size_t seconds = argc > 1 ? static_cast<size_t>(std::max(8, std::atoi(argv[1]))) : 30;
    const double loss = argc > 2 ? std::atof(argv[2]) : 5.0;
    vocari::bench::EchoWorld world(loss, 0);
    if (!world.up) {
        std::fprintf(stderr, "cannot start the server or the engine\n");
        return 1;
    }
    const auto sent = vocari::test::speechLike(seconds, 31);
    std::printf("%zu s echo calls, %.1f %% loss each way, no jitter\n", seconds, loss);
    std::printf("%-6s %8s %9s %10s %9s %10s %10s %8s %10s\n", "codec", "windows", "above0.9",
                "spread_ms", "p5-p95", "median_ms", "local_lost", "delay_ms", "unplayed_ms");
    const Codec codecs[] = {{"alaw", IAXC_FORMAT_ALAW},
                            {"gsm", IAXC_FORMAT_GSM},
                            {"speex", IAXC_FORMAT_SPEEX},
                            {"ilbc", IAXC_FORMAT_ILBC}};
    int failed = 0;
    for (const auto& codec : codecs) {
        FILE* in = vocari::test::writeRaw(sent);
        FILE* out = std::tmpfile();
        iaxc_set_files(in, out);
        iaxc_set_formats(codec.format, codec.format);
        if (codec.format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
        iaxc_set_filters(0);
        const auto callAt = std::chrono::steady_clock::now();
        const int call = iaxc_call(world.echoNumber().c_str());
        if (call < 0) {
            std::printf("%-6s call failed\n", codec.name);
            ++failed;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 - 500));
        iaxc_netstat local{}, remote{};
        int rtt = 0;
        iaxc_get_netstats(call, &rtt, &local, &remote);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        iaxc_dump_call();
        const auto callMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - callAt)
                                .count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fflush(out);
        std::rewind(out);
        const auto played = vocari::test::readRaw(out);
        std::fclose(in);
        std::fclose(out);
        // The first seconds are the buffer learning the path; the last may be cut off.
        const auto w = vocari::bench::measure(sent, played, 3 * vocari::test::kSampleRate,
                                              (seconds - 1) * vocari::test::kSampleRate);
        // Audio the call did not play: a lost setup frame starts it a retransmission
        // later, and the engine's clock skips the ticks of a stall of its thread (a busy
        // machine) rather than catch up.
        const long long skippedMs = callMs - static_cast<long long>(played.size() / 8);
        std::printf("%-6s %8d %8.1f%% %10.1f %9.1f %10.1f %10d %8d %10lld\n", codec.name, w.count,
                    100 * w.matchedShare(), w.spreadMs(), w.spread90Ms(), w.medianMs(),
                    local.losscnt, local.delay, skippedMs);
        std::fflush(stdout);
    }
    return failed;
}

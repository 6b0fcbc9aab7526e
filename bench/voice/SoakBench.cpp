// A long echo call through the local server with 2 % loss each way and up to 40 ms of
// jitter, reporting every minute: the playout delay (median and spread of the lag of
// the 250-ms windows that match the sent signal), the share that match above 0.9, the
// process's resident memory and CPU, and the engine network thread's CPU. By hand, not
// in CI (see bench/voice/README.md):
//
//   nice -n 10 build/release/bin/bench_voice_soak [minutes, default 60] [codec:
//   alaw|gsm|speex|ilbc]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EchoWorld.h"
#include "PlayoutMeasure.h"
#include "support/Signals.h"

namespace {

constexpr size_t kRate = vocari::test::kSampleRate;

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double processCpuS() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

double threadCpuS() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Samples [from, from + count) of the raw file behind `fd`, as far as written.
std::vector<int16_t> readAt(int fd, size_t from, size_t count) {
    std::vector<int16_t> out(count);
    const ssize_t n =
        pread(fd, out.data(), count * sizeof(int16_t), static_cast<off_t>(from * sizeof(int16_t)));
    out.resize(n > 0 ? static_cast<size_t>(n) / sizeof(int16_t) : 0);
    return out;
}

int formatOf(const char* name) {
    if (!std::strcmp(name, "gsm")) return IAXC_FORMAT_GSM;
    if (!std::strcmp(name, "speex")) return IAXC_FORMAT_SPEEX;
    if (!std::strcmp(name, "ilbc")) return IAXC_FORMAT_ILBC;
    return IAXC_FORMAT_ALAW;
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const char* codec = argc > 2 ? argv[2] : "alaw";
    vocari::bench::EchoWorld world(2.0, 40);
    if (!world.up) {
        std::fprintf(stderr, "cannot start the server or the engine\n");
        return 1;
    }
    const size_t minute = 60 * kRate;
    const auto sent = vocari::test::speechLike(static_cast<size_t>(minutes) * 60 + 10, 31);
    FILE* in = vocari::test::writeRaw(sent);
    FILE* out = std::tmpfile();
    iaxc_set_files(in, out);
    const int format = formatOf(codec);
    iaxc_set_formats(format, format);
    if (format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
    iaxc_set_filters(0);
    const auto start = std::chrono::steady_clock::now();
    const int call = iaxc_call(world.echoNumber().c_str());
    if (call < 0) {
        std::fprintf(stderr, "call failed\n");
        return 1;
    }
    std::printf("%d min echo call, %s, 2 %% loss each way, 0..40 ms jitter\n", minutes, codec);
    std::printf("%4s %8s %9s %9s %8s %9s %8s %7s %7s %9s\n", "min", "windows", "above0.9",
                "median_ms", "spread", "eng_delay", "rss_kb", "cpu_%", "net_%", "lost");
    std::fflush(stdout);
    double lastCpu = processCpuS(), lastOwn = threadCpuS();
    long long lastNet = vocari::test::threadCpuNs("vocari-net");
    for (int m = 0; m < minutes; ++m) {
        // A minute's audio is judged once it and the longest lag looked for have played.
        std::this_thread::sleep_until(start + std::chrono::seconds(60 * (m + 1) + 2));
        const size_t from = static_cast<size_t>(m) * minute;
        const auto played = readAt(fileno(out), from, minute + kRate);
        const std::vector<int16_t> expected(
            sent.begin() + static_cast<std::ptrdiff_t>(from),
            sent.begin() + static_cast<std::ptrdiff_t>(from + minute));
        // The first seconds are the buffer learning the path.
        const auto w = vocari::bench::measure(expected, played, m == 0 ? 3 * kRate : 0, minute);
        iaxc_netstat local{}, remote{};
        int rtt = 0;
        iaxc_get_netstats(call, &rtt, &local, &remote);
        const double cpu = processCpuS(), own = threadCpuS();
        const long long net = vocari::test::threadCpuNs("vocari-net");
        // The bench's own analysis (this thread) is left out of the process's CPU.
        const double used = (cpu - lastCpu) - (own - lastOwn);
        std::printf("%4d %8d %8.1f%% %9.1f %8.1f %9d %8ld %7.2f %7.2f %9d\n", m + 1, w.count,
                    100 * w.matchedShare(), w.medianMs(), w.spreadMs(), local.delay, rssKb(),
                    100 * used / 60, 100 * static_cast<double>(net - lastNet) / 60e9,
                    local.losscnt);
        std::fflush(stdout);
        lastCpu = cpu;
        lastOwn = own;
        lastNet = net;
    }
    iaxc_dump_call();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fclose(in);
    std::fclose(out);
    return 0;
}

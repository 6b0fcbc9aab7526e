// The engine's costs: frames parsed and built per second, A-law coding, and the CPU
// the engine's network thread spends on a whole echo call against the local server,
// set against what coding that call's audio alone costs.
//
// The echo call lasts VOCARI_BENCH_CALL_SECONDS (10 by default) rather than the 30 s
// of a typical short call: the per-second cost is what matters and it settles within
// a few seconds. Run: bench_engine --benchmark_filter=EchoCall
#include <benchmark/benchmark.h>

#include <dirent.h>
#include "support/Signals.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "UserStore.h"
#include "codec/G711.h"
#include "iax/IaxServer.h"
#include "vocari/iaxc.h"
#include "wire/Frame.h"
#include "wire/IeList.h"

using namespace vocari;

namespace {

// Builds one IAX New command frame with six information elements, so the parse and build
// benchmarks work on a full frame the size of a real call setup rather than an empty one.
iax::Bytes sampleFullFrame() {
    iax::IeList ies;
    ies.addU16(iax::ie::Version, 2)
        .add(iax::ie::CalledNumber, "0223456789")
        .add(iax::ie::Username, "48600100200")
        .addU32(iax::ie::Format, 8)
        .addU32(iax::ie::Capability, 12)
        .add(iax::ie::CallToken, "1765870000?0123456789abcdef0123456789abcdef01234567");
    iax::FullFrame f;
    f.sourceCall = 1234;
    f.timestamp = 5000;
    f.type = iax::FrameType::Iax;
    f.subclass = iax::cmd::New;
    f.payload = ies.bytes();
    return iax::buildFull(f);
}

// The sample is parsed once per iteration in two stages, the datagram and then the IE list from
// its payload; `d.full` is dereferenced without a check, so the sample must stay a full frame.
void ParseFullFrame(benchmark::State& state) {
    const auto bytes = sampleFullFrame();
    for (auto _ : state) {
        auto d = iax::parseDatagram(bytes);
        auto ies = iax::IeList::parse(d.full->payload);
        benchmark::DoNotOptimize(ies);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseFullFrame);

// The timed work includes encoding the IE list and all of its strings, not only `buildFull`, so
// this measures the whole cost of producing a New frame.
void BuildFullFrame(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(sampleFullFrame());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BuildFullFrame);

void ParseAndBuildMiniFrame(benchmark::State& state) {
    // The payload is 160 bytes, one 20 ms frame of 8 kHz A-law at one byte per sample.
    const iax::MiniFrame m{77, 1234, iax::Bytes(160, 0xd5)};
    for (auto _ : state) {
        auto bytes = iax::buildMini(m);
        auto d = iax::parseDatagram(bytes);
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ParseAndBuildMiniFrame);

void AlawFrame(benchmark::State& state) {
    int16_t pcm[160];
    uint8_t coded[160];
    // The samples stay within -10000..9999; for example, i = 21 gives 20517 % 20000 = 517, and 517
    // - 10000 = -9483.
    for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>((i * 977) % 20000 - 10000);
    for (auto _ : state) {
        codec::alawEncode(pcm, coded);
        // Decoding back into `pcm` means each later iteration encodes the decoded samples rather
        // than the original ramp.
        codec::alawDecode(coded, pcm);
        benchmark::DoNotOptimize(pcm);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AlawFrame);

using vocari::test::threadCpuNs;

// Measures the wall-clock nanoseconds to encode and decode `frames` frames, each with
// `DoNotOptimize` so that neither call is dropped. `EchoCall` sets this against the network
// thread's CPU time.
double alawCostNs(int frames) {
    int16_t pcm[160];
    uint8_t coded[160];
    for (int i = 0; i < 160; ++i) pcm[i] = static_cast<int16_t>((i * 977) % 20000 - 10000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        codec::alawEncode(pcm, coded);
        benchmark::DoNotOptimize(coded);
        codec::alawDecode(coded, pcm);
        benchmark::DoNotOptimize(pcm);
    }
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

void EchoCall(benchmark::State& state) {
    const char* env = std::getenv("VOCARI_BENCH_CALL_SECONDS");
    // A value that is missing, zero or not a number becomes at least 1 second, because `atoi`
    // returns 0 for such input.
    const int seconds = env ? std::max(1, std::atoi(env)) : 10;
    testbed::UserStore users;
    testbed::UserStore::User user;
    user.number = "100";
    users.add(user);
    users.setDerivedSecret("100", "secret");
    testbed::IaxServer server(users, {});
    if (!server.start() || iaxc_initialize(0, 1) != 0) {
        state.SkipWithError("cannot start the server or the engine");
        return;
    }
    const std::string dial = "100:secret@127.0.0.1:" + std::to_string(server.port()) + "/201";
    for (auto _ : state) {
        // The baseline is read before dialling, so call setup counts towards the engine's CPU.
        const long long before = threadCpuNs("vocari-net");
        if (iaxc_call(dial.c_str()) < 0) {
            state.SkipWithError("call failed");
            break;
        }
        // The call runs for the whole sleep, and `iaxc_dump_call` ends it before the thread's CPU
        // is read again.
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        iaxc_dump_call();
        const long long used = threadCpuNs("vocari-net") - before;
        // At 20 ms per frame there are 50 frames a second, so a 10 s call gives 500 frames to
        // code.
        const int frames = seconds * 50;
        const double coding = alawCostNs(frames);
        state.counters["call_s"] = seconds;
        state.counters["engine_cpu_ms"] = static_cast<double>(used) / 1e6;
        // For example, 50 ms of CPU over a 10 s call is 50e6 / 10e9 × 100 = 0.5 %.
        state.counters["engine_cpu_pct"] = static_cast<double>(used) / (seconds * 1e9) * 100;
        state.counters["alaw_cpu_ms"] = coding / 1e6;
        // This ratio shows how many times the bare A-law coding of the same audio the engine
        // costs; 50 ms against 2 ms gives 25.
        state.counters["engine_to_alaw"] = static_cast<double>(used) / coding;
        const auto calls = server.calls();
        if (!calls.empty()) state.counters["frames_echoed"] = calls.back().voiceFramesOut;
    }
    iaxc_shutdown();
    server.stop();
}
// The run uses one iteration and real time, because each iteration mostly sleeps for the length of
// the call.
BENCHMARK(EchoCall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

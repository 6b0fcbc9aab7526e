// Time from PhoneStart to the Registered state that the pages read, against the
// real engine and the local servers on loopback, reported as a multiple of the
// login's 700 ms of fixed waits. What is above 1.0 is network, TLS, the IAX2
// registration, the balance query and the worker's 500 ms copy interval.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "telephony/PhoneCommands.h"
#include "world/LocalWorld.h"

namespace {

using namespace std::chrono_literals;

void PhoneStartToRegistered(benchmark::State& state) {
    static auto world = std::make_unique<vocari::test::LocalWorld>();
    const auto& k = vocari::test::LocalWorld::kFirstKeys;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vocari::PhoneStart(200, k[0], k[1], k[2], k[3]);
        const auto limit = start + 30s;
        while (vocari::PhoneGetRegistrationState() != 2) {
            if (vocari::PhoneGetRegistrationState() == 3) {
                state.SkipWithError("registration failed");
                break;
            }
            if (std::chrono::steady_clock::now() > limit) {
                state.SkipWithError("not registered within 30 s");
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        total += elapsed.count();
        vocari::PhoneStop();
    }
    state.counters["ratio_to_fixed_waits"] = total / state.iterations() / 0.7;
}
BENCHMARK(PhoneStartToRegistered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

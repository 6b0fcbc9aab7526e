// Decoding the whole skin at each rendered scale: what a start at that screen scale
// spends on its images (every window and page decodes its own at start), and how much
// memory the decoded images take.
#include <benchmark/benchmark.h>

#include "resources/SkinResources.h"

namespace {

void BM_DecodeSkin(benchmark::State& state) {
    const double scale = static_cast<double>(state.range(0)) / 100.0;
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (int id = 157; id <= 350; ++id) {
            const QImage image = vocari::res::skinImageData(id, scale);
            bytes += image.sizeInBytes();
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    state.counters["decoded_kB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_DecodeSkin)
    ->Arg(100)
    ->Arg(125)
    ->Arg(150)
    ->Arg(175)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Times the two halves of sending an error report: encoding a report's form body, and submitting
 * reports to a local report server that answers. Both use the same login-failure message. The
 * flush after the timed loop waits up to 30 s, and the `delivered` counter then records how many
 * of the 200 reports arrived.
 */
#include <benchmark/benchmark.h>

#include "faults/ErrorReporter.h"
#include "faults/HttpReportChannel.h"
#include "report/ReportServer.h"

namespace {

// A login failure report quoting a whole service response, with Polish text.
std::string loginReportXml() {
    // Long runs of repeated characters and non-ASCII text make the body encoding handle both a
    // large message and multibyte characters.
    return "<xml><msg>Error: Step#1 req='" + std::string(140, 'Q') + "5' res='" +
           std::string(150, 'z') + "9;12.50' Błąd połączenia</msg></xml>";
}

void formBody(benchmark::State& state) {
    const std::string xml = loginReportXml();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vocari::HttpReportChannel::formBody(
            ".\\TKPhoneDll.cpp:160 - Fri Jun 16 10:44:04 2006", "Message", xml, 12345));
    }
}
BENCHMARK(formBody);

// The caller's side of a report while the server answers: build, queue, return.
void submitToLiveServer(benchmark::State& state) {
    testbed::ReportServer server;
    if (!server.start()) {
        state.SkipWithError("report server did not start");
        return;
    }
    vocari::HttpReportChannel::Options options;
    options.host = server.hostAndPort();
    // The limit is 1,048,576, far above the 200 reports this benchmark submits.
    options.queueLimit = 1 << 20;
    vocari::HttpReportChannel channel(options);
    const std::string xml = loginReportXml();
    for (auto _ : state) {
        channel.submit(".\\TKPhoneDll.cpp:160 - Fri Jun 16 10:44:04 2006", "Message", xml);
    }
    // This runs after the timed loop, so the time spent waiting for delivery stays out of the
    // per-submit figure.
    channel.flush(std::chrono::seconds(30));
    state.counters["delivered"] = static_cast<double>(channel.delivered());
}
BENCHMARK(submitToLiveServer)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();

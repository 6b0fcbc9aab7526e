// The account-service login on loopback, and the token codec's throughput.
//
// BM_Login runs the whole login with its real fixed waits (700 ms); the counter
// "above_waits_ms" is what the network, TLS and the three exchanges add on top.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "account/AccountService.h"
#include "telephony/AccountLink.h"
#include "web/TokenCodec.h"
#include "web/TokenPrimitives.h"

namespace {

// The same four words go into the stored user's entry and, through UserStore::accountSecret, into
// the client's credentials, so both sides derive the account from this one array.
constexpr uint32_t kKeys[4] = {0x11223344, 0x55667788, 0x21324354, 0x65768798};

// Only ServiceLogin is timed. Starting the service, setting the environment and building each
// fresh AccountLink happen outside the measured span.
void BM_Login(benchmark::State& state) {
    testbed::UserStore users;
    users.add({"12345", {kKeys[0], kKeys[1], kKeys[2], kKeys[3]}, 2500, 20, ""});
    testbed::AccountService service(users, {.certFile = VOCARI_CERT_DIR "/server.pem",
                                            .keyFile = VOCARI_CERT_DIR "/server.key"});
    if (!service.start()) {
        state.SkipWithError("account service did not start");
        return;
    }
    ::setenv("VOCARI_ACCOUNT_HOST", ("127.0.0.1:" + std::to_string(service.port())).c_str(), 1);
    ::setenv("VOCARI_CA_FILE", VOCARI_CERT_DIR "/ca.pem", 1);
    // totalMs sums the wall-clock time of every iteration; the counters below divide it by the
    // iteration count.
    double totalMs = 0;
    for (auto _ : state) {
        vocari::AccountLink link;
        link.setCredentials("12345", testbed::UserStore::accountSecret(kKeys));
        const auto start = std::chrono::steady_clock::now();
        // A failed login marks the run as failed, but its time is still added to the total.
        if (!link.ServiceLogin()) state.SkipWithError("login failed");
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    // For example, five logins totalling 3750 ms give a mean of 750 ms, so above_waits_ms is 50
    // and ratio_to_waits is about 1.07.
    state.counters["above_waits_ms"] = totalMs / double(state.iterations()) - 700.0;
    state.counters["ratio_to_waits"] = totalMs / double(state.iterations()) / 700.0;
}
// The waits are real sleeps, so the run uses real time, and five fixed iterations keep it short.
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MakeHelloToken(benchmark::State& state) {
    vocari::TokenCodec codec("0123456789abcdef0123456789abcdef");
    codec.setCredentials("12345", "secret");
    for (auto _ : state) benchmark::DoNotOptimize(codec.makeHelloToken());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakeHelloToken);

void BM_ParseCommandResponse(benchmark::State& state) {
    using namespace vocari::token;
    // The response is built once, before the loop, so the loop measures parseResponse alone.
    // md5Hex of the body is appended before wrapToken.
    std::string body = "2" + std::string(64, 'T') + "20261216101500" + "payload";
    const std::string response = wrapToken(body + md5Hex(body), 1'700'000'000) + ";12.34";
    vocari::TokenCodec codec("0123456789abcdef0123456789abcdef");
    std::string ticket, value;
    for (auto _ : state) {
        // ticket and value are reused across iterations. DoNotOptimize on ticket keeps the parse
        // from being optimised away.
        if (!codec.parseResponse(response, ticket, value)) state.SkipWithError("rejected");
        benchmark::DoNotOptimize(ticket);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseCommandResponse);

}  // namespace

BENCHMARK_MAIN();

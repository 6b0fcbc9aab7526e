// What media costs on a call: the engine's network thread (coding, jitter buffer,
// filters, I/O) against the bare codec library for the same audio, and the latency
// from the microphone through the wire to the speaker once the jitter buffer settles.
// An echo call to the local server with the file backend; the call length comes from
// VOCARI_BENCH_CALL_SECONDS (default 10).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <gsm.h>
#include <speex/speex.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "UserStore.h"
#include "codec/G711.h"
#include "codec/Gsm.h"
#include "codec/Ilbc.h"
#include "codec/Speex.h"
#include "iax/IaxServer.h"
#include "support/Signals.h"
#include "vocari/iaxc.h"

namespace {

constexpr size_t kRate = vocari::test::kSampleRate;
using vocari::test::correlation;
using vocari::test::envelope;
using vocari::test::threadCpuNs;

// The codec library alone: each 20 ms frame encoded once and decoded once, as on an
// echo call.
double bareCodecNs(int format, const std::vector<int16_t>& audio) {
    const auto start = std::chrono::steady_clock::now();
    const size_t frames = audio.size() / 160;
    if (format == IAXC_FORMAT_GSM) {
        gsm enc = gsm_create(), dec = gsm_create();
        gsm_signal in[160], out[160];
        gsm_byte coded[33];
        for (size_t f = 0; f < frames; ++f) {
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(f * 160), 160, in);
            gsm_encode(enc, in, coded);
            gsm_decode(dec, coded, out);
            benchmark::DoNotOptimize(out);
        }
        gsm_destroy(enc);
        gsm_destroy(dec);
    } else if (format == IAXC_FORMAT_SPEEX) {
        void* enc = speex_encoder_init(&speex_nb_mode);
        void* dec = speex_decoder_init(&speex_nb_mode);
        int abr = 5000, complexity = 3, enhance = 1;
        speex_encoder_ctl(enc, SPEEX_SET_ABR, &abr);
        speex_encoder_ctl(enc, SPEEX_SET_COMPLEXITY, &complexity);
        speex_decoder_ctl(dec, SPEEX_SET_ENH, &enhance);
        SpeexBits bits;
        speex_bits_init(&bits);
        spx_int16_t in[160], out[160];
        char coded[200];
        for (size_t f = 0; f < frames; ++f) {
            std::copy_n(audio.begin() + static_cast<std::ptrdiff_t>(f * 160), 160, in);
            speex_bits_reset(&bits);
            speex_encode_int(enc, in, &bits);
            const int n = speex_bits_write(&bits, coded, sizeof coded);
            speex_bits_read_from(&bits, coded, n);
            speex_decode_int(dec, &bits, out);
            benchmark::DoNotOptimize(out);
        }
        speex_bits_destroy(&bits);
        speex_encoder_destroy(enc);
        speex_decoder_destroy(dec);
    } else {
        return 0;  // G.711 is a table look-up; its ratio would only measure the rest
    }
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

// The lag in ms at which the last seconds of `sent` come back in `received`.
double latencyMs(const std::vector<int16_t>& sent, const std::vector<int16_t>& received) {
    const size_t from = sent.size() - 3 * kRate;
    const auto a = envelope(sent, from, 2 * kRate);
    double best = -1;
    size_t bestLag = 0;
    for (size_t lag = 0; lag < kRate && from + lag + 2 * kRate <= received.size(); lag += 8) {
        const double c = correlation(a, envelope(received, from + lag, 2 * kRate));
        if (c > best) {
            best = c;
            bestLag = lag;
        }
    }
    return best > 0.5 ? static_cast<double>(bestLag) / 8 : -1;
}

struct Fixture {
    testbed::UserStore users;
    std::unique_ptr<testbed::IaxServer> server;
    bool up = false;
    Fixture() {
        testbed::UserStore::User user;
        user.number = "100";
        users.add(user);
        users.setDerivedSecret("100", "secret");
        server = std::make_unique<testbed::IaxServer>(users, testbed::IaxServer::Options{});
        up = server->start() && iaxc_initialize(2, 1) == 0;
    }
    ~Fixture() {
        iaxc_shutdown();
        server->stop();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

size_t callSeconds() {
    const char* env = std::getenv("VOCARI_BENCH_CALL_SECONDS");
    return env ? static_cast<size_t>(std::max(4, std::atoi(env))) : 10;
}

struct EchoRun {
    bool ok = false;
    long long cpuNs = 0;  // the engine's network thread during the call
    long long wakeups = 0;
    std::vector<int16_t> received;
};

// One echo call of `audio` through the local server.
EchoRun echoCall(Fixture& f, int format, int filters, const std::vector<int16_t>& audio) {
    EchoRun run;
    const size_t seconds = audio.size() / kRate;
    FILE* in = std::tmpfile();
    FILE* out = std::tmpfile();
    std::fwrite(audio.data(), sizeof(int16_t), audio.size(), in);
    std::rewind(in);
    iaxc_set_files(in, out);
    iaxc_set_formats(format, format);
    if (format == IAXC_FORMAT_SPEEX) iaxc_set_speex_settings(1, -1.0f, -1, 0, 5000, 3);
    iaxc_set_filters(filters);
    const std::string dial = "100:secret@127.0.0.1:" + std::to_string(f.server->port()) + "/201";
    const long long before = threadCpuNs("vocari-net");
    const long long wakeupsBefore = vocari::test::threadWakeups("vocari-net");
    if (iaxc_call(dial.c_str()) >= 0) {
        run.ok = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 800));
        iaxc_dump_call();
        run.cpuNs = threadCpuNs("vocari-net") - before;
        run.wakeups = vocari::test::threadWakeups("vocari-net") - wakeupsBefore;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fflush(out);
        std::rewind(out);
        int16_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, sizeof(int16_t), 4096, out)) > 0)
            run.received.insert(run.received.end(), buffer, buffer + n);
    }
    std::fclose(in);
    std::fclose(out);
    return run;
}

void setEncryption(Fixture& f, testbed::UserStore::Encryption encryption) {
    auto user = f.users.find("100");
    if (!user) return;
    user->encryption = encryption;
    f.users.add(*user);
}

void CallMedia(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const int filters = static_cast<int>(state.range(1));
    const size_t seconds = callSeconds();
    auto& f = fixture();
    if (!f.up) {
        state.SkipWithError("cannot start the server or the engine");
        return;
    }
    setEncryption(f, testbed::UserStore::Encryption::Off);
    const auto audio = vocari::test::speechLike(seconds, 31);
    for (auto _ : state) {
        const EchoRun run = echoCall(f, format, filters, audio);
        if (!run.ok) {
            state.SkipWithError("call failed");
            break;
        }
        const double codec = bareCodecNs(format, audio);
        state.counters["engine_cpu_ms"] = static_cast<double>(run.cpuNs) / 1e6;
        // The network thread's wake-ups per second of call: one per 20 ms tick is 50.
        state.counters["net_wakeups_per_s"] =
            static_cast<double>(run.wakeups) / (static_cast<double>(seconds) + 0.8);
        if (codec > 0) {
            state.counters["codec_cpu_ms"] = codec / 1e6;
            state.counters["engine_to_codec"] = static_cast<double>(run.cpuNs) / codec;
        }
        // The echo canceller works on this very signal (the echo is the call), so the
        // path's latency is read without filters.
        if (filters == 0) state.counters["latency_ms"] = latencyMs(audio, run.received);
    }
}
// Each codec without filters, and with the program's default ones (noise reduction,
// echo cancellation with residual suppression).
BENCHMARK(CallMedia)
    ->ArgsProduct({{IAXC_FORMAT_ALAW, IAXC_FORMAT_GSM, IAXC_FORMAT_SPEEX, IAXC_FORMAT_ILBC},
                   {0, IAXC_FILTER_DENOISE | IAXC_FILTER_AAGC}})
    ->ArgNames({"format", "filters"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What encryption adds to a call: the same echo call in clear and encrypted (AES-128
// with key rotation), alternated three times so a busy moment of the machine weighs on both,
// and the engine's CPU of the encrypted calls over the clear ones (the counter
// encrypted_to_clear; the goal is at most 1.10). The cheapest codec shows the cipher's
// share at its largest.
void EncryptedCallCost(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    auto& f = fixture();
    if (!f.up) {
        state.SkipWithError("cannot start the server or the engine");
        return;
    }
    const auto audio = vocari::test::speechLike(callSeconds(), 31);
    using Encryption = testbed::UserStore::Encryption;
    for (auto _ : state) {
        long long clear = 0, encrypted = 0;
        for (int round = 0; round < 3; ++round) {
            for (const Encryption setting : {Encryption::Off, Encryption::Aes128KeyRotate}) {
                setEncryption(f, setting);
                const EchoRun run = echoCall(f, format, 0, audio);
                if (!run.ok) {
                    state.SkipWithError("call failed");
                    return;
                }
                (setting == Encryption::Off ? clear : encrypted) += run.cpuNs;
            }
        }
        setEncryption(f, Encryption::Off);
        state.counters["clear_cpu_ms"] = static_cast<double>(clear) / 3e6;
        state.counters["encrypted_cpu_ms"] = static_cast<double>(encrypted) / 3e6;
        state.counters["encrypted_to_clear"] =
            clear > 0 ? static_cast<double>(encrypted) / static_cast<double>(clear) : 0;
    }
}
BENCHMARK(EncryptedCallCost)
    ->Arg(IAXC_FORMAT_ALAW)
    ->Arg(IAXC_FORMAT_GSM)
    ->ArgName("format")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU time of one direction of one codec per second of audio (the counter
// cpu_s_per_audio_s), in the frames each codec codes: 20 ms, iLBC 30 ms.
void CodecCost(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const bool decode = state.range(1) != 0;
    constexpr size_t kSeconds = 10;
    const auto audio = vocari::test::speechLike(kSeconds, 31);
    const size_t frame = format == IAXC_FORMAT_ILBC ? 240 : 160;
    const size_t frames = audio.size() / frame;
    vocari::codec::Gsm gsm;
    vocari::codec::Speex speex;
    speex.configure({true, -1.0f, -1, false, 5000, 3});
    vocari::codec::Ilbc ilbc;
    auto encode = [&](size_t f, std::vector<uint8_t>& out) {
        const auto pcm = std::span(audio).subspan(f * frame, frame);
        switch (format) {
            case IAXC_FORMAT_ALAW:
                out.resize(frame);
                vocari::codec::alawEncode(pcm, out);
                break;
            case IAXC_FORMAT_GSM:
                gsm.encode(pcm, out);
                break;
            case IAXC_FORMAT_SPEEX:
                speex.encode(pcm, out);
                break;
            default:
                ilbc.encode(pcm, out);
                break;
        }
    };
    std::vector<std::vector<uint8_t>> coded(frames);
    for (size_t f = 0; f < frames; ++f) encode(f, coded[f]);
    std::vector<uint8_t> out;
    std::vector<int16_t> pcm(frame);
    for (auto _ : state) {
        for (size_t f = 0; f < frames; ++f) {
            if (!decode) {
                encode(f, out);
                benchmark::DoNotOptimize(out.data());
                continue;
            }
            switch (format) {
                case IAXC_FORMAT_ALAW:
                    vocari::codec::alawDecode(coded[f], pcm);
                    break;
                case IAXC_FORMAT_GSM:
                    gsm.decode(coded[f], pcm);
                    break;
                case IAXC_FORMAT_SPEEX:
                    speex.decode(coded[f], pcm);
                    break;
                default:
                    ilbc.decode(coded[f], pcm);
                    break;
            }
            benchmark::DoNotOptimize(pcm.data());
        }
    }
    state.counters["cpu_s_per_audio_s"] =
        benchmark::Counter(static_cast<double>(kSeconds) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(CodecCost)
    ->ArgsProduct({{IAXC_FORMAT_ALAW, IAXC_FORMAT_GSM, IAXC_FORMAT_SPEEX, IAXC_FORMAT_ILBC},
                   {0, 1}})
    ->ArgNames({"format", "decode"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The C entry points: each forwards to the process's one Engine and keeps every
// exception on this side of the ABI.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "api/Engine.h"
#include "vocari/iaxc.h"

using vocari::engine::Engine;

namespace {

template <typename F, typename R>
R guarded(R onError, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onError;
    }
}

// The same guard for entries that return nothing: every exception is swallowed and the call just
// returns.
template <typename F>
void guarded(F&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

// Each entry calls this inside its lambda, so a throw from instance() itself is caught by the
// guard too.
Engine& engine() { return Engine::instance(); }

}  // namespace

extern "C" {

void iaxc_set_event_callback(iaxc_event_callback_t func) {
    guarded([&] { engine().setEventCallback(func); });
}

// Accepts and ignores both arguments and always reports 0.
int iaxc_set_event_callpost(void*, int) { return 0; }

// Releases nothing; the event passed is left as it is.
void iaxc_free_event(iaxc_event*) {}

// Each getter reads the union member that matches e->type and returns nullptr for a null event or
// any other type, so a caller can try the getters in turn.
struct iaxc_ev_levels* iaxc_get_event_levels(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_LEVELS ? &e->ev.levels : nullptr;
}

struct iaxc_ev_text* iaxc_get_event_text(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_TEXT ? &e->ev.text : nullptr;
}

struct iaxc_ev_call_state* iaxc_get_event_state(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_STATE ? &e->ev.call : nullptr;
}

// Engine results pass through unchanged; only a thrown exception turns into -1.
int iaxc_initialize(int audio, int max_calls) {
    return guarded(-1, [&] { return engine().initialize(audio, max_calls); });
}

void iaxc_shutdown(void) {
    guarded([] { engine().shutdown(); });
}

void iaxc_set_formats(int preferred, int allowed) {
    guarded([&] { engine().setFormats(preferred, allowed); });
}

void iaxc_set_min_outgoing_framesize(int samples) {
    guarded([&] { engine().setMinOutgoingFramesize(samples); });
}

void iaxc_set_callerid(const char* name, const char* number) {
    guarded([&] { engine().setCallerId(name, number); });
}

void iaxc_process_calls(void) {
    guarded([] { engine().processCalls(); });
}

int iaxc_start_processing_thread(void) {
    return guarded(-1, [] { return engine().startProcessingThread(); });
}

int iaxc_stop_processing_thread(void) {
    return guarded(-1, [] { return engine().stopProcessingThread(); });
}

int iaxc_call(const char* dial) {
    return guarded(-1, [&] { return engine().call(dial); });
}

// Unlike most int entries, an exception here gives 0, not -1.
int iaxc_unregister(int id) {
    return guarded(0, [&] { return engine().unregister(id); });
}

int iaxc_register(const char* user, const char* pass, const char* host) {
    return guarded(-1, [&] { return engine().registerUser(user, pass, host); });
}

void iaxc_answer_call(int callNo) {
    guarded([&] { engine().answer(callNo); });
}

void iaxc_blind_transfer_call(int callNo, const char* number) {
    guarded([&] { engine().blindTransfer(callNo, number); });
}

void iaxc_dump_all_calls(void) {
    guarded([] { engine().hangupAll(); });
}

void iaxc_dump_call(void) {
    guarded([] { engine().hangupSelected(); });
}

void iaxc_reject_call(void) {
    guarded([] { engine().rejectSelected(); });
}

void iaxc_reject_call_number(int callNo) {
    guarded([&] { engine().rejectCall(callNo); });
}

void iaxc_send_dtmf(char digit) {
    guarded([&] { engine().sendDtmf(digit); });
}

void iaxc_send_text(const char* text) {
    guarded([&] { engine().sendText(text); });
}

void iaxc_send_url(const char* url, int link) {
    // Any nonzero link is passed on as true.
    guarded([&] { engine().sendUrl(url, link != 0); });
}

// Zero or negative waits return at once; this touches no engine and needs no guard.
void iaxc_millisleep(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void iaxc_set_silence_threshold(float thr) {
    guarded([&] { engine().setSilenceThreshold(thr); });
}

void iaxc_set_audio_output(int mode) {
    guarded([&] { engine().setAudioOutput(mode); });
}

int iaxc_select_call(int callNo) {
    return guarded(-1, [&] { return engine().selectCall(callNo); });
}

int iaxc_first_free_call(void) {
    return guarded(-1, [] { return engine().firstFreeCall(); });
}

int iaxc_selected_call(void) {
    return guarded(-1, [] { return engine().selectedCall(); });
}

// The second argument is ignored; quelch and unquelch both go to one engine method with a flag.
int iaxc_quelch(int callNo, int) {
    return guarded(-1, [&] { return engine().quelch(callNo, true); });
}

int iaxc_unquelch(int callNo) {
    return guarded(-1, [&] { return engine().quelch(callNo, false); });
}

// An exception reads as boost off (0).
int iaxc_mic_boost_get(void) {
    return guarded(0, [] { return engine().micBoost(); });
}

// Reports 0 even when the engine threw.
int iaxc_mic_boost_set(int enable) {
    guarded([&] { engine().setMicBoost(enable != 0); });
    return 0;
}

// Writes at most 32 bytes, terminator included, so a longer version string is cut short; a null
// buf is returned as null with nothing written.
char* iaxc_version(char* buf) {
    if (buf) std::snprintf(buf, 32, "%s", VOCARI_ENGINE_VERSION);
    return buf;
}

void iaxc_set_networking(iaxc_sendto_t st, iaxc_recvfrom_t rf) {
    guarded([&] { engine().setNetworking(st, rf); });
}

int iaxc_get_call_silence(int callNo) {
    return guarded(-1, [&] { return engine().callSilence(callNo); });
}

int iaxc_get_call_encrypted(int callNo, int* undecryptable) {
    return guarded(-1, [&] { return engine().callEncrypted(callNo, undecryptable); });
}

void iaxc_network_changed(void) {
    guarded([] { engine().networkChanged(); });
}

int iaxc_get_netstats(int callNo, int* rtt, struct iaxc_netstat* local,
                      struct iaxc_netstat* remote) {
    return guarded(-1, [&] { return engine().netstats(callNo, rtt, local, remote); });
}

int iaxc_audio_devices_get(struct iaxc_audio_device** devs, int* nDevs, int* input, int* output,
                           int* ring) {
    return guarded(-1, [&] { return engine().devices(devs, nDevs, input, output, ring); });
}

int iaxc_audio_devices_set(int input, int output, int ring) {
    return guarded(-1, [&] { return engine().selectDevices(input, output, ring); });
}

// Level getters report 0.0 when the engine throws.
float iaxc_input_level_get(void) {
    return guarded(0.0f, [] { return engine().inputLevel(); });
}

float iaxc_output_level_get(void) {
    return guarded(0.0f, [] { return engine().outputLevel(); });
}

// Level setters always report 0; a failure inside the engine does not reach the caller.
int iaxc_input_level_set(double level) {
    guarded([&] { engine().setInputLevel(level); });
    return 0;
}

int iaxc_output_level_set(double level) {
    guarded([&] { engine().setOutputLevel(level); });
    return 0;
}

int iaxc_play_sound(struct iaxc_sound* sound, int ring) {
    return guarded(-1, [&] { return engine().playSound(sound, ring != 0); });
}

int iaxc_stop_sound(int id) {
    return guarded(-1, [&] { return engine().stopSound(id); });
}

int iaxc_get_filters(void) {
    return guarded(0, [] { return engine().filters(); });
}

void iaxc_set_filters(int filters) {
    guarded([&] { engine().setFilters(filters); });
}

long iaxc_media_ticks(void) {
    return guarded(-1L, [] { return engine().mediaTicks(); });
}

// The files are handed on as given.
int iaxc_set_files(FILE* input, FILE* output) {
    return guarded(-1, [&] { return engine().setFiles(input, output); });
}

// The C ints are mapped onto the engine's settings: decode_enhance and vbr become booleans
// (nonzero is true), while abr, bitrate and complexity stay ints.
void iaxc_set_speex_settings(int decode_enhance, float quality, int bitrate, int vbr, int abr,
                             int complexity) {
    guarded([&] {
        vocari::codec::SpeexSettings s;
        s.enhance = decode_enhance != 0;
        s.quality = quality;
        s.bitrate = bitrate;
        s.vbr = vbr != 0;
        s.abr = abr;
        s.complexity = complexity;
        engine().setSpeexSettings(s);
    });
}

}  // extern "C"

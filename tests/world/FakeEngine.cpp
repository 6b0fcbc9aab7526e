// A stand-in for libvocari.so: the same entry points, no network and no sound.
// It records every call, answers from values the test sets, and delivers events on
// a processing thread of its own, as the real engine does.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world/FakeEngineControl.h"

namespace {

// A null pointer is recorded as "(null)", so a call made with a missing string still leaves a
// readable entry, and std::string is never built from a null pointer.
std::string text(const char* value) { return value ? value : "(null)"; }

// %g gives the shortest form, so 0.5 is recorded as "0.5" and 1.0 as "1". Float and double
// arguments then read the same way in the call log.
std::string number(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// One object serves both sides: the test through the FakeEngineControl overrides, and the engine
// through the methods that the extern "C" functions call. Every member is guarded by mutex_.
// changed_ wakes run() when a chain is posted or a stop is asked, and wakes waitDelivered() when a
// delivery ends.
class FakeEngine final : public FakeEngineControl {
  public:
    // callback_, thread_, stopping_ and delivering_ are left as they are, so a running processing
    // thread and the installed callback survive a reset. The notify lets waitDelivered re-check
    // now that the queue is empty.
    void reset() override {
        std::lock_guard lock(mutex_);
        calls_.clear();
        queue_.clear();
        results_.clear();
        initializeResult_ = 0;
        nextRegistrationId_ = 1;
        refuseRegistration_ = false;
        unregisterResult_ = 1;
        callResult_ = 0;
        registrationReply_ = 0;
        devices_.clear();
        deviceNames_.clear();
        deviceTable_.clear();
        input_ = output_ = ring_ = 0;
        inputLevel_ = outputLevel_ = 0.0f;
        filters_ = 0;
        changed_.notify_all();
    }

    // Returns a copy, so a test can inspect it while other threads keep recording.
    std::vector<std::string> calls() const override {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() override {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    void setInitializeResult(int result) override {
        std::lock_guard lock(mutex_);
        initializeResult_ = result;
    }
    // A negative firstId makes registerUser answer -1 every time. Otherwise ids count up from it:
    // firstId 5 gives 5, then 6, then 7.
    void setRegisterResult(int firstId) override {
        std::lock_guard lock(mutex_);
        refuseRegistration_ = firstId < 0;
        nextRegistrationId_ = firstId;
    }
    void setUnregisterResult(int result) override {
        std::lock_guard lock(mutex_);
        unregisterResult_ = result;
    }
    void setCallResult(int result) override {
        std::lock_guard lock(mutex_);
        callResult_ = result;
    }
    // Not part of the control interface; only iaxc_call reads it.
    int callResult() {
        std::lock_guard lock(mutex_);
        return callResult_;
    }
    void setRegistrationReply(int reply) override {
        std::lock_guard lock(mutex_);
        registrationReply_ = reply;
    }
    void setDevices(const std::vector<FakeDevice>& devices, int input, int output,
                    int ring) override {
        std::lock_guard lock(mutex_);
        devices_ = devices;
        input_ = input;
        output_ = output;
        ring_ = ring;
    }
    void setLevels(float input, float output) override {
        std::lock_guard lock(mutex_);
        inputLevel_ = input;
        outputLevel_ = output;
    }
    // The chain is copied as given. The next fields are overwritten in run(), so whatever links
    // the test put in the records are ignored.
    void post(const std::vector<iaxc_event>& chain) override {
        std::lock_guard lock(mutex_);
        queue_.push_back(chain);
        changed_.notify_all();
    }
    // True once the queue is empty and no chain is inside the callback, false on timeout. Chains
    // stay queued without a processing thread and a callback, so the wait then runs out.
    bool waitDelivered(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !delivering_; });
    }
    // stopProcessing swaps the thread out under the lock, so this turns false as soon as a stop
    // begins.
    bool processing() const override {
        std::lock_guard lock(mutex_);
        return thread_.joinable();
    }
    std::vector<int> callbackResults() const override {
        std::lock_guard lock(mutex_);
        return results_;
    }

    // ---- the engine side ----

    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // Only whether a function was given is recorded, not its address.
    void setCallback(iaxc_event_callback_t callback) {
        std::lock_guard lock(mutex_);
        calls_.push_back(callback ? "iaxc_set_event_callback(function)"
                                  : "iaxc_set_event_callback(null)");
        callback_ = callback;
    }

    // Answers the value set by setInitializeResult, 0 after a reset.
    int initialize(int audio, int maxCalls) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_initialize(" + std::to_string(audio) + "," +
                         std::to_string(maxCalls) + ")");
        return initializeResult_;
    }

    // A second start while the thread runs is still recorded and returns 0 without starting
    // another thread. stopping_ is cleared so a thread started after a stop does not exit at once.
    int startProcessing() {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_start_processing_thread()");
        if (thread_.joinable()) return 0;
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
        return 0;
    }

    // The thread is taken out under the lock but joined after the lock is released. run() needs
    // the mutex to see stopping_ and return, and a callback running on that thread may call iaxc_
    // functions that lock it, so joining while holding it would block both threads.
    int stopProcessing() {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back("iaxc_stop_processing_thread()");
            if (!thread_.joinable()) return 0;
            stopping_ = true;
            changed_.notify_all();
            thread.swap(thread_);
        }
        thread.join();
        return 0;
    }

    // The password is recorded as given. With a reply set and next id 1, this returns 1 and queues
    // a one-record chain carrying id 1 and that reply. Once it is queued, the processing thread
    // may deliver it before the caller sees the id.
    int registerUser(const char* user, const char* pass, const char* host) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_register(" + text(user) + "," + text(pass) + "," + text(host) + ")");
        if (refuseRegistration_) return -1;
        const int id = nextRegistrationId_++;
        if (registrationReply_ != 0) {
            queue_.push_back({fakeRegistration(id, registrationReply_)});
            changed_.notify_all();
        }
        return id;
    }

    // Returns the configured result, 1 after a reset, whatever id is passed.
    int unregisterUser(int id) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_unregister(" + std::to_string(id) + ")");
        return unregisterResult_;
    }

    // The table and the names live in this object, so the pointers handed out remain usable until
    // the next call rebuilds them or reset clears them. With no devices the caller gets a null
    // table and a count of 0.
    int devicesGet(iaxc_audio_device** devs, int* count, int* input, int* output, int* ring) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_audio_devices_get()");
        // The table stays valid until the next call, as the real engine promises.
        deviceNames_.clear();
        deviceTable_.clear();
        for (const auto& device : devices_) deviceNames_.push_back(device.name);
        // Every name is stored before the table is built, so no later push_back on deviceNames_
        // can move a string whose c_str() is already in the table.
        for (std::size_t i = 0; i < devices_.size(); ++i)
            deviceTable_.push_back(
                {deviceNames_[i].c_str(), devices_[i].capabilities, devices_[i].id});
        *devs = deviceTable_.empty() ? nullptr : deviceTable_.data();
        *count = static_cast<int>(deviceTable_.size());
        *input = input_;
        *output = output_;
        *ring = ring_;
        return 0;
    }

    // The indexes are stored without checking them against the device list, and the next
    // devicesGet reports them back.
    int devicesSet(int input, int output, int ring) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_audio_devices_set(" + std::to_string(input) + "," +
                         std::to_string(output) + "," + std::to_string(ring) + ")");
        input_ = input;
        output_ = output;
        ring_ = ring;
        return 0;
    }

    // The two directions are recorded as separate calls, the way the real entry points are named.
    float level(bool input) {
        std::lock_guard lock(mutex_);
        calls_.push_back(input ? "iaxc_input_level_get()" : "iaxc_output_level_get()");
        return input ? inputLevel_ : outputLevel_;
    }

    // Stored so that a later iaxc_get_filters returns the same value.
    void setFilters(int filters) {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_set_filters(" + std::to_string(filters) + ")");
        filters_ = filters;
    }

    int filters() {
        std::lock_guard lock(mutex_);
        calls_.push_back("iaxc_get_filters()");
        return filters_;
    }

  private:
    // The loop leaves its wait only for a stop, or when a chain and a callback are both present. A
    // stop wins over queued chains, which then stay in the queue for a later thread.
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (!queue_.empty() && callback_); });
            if (stopping_) return;
            std::vector<iaxc_event> chain = std::move(queue_.front());
            queue_.pop_front();
            // The chain was moved out of the queue into this local vector, whose storage does not
            // move during delivery, so these pointers stay valid. For three records: [0].next is
            // &[1], [1].next is &[2], and [2].next is null.
            for (std::size_t i = 0; i + 1 < chain.size(); ++i) chain[i].next = &chain[i + 1];
            if (!chain.empty()) chain.back().next = nullptr;
            // Copied under the lock, so a setCallback arriving during delivery does not affect
            // this chain.
            const iaxc_event_callback_t callback = callback_;
            // delivering_ covers the time the lock is released. The queue may already be empty
            // then, yet waitDelivered must not report completion while the callback still runs.
            // Releasing the mutex lets the callback call iaxc_ functions, which take it.
            delivering_ = true;
            lock.unlock();
            // An empty chain is never passed to the callback; 0 is recorded for it.
            const int result = chain.empty() ? 0 : callback(chain.front());
            lock.lock();
            delivering_ = false;
            // One entry per delivered chain, in delivery order.
            results_.push_back(result);
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;         // guards everything below
    std::condition_variable changed_;  // queue, delivery or stop changed
    std::vector<std::string> calls_;
    std::deque<std::vector<iaxc_event>> queue_;
    std::vector<int> results_;
    iaxc_event_callback_t callback_ = nullptr;
    std::thread thread_;
    bool stopping_ = false;
    // True only while run() has released the lock to call the callback.
    bool delivering_ = false;
    int initializeResult_ = 0;
    int nextRegistrationId_ = 1;
    bool refuseRegistration_ = false;
    // The default 1 is also what reset restores.
    int unregisterResult_ = 1;
    int callResult_ = 0;
    int registrationReply_ = 0;
    std::vector<FakeDevice> devices_;
    // Owns the strings that deviceTable_ entries point into; it must be filled before
    // deviceTable_.
    std::vector<std::string> deviceNames_;
    std::vector<iaxc_audio_device> deviceTable_;
    int input_ = 0, output_ = 0, ring_ = 0;
    float inputLevel_ = 0.0f, outputLevel_ = 0.0f;
    int filters_ = 0;
};

// Never destroyed: the processing thread may still run while the process exits.
FakeEngine& engine() {
    static FakeEngine* instance = new FakeEngine;
    return *instance;
}

}  // namespace

extern "C" {

// Hands the test the same object that every iaxc_ function below uses, so values a test sets are
// what the engine calls answer.
VOCARI_EXPORT FakeEngineControl* fake_engine_control() { return &engine(); }

void iaxc_set_event_callback(iaxc_event_callback_t func) { engine().setCallback(func); }
// The pointer argument is ignored; only the id is recorded.
int iaxc_set_event_callpost(void*, int id) {
    engine().record("iaxc_set_event_callpost(" + std::to_string(id) + ")");
    return 0;
}
// Only recorded. Delivered records belong to run()'s local vector, so nothing is freed here.
void iaxc_free_event(iaxc_event*) { engine().record("iaxc_free_event()"); }
// These three accessors return a pointer into the event's union only when the type matches, and
// null for a null event or another type. They do not add to the call log.
struct iaxc_ev_levels* iaxc_get_event_levels(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_LEVELS ? &e->ev.levels : nullptr;
}
struct iaxc_ev_text* iaxc_get_event_text(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_TEXT ? &e->ev.text : nullptr;
}
struct iaxc_ev_call_state* iaxc_get_event_state(iaxc_event* e) {
    return e && e->type == IAXC_EVENT_STATE ? &e->ev.call : nullptr;
}
int iaxc_initialize(int audio, int max_calls) { return engine().initialize(audio, max_calls); }
void iaxc_shutdown(void) { engine().record("iaxc_shutdown()"); }
void iaxc_set_formats(int preferred, int allowed) {
    engine().record("iaxc_set_formats(" + std::to_string(preferred) + "," +
                    std::to_string(allowed) + ")");
}
void iaxc_set_min_outgoing_framesize(int samples) {
    engine().record("iaxc_set_min_outgoing_framesize(" + std::to_string(samples) + ")");
}
void iaxc_set_callerid(const char* name, const char* number) {
    engine().record("iaxc_set_callerid(" + text(name) + "," + text(number) + ")");
}
void iaxc_process_calls(void) { engine().record("iaxc_process_calls()"); }
int iaxc_start_processing_thread(void) { return engine().startProcessing(); }
int iaxc_stop_processing_thread(void) { return engine().stopProcessing(); }
// The call is recorded and the result read under two separate locks. The result is 0 unless
// setCallResult changed it.
int iaxc_call(const char* dial) {
    engine().record("iaxc_call(" + text(dial) + ")");
    return engine().callResult();
}
int iaxc_unregister(int id) { return engine().unregisterUser(id); }
int iaxc_register(const char* user, const char* pass, const char* host) {
    return engine().registerUser(user, pass, host);
}
void iaxc_answer_call(int callNo) {
    engine().record("iaxc_answer_call(" + std::to_string(callNo) + ")");
}
void iaxc_blind_transfer_call(int callNo, const char* number) {
    engine().record("iaxc_blind_transfer_call(" + std::to_string(callNo) + "," + text(number) +
                    ")");
}
void iaxc_dump_all_calls(void) { engine().record("iaxc_dump_all_calls()"); }
void iaxc_dump_call(void) { engine().record("iaxc_dump_call()"); }
void iaxc_reject_call(void) { engine().record("iaxc_reject_call()"); }
void iaxc_reject_call_number(int callNo) {
    engine().record("iaxc_reject_call_number(" + std::to_string(callNo) + ")");
}
void iaxc_send_dtmf(char digit) { engine().record(std::string("iaxc_send_dtmf(") + digit + ")"); }
void iaxc_send_text(const char* t) { engine().record("iaxc_send_text(" + text(t) + ")"); }
void iaxc_send_url(const char* url, int link) {
    engine().record("iaxc_send_url(" + text(url) + "," + std::to_string(link) + ")");
}
// Sleeps for real after recording, so the caller is held for the given time.
void iaxc_millisleep(long ms) {
    engine().record("iaxc_millisleep(" + std::to_string(ms) + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
void iaxc_set_silence_threshold(float thr) {
    engine().record("iaxc_set_silence_threshold(" + number(thr) + ")");
}
void iaxc_set_audio_output(int mode) {
    engine().record("iaxc_set_audio_output(" + std::to_string(mode) + ")");
}
int iaxc_select_call(int callNo) {
    engine().record("iaxc_select_call(" + std::to_string(callNo) + ")");
    return 0;
}
int iaxc_first_free_call(void) {
    engine().record("iaxc_first_free_call()");
    return 0;
}
// Always reports -1, meaning no call is selected.
int iaxc_selected_call(void) {
    engine().record("iaxc_selected_call()");
    return -1;
}
int iaxc_quelch(int callNo, int music_on_hold) {
    engine().record("iaxc_quelch(" + std::to_string(callNo) + "," + std::to_string(music_on_hold) +
                    ")");
    return 0;
}
int iaxc_unquelch(int callNo) {
    engine().record("iaxc_unquelch(" + std::to_string(callNo) + ")");
    return 0;
}
int iaxc_mic_boost_get(void) {
    engine().record("iaxc_mic_boost_get()");
    return 0;
}
int iaxc_mic_boost_set(int enable) {
    engine().record("iaxc_mic_boost_set(" + std::to_string(enable) + ")");
    return 0;
}
// Writes "fake" into the caller's buffer and returns that buffer.
char* iaxc_version(char* buf) {
    engine().record("iaxc_version()");
    std::strcpy(buf, "fake");
    return buf;
}
void iaxc_set_networking(iaxc_sendto_t, iaxc_recvfrom_t) {
    engine().record("iaxc_set_networking()");
}
// Returns -1 without writing to the statistics structures.
int iaxc_get_netstats(int callNo, int*, struct iaxc_netstat*, struct iaxc_netstat*) {
    engine().record("iaxc_get_netstats(" + std::to_string(callNo) + ")");
    return -1;
}
int iaxc_audio_devices_get(struct iaxc_audio_device** devs, int* nDevs, int* input, int* output,
                           int* ring) {
    return engine().devicesGet(devs, nDevs, input, output, ring);
}
int iaxc_audio_devices_set(int input, int output, int ring) {
    return engine().devicesSet(input, output, ring);
}
float iaxc_input_level_get(void) { return engine().level(true); }
float iaxc_output_level_get(void) { return engine().level(false); }
int iaxc_input_level_set(double level) {
    engine().record("iaxc_input_level_set(" + number(level) + ")");
    return 0;
}
int iaxc_output_level_set(double level) {
    engine().record("iaxc_output_level_set(" + number(level) + ")");
    return 0;
}
// The sound is not read, and -1 is returned.
int iaxc_play_sound(struct iaxc_sound*, int ring) {
    engine().record("iaxc_play_sound(" + std::to_string(ring) + ")");
    return -1;
}
int iaxc_stop_sound(int id) {
    engine().record("iaxc_stop_sound(" + std::to_string(id) + ")");
    return 0;
}
int iaxc_get_filters(void) { return engine().filters(); }
void iaxc_set_filters(int filters) { engine().setFilters(filters); }
int iaxc_set_files(FILE*, FILE*) {
    engine().record("iaxc_set_files()");
    return 0;
}
#ifndef FAKE_ENGINE_WITHOUT_SPEEX_SETTINGS
// Present only when FAKE_ENGINE_WITHOUT_SPEEX_SETTINGS is not defined.
void iaxc_set_speex_settings(int decode_enhance, float quality, int bitrate, int vbr, int abr,
                             int complexity) {
    engine().record("iaxc_set_speex_settings(" + std::to_string(decode_enhance) + "," +
                    number(quality) + "," + std::to_string(bitrate) + "," + std::to_string(vbr) +
                    "," + std::to_string(abr) + "," + std::to_string(complexity) + ")");
}
#endif

}  // extern "C"

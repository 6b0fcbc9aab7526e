#pragma once

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/DeviceBacklog.h"
#include "audio/SampleRing.h"

namespace vocari::audio {

// The computer's sound devices through PortAudio, 8 kHz mono. The device callbacks
// only copy samples through two SampleRings; streams are open while a call talks
// or a sound plays.
//
// A device can vanish under a running stream (a headset unplugged, a sound server's
// sink removed). PortAudio's list of devices is taken once and never changes, so
// maintain() watches what does change: a stream that PortAudio ended or whose device
// stopped calling back, and whether the chosen device can still be opened (a sound
// server moves a stream off a removed device by itself and says nothing). A direction
// whose chosen device is gone runs on the system's default device and returns to the
// chosen one once it can be opened again.
class PortAudioBackend : public AudioBackend {
  public:
    // nullptr (and `why`) when PortAudio cannot start or finds no device.
    static std::unique_ptr<PortAudioBackend> create(std::string* why);
    ~PortAudioBackend() override;

    std::vector<Device> devices() const override { return devices_; }
    bool selectDevices(int input, int output, int ring) override;
    int inputDevice() const override { return in_.chosen; }
    int outputDevice() const override { return out_.chosen; }
    int ringDevice() const override { return ring_; }
    void capture(std::span<int16_t> out) override;
    void play(std::span<const int16_t> samples) override;
    void setTalking(bool talking) override;
    Route maintain(std::chrono::steady_clock::time_point now) override;

  private:
    using Clock = std::chrono::steady_clock;
    // One way of sound: the device the user chose, the default that stands in for
    // it, and the stream with the device thread's sign of life.
    struct Direction {
        explicit Direction(bool isInput) : input(isInput) {}
        const bool input;
        int chosen = -1;                     // engine lock
        int fallback = -1;                   // the system's default device (engine lock)
        int current = -1;                    // the stream's device, -1 without one (engine lock)
        PaStream* stream = nullptr;          // engine lock
        std::atomic<uint64_t> callbacks{0};  // device thread counts, engine lock reads
        uint64_t seen = 0;                   // engine lock
        Clock::time_point lastAlive{};       // when `callbacks` last moved (engine lock)
        // Away from the chosen device: when to look for it next, and the pause after
        // that look if it is still missing (engine lock).
        Clock::time_point nextLook{};
        std::chrono::milliseconds lookGap{};
    };

    PortAudioBackend();
    void open(Clock::time_point now);
    void close();
    bool openOn(Direction& d, int device, Clock::time_point now);
    static void closeStream(Direction& d, bool abort);
    // Whether `device` is there to be opened now (the one in use counts as there).
    static bool present(const Direction& d, int device);
    Route maintain(Direction& d, Clock::time_point now);
    // Device threads (real time): no locks, no allocation.
    static int inputCallback(const void* in, void* out, unsigned long frames,
                             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                             void* self);
    static int outputCallback(const void* in, void* out, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                              void* self);

    std::vector<Device> devices_;  // engine lock
    Direction in_{true};
    Direction out_{false};
    int ring_ = -1;                  // engine lock
    bool talking_ = false;           // engine lock
    Route route_ = Route::Chosen;    // engine lock
    Clock::time_point nextCheck_{};  // engine lock
    SampleRing captured_{8000};      // device thread writes, engine network thread reads
    SampleRing playback_{8000};      // engine network thread writes, device thread reads
    // Slack that each ring holds beyond what the ticks need, dropped so that it does not
    // stay on as delay (engine lock).
    DeviceBacklog capturedSlack_;
    DeviceBacklog playbackSlack_;
    // How many of the oldest samples of playback_ its reader is to drop: only the reader
    // may (engine lock adds, device thread takes).
    std::atomic<size_t> dropPlayback_{0};
};

}  // namespace vocari::audio

#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace vocari::audio {

// Where the engine's microphone samples come from and its speaker samples go:
// 8 kHz, 16-bit mono, in 20 ms steps driven by the engine's media clock.
// capture() and play() run on the engine's network thread; the rest is called under
// the engine's lock from any thread. A real-time device hands samples over through
// lock-free buffers inside its implementation.
class AudioBackend {
  public:
    struct Device {
        std::string name;
        long capabilities = 0;  // the engine's IAXC_AD_* bits
        int id = 0;
    };

    virtual ~AudioBackend() = default;
    virtual std::vector<Device> devices() const = 0;
    // false when an id is unknown; nothing changes then.
    virtual bool selectDevices(int input, int output, int ring) = 0;
    virtual int inputDevice() const = 0;
    virtual int outputDevice() const = 0;
    virtual int ringDevice() const = 0;

    // Fills `out` with the next microphone samples (silence when there are none).
    virtual void capture(std::span<int16_t> out) = 0;
    virtual void play(std::span<const int16_t> samples) = 0;
    // Called when a call starts or ends talking, so a device can open or close.
    virtual void setTalking(bool) {}

    // Where the sound goes while it flows: the devices the user chose, the system's
    // default devices in place of one that vanished, or nowhere (a direction without
    // any device; the call goes on silent).
    enum class Route { Chosen, Default, None };
    // Called at every tick while sound flows. A device may vanish under a running
    // stream; this is where a backend notices and moves its streams, at a bounded pace.
    virtual Route maintain(std::chrono::steady_clock::time_point) { return Route::Chosen; }
};

}  // namespace vocari::audio

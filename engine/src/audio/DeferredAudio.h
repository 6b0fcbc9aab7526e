#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/AudioBackend.h"

namespace vocari::audio {

// A backend made on a thread of its own. Opening the sound system lists every device
// through the system's plugins, which can take a tenth of a second or more; the engine
// starts at once and the first use of sound waits for the list instead. Every call is
// passed on to the backend the factory made.
class DeferredAudio : public AudioBackend {
  public:
    using Factory = std::function<std::unique_ptr<AudioBackend>()>;
    // The factory runs on a new thread and must not return null.
    explicit DeferredAudio(Factory factory);
    ~DeferredAudio() override;
    DeferredAudio(const DeferredAudio&) = delete;
    DeferredAudio& operator=(const DeferredAudio&) = delete;

    std::vector<Device> devices() const override { return ready().devices(); }
    bool selectDevices(int input, int output, int ring) override {
        return ready().selectDevices(input, output, ring);
    }
    int inputDevice() const override { return ready().inputDevice(); }
    int outputDevice() const override { return ready().outputDevice(); }
    int ringDevice() const override { return ready().ringDevice(); }
    void capture(std::span<int16_t> out) override { ready().capture(out); }
    void play(std::span<const int16_t> samples) override { ready().play(samples); }
    void setTalking(bool talking) override { ready().setTalking(talking); }
    Route maintain(std::chrono::steady_clock::time_point now) override {
        return ready().maintain(now);
    }

  private:
    AudioBackend& ready() const;

    std::unique_ptr<AudioBackend> backend_;  // written by maker_, read after joining it
    mutable std::once_flag joined_;
    mutable std::thread maker_;  // last: it starts writing backend_ at once
};

}  // namespace vocari::audio

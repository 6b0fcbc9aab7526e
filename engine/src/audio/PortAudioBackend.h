#pragma once

#include <portaudio.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/SampleRing.h"

namespace vocari::audio {

// The computer's sound devices through PortAudio, 8 kHz mono. The device callbacks
// only copy samples through two SampleRings; streams are open while a call talks
// or a sound plays.
class PortAudioBackend : public AudioBackend {
  public:
    // nullptr (and `why`) when PortAudio cannot start or finds no device.
    static std::unique_ptr<PortAudioBackend> create(std::string* why);
    ~PortAudioBackend() override;

    std::vector<Device> devices() const override { return devices_; }
    bool selectDevices(int input, int output, int ring) override;
    int inputDevice() const override { return input_; }
    int outputDevice() const override { return output_; }
    int ringDevice() const override { return ring_; }
    void capture(std::span<int16_t> out) override;
    void play(std::span<const int16_t> samples) override;
    void setTalking(bool talking) override;

  private:
    PortAudioBackend() = default;
    bool open();
    void close();
    // Device threads (real time): no locks, no allocation.
    static int inputCallback(const void* in, void* out, unsigned long frames,
                             const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                             void* self);
    static int outputCallback(const void* in, void* out, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                              void* self);

    std::vector<Device> devices_;               // engine lock
    int input_ = -1, output_ = -1, ring_ = -1;  // engine lock
    bool talking_ = false;                      // engine lock
    PaStream* inStream_ = nullptr;              // engine lock
    PaStream* outStream_ = nullptr;             // engine lock
    SampleRing captured_{8000};                 // device thread writes, engine network thread reads
    SampleRing playback_{8000};                 // engine network thread writes, device thread reads
};

}  // namespace vocari::audio

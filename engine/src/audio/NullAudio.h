#pragma once

#include "audio/AudioBackend.h"

namespace vocari::audio {

// No sound at all: silence in, everything played is dropped. One device, id 0.
class NullAudio : public AudioBackend {
  public:
    std::vector<Device> devices() const override;
    bool selectDevices(int input, int output, int ring) override;
    int inputDevice() const override { return 0; }
    int outputDevice() const override { return 0; }
    int ringDevice() const override { return 0; }
    void capture(std::span<int16_t> out) override;
    void play(std::span<const int16_t>) override {}
};

}  // namespace vocari::audio

#pragma once

#include <cstdio>

#include "audio/AudioBackend.h"

namespace vocari::audio {

// Raw 8 kHz 16-bit little-endian mono files instead of devices: the microphone
// reads `input` at the pace the engine asks (silence after its end) and the speaker
// appends to `output`. The files belong to the caller. Device ids: 0 input, 1 output.
class FileAudio : public AudioBackend {
  public:
    void setFiles(FILE* input, FILE* output);
    std::vector<Device> devices() const override;
    bool selectDevices(int input, int output, int ring) override;
    int inputDevice() const override { return 0; }
    int outputDevice() const override { return 1; }
    int ringDevice() const override { return 1; }
    void capture(std::span<int16_t> out) override;
    void play(std::span<const int16_t> samples) override;

  private:
    FILE* input_ = nullptr;   // engine lock
    FILE* output_ = nullptr;  // engine lock
};

}  // namespace vocari::audio

#include "audio/FileAudio.h"

#include <algorithm>

#include "vocari/iaxc.h"

namespace vocari::audio {

void FileAudio::setFiles(FILE* input, FILE* output) {
    input_ = input;
    output_ = output;
}

std::vector<AudioBackend::Device> FileAudio::devices() const {
    return {
        Device{"Plik wejściowy", IAXC_AD_INPUT | IAXC_AD_INPUT_DEFAULT, 0},
        Device{"Plik wyjściowy",
               IAXC_AD_OUTPUT | IAXC_AD_RING | IAXC_AD_OUTPUT_DEFAULT | IAXC_AD_RING_DEFAULT, 1}};
}

bool FileAudio::selectDevices(int input, int output, int ring) {
    return input == 0 && output == 1 && ring == 1;
}

void FileAudio::capture(std::span<int16_t> out) {
    size_t got = 0;
    if (input_) {
        unsigned char bytes[2];
        while (got < out.size() && std::fread(bytes, 1, 2, input_) == 2) {
            out[got++] = static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
        }
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
}

void FileAudio::play(std::span<const int16_t> samples) {
    if (!output_) return;
    std::vector<unsigned char> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<unsigned char>(u & 0xff));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    std::fwrite(bytes.data(), 1, bytes.size(), output_);
}

}  // namespace vocari::audio

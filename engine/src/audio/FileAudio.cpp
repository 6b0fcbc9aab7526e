/*
 * Reads the microphone from a raw file and writes the speaker to one, converting samples to and
 * from little-endian byte pairs. Device choice is fixed: only the pair of ids listed is accepted.
 */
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
    // Only input 0 with output and ring both 1 is accepted; any other choice is refused.
    return input == 0 && output == 1 && ring == 1;
}

void FileAudio::capture(std::span<int16_t> out) {
    size_t got = 0;
    if (input_) {
        // One read per tick; the file is little-endian whatever the host is.
        unsigned char bytes[2 * 960];
        // At most 960 samples are read per call; any more that out asks for stay silent.
        const size_t want = std::min(out.size(), sizeof bytes / 2);
        got = std::fread(bytes, 2, want, input_);
        for (size_t i = 0; i < got; ++i)
            out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    // Zeros whatever the read did not fill: all of out with no file, the tail after a short read
    // or end of file.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
}

void FileAudio::play(std::span<const int16_t> samples) {
    if (!output_) return;
    unsigned char bytes[2 * 960];
    // Writes in chunks of 960 samples, so any span length is handled with the fixed buffer.
    for (size_t from = 0; from < samples.size(); from += sizeof bytes / 2) {
        const size_t n = std::min(samples.size() - from, sizeof bytes / 2);
        for (size_t i = 0; i < n; ++i) {
            // Going through uint16_t splits negative samples by their two's-complement bits: -2
            // becomes 0xFFFE and is written as 0xFE then 0xFF.
            const auto u = static_cast<uint16_t>(samples[from + i]);
            bytes[2 * i] = static_cast<unsigned char>(u & 0xff);
            bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
        }
        std::fwrite(bytes, 2, n, output_);
    }
}

}  // namespace vocari::audio

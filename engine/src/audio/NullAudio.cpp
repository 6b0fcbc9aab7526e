/*
 * Stands in for sound hardware with one device that can do everything: capture yields zeros and
 * selection accepts only id 0 everywhere.
 */
#include "audio/NullAudio.h"

#include <algorithm>

#include "vocari/iaxc.h"

namespace vocari::audio {

std::vector<AudioBackend::Device> NullAudio::devices() const {
    return {Device{"Brak urządzenia dźwiękowego",
                   IAXC_AD_INPUT | IAXC_AD_OUTPUT | IAXC_AD_RING | IAXC_AD_INPUT_DEFAULT |
                       IAXC_AD_OUTPUT_DEFAULT | IAXC_AD_RING_DEFAULT,
                   0}};
}

// Any id other than 0 in any slot refuses the whole choice.
bool NullAudio::selectDevices(int input, int output, int ring) {
    return input == 0 && output == 0 && ring == 0;
}

void NullAudio::capture(std::span<int16_t> out) { std::fill(out.begin(), out.end(), 0); }

}  // namespace vocari::audio

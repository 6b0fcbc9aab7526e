#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "settings/SettingsStore.h"

namespace vocari::settings {

// The audio choices the options page edits and every call uses. One process-wide record,
// loaded from the settings store by the first applyAudioSettings(). UI thread only.
struct AudioSettings {
    static constexpr int32_t kDefaultCodecIndex = 2;   // Speex
    static constexpr uint32_t kDefaultFilterMask = 9;  // noise reduction and echo filter

    std::string inputDeviceList;   // device names, each followed by a line feed
    std::string outputDeviceList;  // the same for output devices
    std::string inputDevice;
    std::string outputDevice;
    int32_t codecIndex = kDefaultCodecIndex;  // 0 G.711, 1 GSM, 2 Speex, 3 iLBC
    uint32_t filterMask = kDefaultFilterMask;
    bool loaded = false;
};

// The telephony commands the audio settings are handed to. The application fills them with
// the phone command functions at start-up; an empty entry is skipped. Kept apart so the
// settings layer does not depend on telephony.
struct AudioCommands {
    std::function<std::string()> getInputDevices;
    std::function<std::string()> getOutputDevices;
    std::function<void(const std::string&)> setInputDevice;
    std::function<void(const std::string&)> setOutputDevice;
    std::function<void(int32_t)> setCodec;
    std::function<void(uint32_t)> setFilters;
};

AudioSettings& audioSettings();
void setAudioCommands(AudioCommands commands);

// A stored device name; empty when it is missing, unreadable or holds a line feed.
std::string loadDeviceName(const SettingsStore& store, std::string_view name);

// On the first call loads the record (device lists from telephony, the choices from the
// store, out-of-range values replaced by the defaults); every call then hands the input and
// output device, codec and filters to telephony, in that order.
void applyAudioSettings(AudioSettings& settings, const SettingsStore& store,
                        const AudioCommands& commands);
// The same for the process-wide record, store and commands.
void applyAudioSettings();

}  // namespace vocari::settings

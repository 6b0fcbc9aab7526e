/*
 * Keeps the one audio record and the installed telephony commands as function-local statics, and
 * pushes the record to telephony. The first applyAudioSettings call fills the record from the
 * telephony device lists and the settings store, then marks it loaded. Later calls skip the store
 * and resend whatever the record holds, including edits made since.
 */
#include "settings/AudioSettings.h"

namespace vocari::settings {
namespace {

AudioCommands& installedCommands() {
    static AudioCommands commands;  // UI thread only
    return commands;
}

}  // namespace

AudioSettings& audioSettings() {
    static AudioSettings settings;  // UI thread only
    return settings;
}

void setAudioCommands(AudioCommands commands) { installedCommands() = std::move(commands); }

std::string loadDeviceName(const SettingsStore& store, std::string_view name) {
    std::string text;
    // Device lists separate names by line feeds, so a stored name that holds one is treated like a
    // missing name.
    if (!store.readString(name, text) || text.find('\n') != std::string::npos) return {};
    return text;
}

void applyAudioSettings(AudioSettings& settings, const SettingsStore& store,
                        const AudioCommands& commands) {
    if (!settings.loaded) {
        settings.loaded = true;
        settings.inputDeviceList = commands.getInputDevices ? commands.getInputDevices() : "";
        settings.inputDevice = loadDeviceName(store, values::kAudioInDevice);
        settings.outputDeviceList = commands.getOutputDevices ? commands.getOutputDevices() : "";
        settings.outputDevice = loadDeviceName(store, values::kAudioOutDevice);

        uint32_t quality = 0;
        const bool haveQuality = store.readDword(values::kQuality, quality);
        // Reading the stored number as signed turns a huge value such as 0xFFFFFFFF into -1. That
        // fails the 0 to 3 check, and the default 2 is used.
        const auto codec = static_cast<int32_t>(quality);
        settings.codecIndex =
            (haveQuality && codec >= 0 && codec <= 3) ? codec : AudioSettings::kDefaultCodecIndex;

        uint32_t filters = 0;
        const bool haveFilters = store.readDword(values::kFilters, filters);
        settings.filterMask =
            (haveFilters && (filters & ~0xFu) == 0) ? filters : AudioSettings::kDefaultFilterMask;
    }
    if (commands.setInputDevice) commands.setInputDevice(settings.inputDevice);
    if (commands.setOutputDevice) commands.setOutputDevice(settings.outputDevice);
    if (commands.setCodec) commands.setCodec(settings.codecIndex);
    if (commands.setFilters) commands.setFilters(settings.filterMask);
}

void applyAudioSettings() {
    applyAudioSettings(audioSettings(), SettingsStore{}, installedCommands());
}

}  // namespace vocari::settings

/*
 * Fills the audio settings' command table with lambdas that forward each call to the matching
 * phone command, then registers it.
 */
#include "app/core/PhoneAudioCommands.h"

#include "settings/AudioSettings.h"
#include "telephony/PhoneCommands.h"

namespace vocari::app {

void connectAudioSettingsToPhone() {
    settings::AudioCommands commands;
    // The lambdas capture nothing, so they stay valid for as long as the settings keep them.
    commands.getInputDevices = [] { return PhoneGetInputDevices(); };
    commands.getOutputDevices = [] { return PhoneGetOutputDevices(); };
    commands.setInputDevice = [](const std::string& name) { PhoneSetInputDevice(name); };
    commands.setOutputDevice = [](const std::string& name) { PhoneSetOutputDevice(name); };
    commands.setCodec = [](int32_t index) { PhoneSetCodec(index); };
    // The mask goes to the engine bit for bit.
    commands.setFilters = [](uint32_t mask) { PhoneSetFilters(static_cast<int>(mask)); };
    settings::setAudioCommands(std::move(commands));
}

}  // namespace vocari::app

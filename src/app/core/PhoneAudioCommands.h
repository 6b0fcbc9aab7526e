#pragma once

namespace vocari::app {

// Points the stored audio settings at the phone commands, so applyAudioSettings() reaches
// the phone client. Called once at start-up, before any window is made. UI thread.
void connectAudioSettingsToPhone();

}  // namespace vocari::app

#pragma once

namespace vocari::ui {

// With VOCARI_STARTUP_TRACE set, writes one line to standard error the first time each
// start-up milestone is reached: "vocari-startup: <milestone> <ms since the epoch>".
// The wall clock lets a script outside time the real binary from the moment it started
// it, without the program knowing when the process was launched. UI thread only.
void markStartup(const char* milestone);

}  // namespace vocari::ui

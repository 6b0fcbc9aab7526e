#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace vocari::ui {

// Where the phone page takes its times from; tests put in their own to run long calls
// at once.
struct PhoneClock {
    // Seconds on a clock that never jumps: call lengths.
    std::function<int64_t()> seconds = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    // The calendar time: the date and time of day of a history entry.
    std::function<std::time_t()> wallTime = [] { return std::time(nullptr); };
};

}  // namespace vocari::ui

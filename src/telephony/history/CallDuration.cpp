/*
 * Formats a call length in seconds, switching from minutes:seconds to hours:minutes:seconds at one
 * hour.
 */
#include "telephony/history/CallDuration.h"

#include <cstdio>

namespace vocari::telephony {

std::string formatCallDuration(int32_t seconds) {
    const int32_t s = seconds < 0 ? 0 : seconds;
    char text[32];
    // 3725 gives "1:02:05" and 65 gives " 1:05", with the minutes padded by a blank.
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%d:%02d:%02d", static_cast<int>(s / 3600),
                      static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%2d:%02d", static_cast<int>(s / 60),
                      static_cast<int>(s % 60));
    }
    return text;
}

}  // namespace vocari::telephony

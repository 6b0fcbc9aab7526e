/*
 * Keeps the least backlog seen across a window of ticks and, once per window, reports how far it
 * exceeded keep.
 */
#include "audio/DeviceBacklog.h"

#include <algorithm>

namespace vocari::audio {

size_t DeviceBacklog::excess(size_t waiting) {
    least_ = std::min(least_, waiting);
    if (++seen_ < window_) return 0;
    // With keep 200 and least 260, it drops 60; a window whose least is 200 or below drops
    // nothing.
    const size_t drop = least_ > keep_ ? least_ - keep_ : 0;
    restart();
    return drop;
}

void DeviceBacklog::restart() {
    seen_ = 0;
    least_ = std::numeric_limits<size_t>::max();
}

}  // namespace vocari::audio

#pragma once

#include <cstddef>
#include <limits>

namespace vocari::audio {

// How much of a buffer between a sound device and the media clock is delay that no
// tick needs. Each tick the engine looks at what waits in the buffer just before it
// takes or adds its own samples; the least that waited over a window of ticks was
// never used, and left there it would be delay for the rest of the call. A stream
// whose device starts late, or a device whose clock runs a little slower than ours,
// builds such a backlog; a device that runs short (a late tick, a callback that comes
// early) leaves the buffer deeper afterwards, so what this trims grows back only when
// it is needed. One owner: the engine's network thread.
class DeviceBacklog {
  public:
    // `keep`: what stays in hand at the least, for the callbacks' and the ticks' jitter.
    DeviceBacklog(size_t keep, int windowTicks) : keep_(keep), window_(windowTicks) {}

    // What waits now; how many of the oldest samples to drop now (mostly none).
    size_t excess(size_t waiting);
    // A new stream: what was seen of the last one says nothing.
    void restart();

  private:
    size_t keep_;
    int window_;
    int seen_ = 0;
    size_t least_ = std::numeric_limits<size_t>::max();
};

}  // namespace vocari::audio

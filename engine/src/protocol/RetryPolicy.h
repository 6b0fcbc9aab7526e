#pragma once

#include <chrono>

namespace vocari::iax {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// How long a sequenced frame waits for its acknowledgement. The first retry comes
// after twice the measured round trip (clamped to 100 ms - 10 s; 1 s before any
// measurement), each further one waits ten times longer up to 10 s, and after
// `maxRetries` retries the exchange has failed.
struct RetryPolicy {
    // Multiplies every interval, and the keep-alive periods of a call with them, so a
    // test sees a lost peer within a second; only tests change it.
    double scale = 1.0;
    int maxRetries = 4;

    Millis firstInterval(int rttMs) const;  // rttMs < 0: not measured yet
    Millis nextInterval(Millis previous) const;
    Millis scaled(Millis value) const;

    // The defaults, with VOCARI_IAX_RETRY_SCALE (a positive factor) applied when set.
    static RetryPolicy fromEnvironment();
};

}  // namespace vocari::iax

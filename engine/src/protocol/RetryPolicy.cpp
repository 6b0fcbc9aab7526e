/*
 * Turns the retry rules into concrete waits: every interval passes through the scale factor, which
 * fromEnvironment may set once when a policy is built.
 */
#include "protocol/RetryPolicy.h"

#include <algorithm>
#include <cstdlib>

namespace vocari::iax {

namespace {
constexpr Millis kMin{100};
constexpr Millis kMax{10000};
}  // namespace

Millis RetryPolicy::scaled(Millis value) const {
    const auto ms = static_cast<long long>(static_cast<double>(value.count()) * scale);
    // Truncates after scaling, with a floor of 1 ms, so a tiny factor never gives a zero wait:
    // 1000 ms at 0.0001 becomes 0, then 1.
    return Millis(std::max(1LL, ms));
}

Millis RetryPolicy::firstInterval(int rttMs) const {
    if (rttMs < 0) return scaled(unmeasured);
    // The clamp comes before scaling: a 30 ms round trip gives 60 ms, raised to 100 ms.
    return scaled(std::clamp(Millis(2 * rttMs), kMin, kMax));
}

Millis RetryPolicy::nextInterval(Millis previous) const {
    return std::min(previous * 10, scaled(kMax));
}

Millis RetryPolicy::firstTokenInterval() const { return scaled(Millis(2000)); }

Millis RetryPolicy::nextTokenInterval() const { return scaled(Millis(2500)); }

RetryPolicy RetryPolicy::fromEnvironment() {
    RetryPolicy policy;
    if (const char* text = std::getenv("VOCARI_IAX_RETRY_SCALE")) {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end != text && value > 0 && value <= 100) policy.scale = value;
    }
    return policy;
}

}  // namespace vocari::iax

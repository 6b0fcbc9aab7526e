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
    // The first retry before any round trip is measured. Asterisk starts from a 1 s
    // ping time, so its first retry comes after 2 s; the local server does the same.
    Millis unmeasured{1000};

    Millis firstInterval(int rttMs) const;  // rttMs < 0: not measured yet
    Millis nextInterval(Millis previous) const;
    // For a request that carries a call token: the first retry no sooner than 2 s
    // (the server repeats its own answer after 2 s, and a retry before that makes it
    // open a second call), the later ones 2.5 s apart, so that every retry reaches the
    // server within the token's 10 s life.
    Millis firstTokenInterval() const;
    Millis nextTokenInterval() const;
    Millis scaled(Millis value) const;

    // The defaults, with VOCARI_IAX_RETRY_SCALE (a positive factor) applied when set.
    static RetryPolicy fromEnvironment();
};

// How a session treats a gap in the peer's sequence. Ours keeps frames that arrive
// early (jitter reorders back-to-back frames) and plays them once the gap is filled;
// asks for a gap once a round trip; and does not answer the same VNAK twice within
// one, since a peer may send one for every frame beyond a gap. Asterisk does none of
// these (it drops an early frame, sends a VNAK for each, and resends on every VNAK);
// the local server, which stands in for it, says so with its own GapPolicy.
struct GapPolicy {
    bool keepEarlyFrames = true;
    bool oneVnakPerGap = true;
    bool holdRepeatedVnaks = true;
};

}  // namespace vocari::iax

#include "media/PlayoutBuffer.h"

#include <cmath>
#include <cstdlib>

namespace vocari::media {

PlayoutBuffer::PlayoutBuffer(int delayMs)
    : delaySamples_(delayMs * 8), samples_(kCapacity), filled_(kCapacity) {
    stats_.delayMs = delayMs;
}

void PlayoutBuffer::reset() {
    started_ = false;
    playPos_ = highWater_ = 0;
    lastTimestamp_ = -1;
    std::fill(filled_.begin(), filled_.end(), 0);
}

void PlayoutBuffer::insert(uint32_t timestampMs, std::span<const int16_t> samples,
                           int64_t arrivalMs) {
    ++stats_.packets;
    const int64_t n = static_cast<int64_t>(samples.size());
    if (n == 0 || n > kCapacity / 2) return;
    const int64_t pos = static_cast<int64_t>(timestampMs) * 8;

    // Interarrival jitter as in RTP: the smoothed change of transit time.
    const int64_t transit = arrivalMs - static_cast<int64_t>(timestampMs);
    if (lastTimestamp_ >= 0) {
        jitter_ += (std::abs(static_cast<double>(transit - lastTransit_)) - jitter_) / 16.0;
        stats_.jitterMs = static_cast<int>(std::lround(jitter_));
        if (static_cast<int64_t>(timestampMs) < lastTimestamp_) ++stats_.outOfOrder;
    }
    lastTransit_ = transit;
    if (static_cast<int64_t>(timestampMs) > lastTimestamp_) lastTimestamp_ = timestampMs;

    // First frame, or the sender's clock jumped (a new stream): start over from it.
    if (!started_ || pos + n + kCapacity / 2 < playPos_ || pos > playPos_ + kCapacity - n) {
        std::fill(filled_.begin(), filled_.end(), 0);
        started_ = true;
        playPos_ = pos - delaySamples_;
        streamStart_ = highWater_ = pos;
        quietUntil_ = 0;
    }
    if (pos + n <= playPos_) {
        ++stats_.late;
        // Frames come later than the delay allows: wait 20 ms longer from now on, up
        // to a limit, by playing 20 ms of silence once.
        if (delaySamples_ < kMaxDelaySamples) {
            delaySamples_ += 160;
            playPos_ -= 160;
            quietUntil_ = playPos_ + 160;
            stats_.delayMs = delaySamples_ / 8;
        }
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = pos + i;
        if (at < playPos_) continue;
        const size_t slot = static_cast<size_t>(at % kCapacity);
        samples_[slot] = samples[static_cast<size_t>(i)];
        filled_[slot] = 1;
    }
    if (pos + n > highWater_) highWater_ = pos + n;
}

bool PlayoutBuffer::pop(std::span<int16_t> out) {
    if (!started_) return false;
    bool missing = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const int64_t at = playPos_ + static_cast<int64_t>(i);
        const size_t slot = static_cast<size_t>(((at % kCapacity) + kCapacity) % kCapacity);
        if (at >= 0 && filled_[slot]) {
            out[i] = samples_[slot];
            filled_[slot] = 0;
        } else {
            out[i] = 0;
            missing = true;
        }
    }
    const int64_t end = playPos_ + static_cast<int64_t>(out.size());
    // A hole only counts as loss when audio after it has arrived; otherwise the
    // sender is simply silent (or the delay is still filling).
    if (missing && highWater_ > end && playPos_ >= streamStart_ && playPos_ >= quietUntil_) {
        ++stats_.lost;
    }
    playPos_ = end;
    return true;
}

}  // namespace vocari::media

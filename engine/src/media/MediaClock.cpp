#include "media/MediaClock.h"

#include <algorithm>

namespace vocari::media {

void MediaClock::setDevice(std::unique_ptr<audio::AudioBackend> device) {
    device_ = std::move(device);
    active_ = false;
}

void MediaClock::setFiles(FILE* input, FILE* output) {
    inputFile_ = input;
    outputFile_ = output;
}

long MediaClock::advance(Clock::time_point now) {
    nextTick_ += kTick;
    skipped_ = 0;
    if (now - nextTick_ > std::chrono::milliseconds(100)) {
        // Every tick due from nextTick_ up to now is passed over. The next stays on the
        // grid: restarted at now + kTick, the play position would fall behind the wall
        // clock by part of a tick at every stall.
        skipped_ = static_cast<int>((now - nextTick_) / kTick) + 1;
        nextTick_ += skipped_ * kTick;
    }
    return ++ticks_;
}

void MediaClock::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    device_->setTalking(active);
}

void MediaClock::setMinFrameSamples(int samples) {
    const int ticks = std::clamp((samples + 159) / 160, 1, 6);
    frameSamples_ = static_cast<size_t>(ticks) * kTickSamples;
}

void MediaClock::gather(std::span<const int16_t> mic, size_t unit,
                        const std::function<void(std::span<const int16_t>)>& send) {
    pending_.insert(pending_.end(), mic.begin(), mic.end());
    const size_t frame = (frameSamples_ + unit - 1) / unit * unit;
    if (pending_.size() < frame) return;
    send(std::span<const int16_t>(pending_).first(frame));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frame));
}

void MediaClock::play(std::span<const int16_t> speaker) {
    device_->play(speaker);
    filters_.played(speaker);
}

void MediaClock::stop() {
    pending_.clear();
    device_.reset();
}

}  // namespace vocari::media

/*
 * Passes samples from one writer to one reader through a power-of-two buffer indexed by two
 * free-running counters: write advances head_, while read and trimTo advance tail_. Their
 * difference is the fill level even after the counters wrap, because unsigned subtraction is
 * modulo and the gap never exceeds the buffer size. Each side stores its counter with release
 * after touching the slots, and the other side's acquire load then sees those slots.
 */
#include "audio/SampleRing.h"

#include <algorithm>

namespace vocari::audio {

namespace {
// A capacity of 100 becomes 128 with mask_ 127, so index & mask_ picks the slot.
size_t powerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}
}  // namespace

SampleRing::SampleRing(size_t capacity)
    : buffer_(powerOfTwo(std::max<size_t>(capacity, 2))), mask_(buffer_.size() - 1) {}

size_t SampleRing::available() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
}

size_t SampleRing::write(std::span<const int16_t> samples) {
    const size_t head = head_.load(std::memory_order_relaxed);
    const size_t tail = tail_.load(std::memory_order_acquire);
    const size_t room = buffer_.size() - (head - tail);
    const size_t n = std::min(room, samples.size());
    for (size_t i = 0; i < n; ++i) buffer_[(head + i) & mask_] = samples[i];
    head_.store(head + n, std::memory_order_release);
    return n;
}

size_t SampleRing::read(std::span<int16_t> out) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t n = std::min(head - tail, out.size());
    for (size_t i = 0; i < n; ++i) out[i] = buffer_[(tail + i) & mask_];
    tail_.store(tail + n, std::memory_order_release);
    return n;
}

void SampleRing::trimTo(size_t keep) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    const size_t head = head_.load(std::memory_order_acquire);
    if (head - tail > keep) tail_.store(head - keep, std::memory_order_release);
}

}  // namespace vocari::audio

#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vocari::audio {

// Hands samples between exactly one writer thread and one reader thread without
// locks or allocation, as a device callback needs. What does not fit is dropped.
class SampleRing {
  public:
    explicit SampleRing(size_t capacity);  // rounded up to a power of two

    size_t write(std::span<const int16_t> samples);  // writer thread only
    size_t read(std::span<int16_t> out);             // reader thread only
    // Reader thread only: drops all but the newest `keep` samples.
    void trimTo(size_t keep);
    size_t available() const;
    size_t capacity() const { return buffer_.size(); }

  private:
    std::vector<int16_t> buffer_;
    size_t mask_;
    std::atomic<size_t> head_{0};  // next write position; written by the writer only
    std::atomic<size_t> tail_{0};  // next read position; written by the reader only
};

}  // namespace vocari::audio

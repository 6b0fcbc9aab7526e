#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vocari {

// A fixed-size text that can be filled inside a signal handler: no allocation, no
// locale, no stdio. Text that does not fit is cut off.
class FaultText {
  public:
    static constexpr size_t kCapacity = 8192;

    void append(std::string_view text) noexcept;
    // Lower-case hexadecimal, at least `minDigits` digits (more when the value needs them).
    void appendHex(uint64_t value, int minDigits) noexcept;
    void appendDecimal(uint64_t value) noexcept;

    std::string_view view() const noexcept { return {data_, size_}; }
    std::string str() const { return std::string(view()); }
    void clear() noexcept { size_ = 0; }

  private:
    char data_[kCapacity];
    size_t size_ = 0;
};

}  // namespace vocari

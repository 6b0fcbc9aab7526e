/*
 * Appends text and numbers into the fixed buffer without allocating; digits are built in reverse
 * in a local array, then appended most significant first.
 */
#include "faults/FaultText.h"

namespace vocari {

void FaultText::append(std::string_view text) noexcept {
    for (const char c : text) {
        // Once the buffer is full, the rest is dropped.
        if (size_ == kCapacity) return;
        data_[size_++] = c;
    }
}

// minDigits is capped at 16; value 0x1F with minDigits 4 gives 001f.
void FaultText::appendHex(uint64_t value, int minDigits) noexcept {
    char digits[16];
    int count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (count < minDigits && count < 16) digits[count++] = '0';
    while (count > 0) append(std::string_view(&digits[--count], 1));
}

void FaultText::appendDecimal(uint64_t value) noexcept {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) append(std::string_view(&digits[--count], 1));
}

}  // namespace vocari

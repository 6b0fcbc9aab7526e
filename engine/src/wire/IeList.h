#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vocari::iax {

// The information elements of an IAX frame, in wire order. Elements are one byte of
// type, one byte of length and up to 255 bytes of data.
class IeList {
  public:
    // Why a HANGUP, REJECT or REGREJ ends something: the CAUSE text with its Q.850 code.
    static IeList cause(std::string_view text, uint8_t code);

    // nullopt when an element runs past the end of the data.
    static std::optional<IeList> parse(std::span<const uint8_t> data);

    // Values longer than 255 bytes are cut at 255: no element can carry more.
    IeList& add(uint8_t type, std::string_view value);
    IeList& addEmpty(uint8_t type);
    IeList& addU8(uint8_t type, uint8_t value);
    IeList& addU16(uint8_t type, uint16_t value);
    IeList& addU32(uint8_t type, uint32_t value);
    std::vector<uint8_t> bytes() const;

    bool has(uint8_t type) const;
    // The first element of that type.
    std::optional<std::string> text(uint8_t type) const;
    std::optional<uint32_t> number(uint8_t type) const;  // 1, 2 or 4 bytes, big-endian
    const std::vector<std::pair<uint8_t, std::string>>& elements() const { return elements_; }

  private:
    std::vector<std::pair<uint8_t, std::string>> elements_;
};

// The DATETIME element's packed local time: year-2000 (7 bits), month, day, hours,
// minutes, seconds / 2.
uint32_t packDateTime(int year, int month, int day, int hour, int minute, int second);
uint32_t currentDateTime();

}  // namespace vocari::iax

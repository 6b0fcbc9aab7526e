/*
 * Reads and writes IAX information elements as type, length and value triples kept in wire order.
 * parse turns a frame payload into a list, the add family appends text or big-endian numbers, and
 * bytes writes the list back out. The lookups return the first element of a type, so a repeated
 * type keeps only its first value visible to them. The DATETIME value is packed here from local
 * time.
 */
#include "wire/IeList.h"

#include "wire/Iax2.h"

#include <ctime>

namespace vocari::iax {

// An empty span gives an empty list; duplicate types are kept in the order they arrive.
std::optional<IeList> IeList::parse(std::span<const uint8_t> data) {
    IeList list;
    size_t at = 0;
    while (at < data.size()) {
        // A lone trailing byte cannot hold type and length, so the whole payload is refused.
        if (data.size() - at < 2) return std::nullopt;
        const uint8_t type = data[at];
        const uint8_t length = data[at + 1];
        at += 2;
        // For example, 3 bytes left with a length of 5 refuses the payload; no partial list is
        // returned.
        if (data.size() - at < length) return std::nullopt;
        list.elements_.emplace_back(
            type, std::string(reinterpret_cast<const char*>(data.data() + at), length));
        at += length;
    }
    return list;
}

IeList IeList::cause(std::string_view text, uint8_t code) {
    IeList ies;
    ies.add(ie::Cause, text);
    ies.addU8(ie::CauseCode, code);
    return ies;
}

IeList& IeList::add(uint8_t type, std::string_view value) {
    // The cut keeps value.size() within the single length byte that bytes() writes.
    elements_.emplace_back(type, std::string(value.substr(0, 255)));
    return *this;
}

IeList& IeList::addEmpty(uint8_t type) { return add(type, {}); }

IeList& IeList::addU8(uint8_t type, uint8_t value) {
    return add(type, std::string(1, static_cast<char>(value)));
}

IeList& IeList::addU16(uint8_t type, uint16_t value) {
    // Big-endian: 0x1234 is written as 0x12 then 0x34, which number() reads back as 0x1234.
    const char data[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
    return add(type, std::string_view(data, 2));
}

IeList& IeList::addU32(uint8_t type, uint32_t value) {
    const char data[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                          static_cast<char>(value >> 8), static_cast<char>(value)};
    return add(type, std::string_view(data, 4));
}

std::vector<uint8_t> IeList::bytes() const {
    std::vector<uint8_t> out;
    for (const auto& [type, value] : elements_) {
        out.push_back(type);
        out.push_back(static_cast<uint8_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

bool IeList::has(uint8_t type) const {
    for (const auto& element : elements_)
        if (element.first == type) return true;
    return false;
}

std::optional<std::string> IeList::text(uint8_t type) const {
    for (const auto& element : elements_)
        if (element.first == type) return element.second;
    return std::nullopt;
}

std::optional<uint32_t> IeList::number(uint8_t type) const {
    const auto value = text(type);
    // Empty, 3-byte and longer values give nullopt rather than a truncated number.
    if (!value || (value->size() != 1 && value->size() != 2 && value->size() != 4))
        return std::nullopt;
    uint32_t result = 0;
    // Bytes 0x01 0x02 give (1 << 8) | 2 = 258.
    for (char c : *value) result = (result << 8) | static_cast<uint8_t>(c);
    return result;
}

uint32_t packDateTime(int year, int month, int day, int hour, int minute, int second) {
    // Year in bits 25 to 31, month 21 to 24, day 16 to 20, hour 11 to 15, minute 5 to 10 and
    // seconds halved in 0 to 4, so 59 seconds packs as 29; the masks wrap years outside 2000 to
    // 2127.
    const uint32_t y = static_cast<uint32_t>(year - 2000) & 0x7f;
    return (y << 25) | ((static_cast<uint32_t>(month) & 0xf) << 21) |
           ((static_cast<uint32_t>(day) & 0x1f) << 16) |
           ((static_cast<uint32_t>(hour) & 0x1f) << 11) |
           ((static_cast<uint32_t>(minute) & 0x3f) << 5) |
           ((static_cast<uint32_t>(second) / 2) & 0x1f);
}

uint32_t currentDateTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's struct rather than shared static storage; tm_year counts from
    // 1900 and tm_mon from 0, hence the adjustments below.
    localtime_r(&now, &local);
    return packDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec);
}

}  // namespace vocari::iax

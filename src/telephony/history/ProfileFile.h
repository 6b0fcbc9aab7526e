#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocari::telephony {

// An INI profile read and written the way private profile files always were: "[section]"
// headers, "key=value" lines, names compared without regard to case, values trimmed of
// white space at both ends and of one pair of enclosing double quotes. Lines it does not
// understand are skipped on reading and kept as they are on writing.
class ProfileFile {
  public:
    static ProfileFile parse(std::string_view text);

    // The first value of the key in the section, or nothing when the key is absent.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The value read as an integer: leading decimal digits after an optional sign,
    // negative values as 0; `fallback` when the key is absent.
    int64_t integer(std::string_view section, std::string_view key, int64_t fallback) const;

    // Replaces the key's value or adds the key at the end of the section (made when
    // missing). Line breaks in the value become blanks; a value that would lose white
    // space or quotes on reading is quoted, so it reads back exactly.
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string text() const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace vocari::telephony

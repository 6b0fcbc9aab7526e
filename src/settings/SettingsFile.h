#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocari::settings {

// The text form of the settings store: keys as "[key path]" sections and typed values,
//   "Quality"=dword:00000002
//   "AudioInDevice"="Mikrofon \"USB\""
// so a number and a text can never be mistaken for each other. Texts escape \\, \", \n, \r,
// \t and other control bytes as \xHH. Names compare without regard to case. Lines that do not
// parse are skipped on reading and kept as they are on writing.
class SettingsFile {
  public:
    enum class Type { Dword, String };
    struct Value {
        Type type = Type::String;
        uint32_t number = 0;
        std::string text;
    };

    static SettingsFile parse(std::string_view text);

    // The first well-formed value of that name under the key, or nothing.
    std::optional<Value> find(std::string_view keyPath, std::string_view name) const;
    // Replaces the value (whatever its type was) or adds it, making the key when missing.
    void set(std::string_view keyPath, std::string_view name, const Value& value);

    std::string text() const;

  private:
    std::vector<std::string> lines_;
};

}  // namespace vocari::settings

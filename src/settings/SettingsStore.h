#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/SettingsFile.h"

namespace vocari::settings {

// The names of the program's own values.
namespace values {
inline constexpr char kFilters[] = "Filters";                      // number: filter bit mask
inline constexpr char kQuality[] = "Quality";                      // number: codec index 0..3
inline constexpr char kAudioInDevice[] = "AudioInDevice";          // text
inline constexpr char kAudioOutDevice[] = "AudioOutDevice";        // text
inline constexpr char kLastCallDuration[] = "LastCallDuration";    // number: seconds
inline constexpr char kTotalCallDuration[] = "TotalCallDuration";  // number: seconds
}  // namespace values

// The user's own typed key-value store: one key ("Software\Teko-Teko\tkphone") with values
// that are either a 32-bit number or a text. A value of the other type than the one asked
// for counts as absent. Every operation reads or rewrites the file on its own; nothing is
// cached between calls. UI thread only.
class SettingsStore {
  public:
    static constexpr char kKeyPath[] = "Software\\Teko-Teko\\tkphone";
    // Texts were always read through a 1000-byte buffer with room for the ending zero.
    static constexpr std::size_t kMaxTextLength = 999;

    explicit SettingsStore(std::filesystem::path file = defaultPath(),
                           std::string keyPath = kKeyPath);

    // "<config folder>/vocari/settings.conf".
    static std::filesystem::path defaultPath();
    const std::filesystem::path& path() const { return file_; }

    // True only for a number stored under that name; `value` is untouched otherwise.
    bool readDword(std::string_view name, uint32_t& value) const;
    // True only for a text of at most 999 bytes stored under that name; `text` is empty
    // otherwise.
    bool readString(std::string_view name, std::string& text) const;
    // Stores the value, replacing one of either type. True when the file was written; a
    // file that exists but cannot be read is never replaced.
    bool writeDword(std::string_view name, uint32_t value) const;
    bool writeString(std::string_view name, std::string_view text) const;

  private:
    bool writeValue(std::string_view name, const SettingsFile::Value& value) const;

    std::filesystem::path file_;
    std::string keyPath_;
};

}  // namespace vocari::settings

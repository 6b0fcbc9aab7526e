#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The line handling that the settings file and the call-history profile share: both keep
// a file as its lines, so lines they do not understand survive a rewrite.
namespace vocari::settings {

bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Splits at "\n" after dropping a UTF-8 byte-order mark; with `dropCarriageReturn` one
// "\r" before each "\n" goes too.
std::vector<std::string> splitLines(std::string_view text, bool dropCarriageReturn);
// Each line followed by "\n".
std::string joinLines(const std::vector<std::string>& lines);

// The section a header line opens, or nothing when the line is no header.
using SectionOf = std::optional<std::string_view> (*)(std::string_view line);

// In the first section named `section` (compared without regard to case), replaces the
// first line for which `matches` holds by `line`; without one, inserts `line` after the
// section's last non-blank line, adding the section at the end when it is missing.
void upsertLine(std::vector<std::string>& lines, std::string_view section, SectionOf sectionOf,
                const std::function<bool(std::string_view)>& matches, const std::string& line);

}  // namespace vocari::settings

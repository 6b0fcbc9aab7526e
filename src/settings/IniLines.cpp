/*
 * Keeps an INI-style file as a vector of lines, so editing one value leaves comments, unknown
 * lines and spacing as they were. upsertLine does the editing. Callers supply the header test and
 * the line match, which lets one routine serve different line formats.
 */
#include "settings/IniLines.h"

#include <cstddef>

namespace vocari::settings {
namespace {

bool isBlankLine(std::string_view line) {
    // "\r" counts as blank, so lines split without dropping carriage returns still read as blank.
    return line.find_first_not_of(" \t\v\f\r") == std::string_view::npos;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Only ASCII letters fold; every other byte must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::vector<std::string> splitLines(std::string_view text, bool dropCarriageReturn) {
    std::vector<std::string> lines;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (dropCarriageReturn && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // "a\nb\n" gives "a" and "b" with no empty last line, while "a\n\nb" keeps the empty
        // middle line. joinLines then writes "a\nb\n" back.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

void upsertLine(std::vector<std::string>& lines, std::string_view section, SectionOf sectionOf,
                const std::function<bool(std::string_view)>& matches, const std::string& line) {
    bool inSection = false;
    std::optional<std::size_t> sectionEnd;  // where a new line of the section goes
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = sectionOf(lines[i])) {
            if (inSection) break;  // only the first such section is read, so only it is used
            inSection = equalsIgnoringCase(*name, section);
            if (inSection) sectionEnd = i + 1;
            continue;
        }
        if (!inSection) continue;
        // Blank lines do not move the insert point. So ["[A]", "x=1", "", "[B]"] gets its new line
        // at index 2, and the blank separator stays before "[B]".
        if (!isBlankLine(lines[i])) sectionEnd = i + 1;
        if (matches(lines[i])) {
            lines[i] = line;
            return;
        }
    }
    if (sectionEnd) {
        lines.insert(lines.begin() + std::ptrdiff_t(*sectionEnd), line);
        return;
    }
    // A blank line separates the new section from a non-blank last line.
    if (!lines.empty() && !isBlankLine(lines.back())) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(line);
}

}  // namespace vocari::settings

/*
 * Holds an INI text as its lines and reads and writes against them. parse() splits the text, and
 * value() walks the lines, tracking which section the last header opened. integer() reads a
 * value's leading digits, set() rewrites or inserts one key line, and text() joins the lines
 * again. Reading and writing share the same trimming, header and key rules, and encodeValue quotes
 * exactly what reading would otherwise alter.
 */
#include "telephony/history/ProfileFile.h"

#include "settings/IniLines.h"

#include <limits>

namespace vocari::telephony {

using settings::equalsIgnoringCase;

namespace {

// '\n' is absent because the lines are already split. '\r' counts as blank, so lines that end in
// CRLF trim cleanly.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The section a header line opens, or nothing when the line is not a header.
std::optional<std::string_view> headerName(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    // The first ']' ends the name and anything after it is ignored: "[ History ] x" names
    // "History".
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key, value;
};

std::optional<KeyLine> keyLine(std::string_view line) {
    std::string_view trimmed = trim(line);
    // Comment lines and headers never count as keys. A '[' line without ']' is neither a header
    // nor a key, and is skipped.
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    auto equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // The split is at the first '=', so "ENumber = a=b" gives key "ENumber" and value "a=b".
    return KeyLine{trim(trimmed.substr(0, equals)), trim(trimmed.substr(equals + 1))};
}

std::string encodeValue(std::string_view value) {
    std::string clean(value);
    for (char& c : clean)
        if (c == '\n' || c == '\r') c = ' ';
    // Reading trims blanks and one quote pair, so " 1:05" is written quoted and reads back with
    // its leading blank.
    const bool loosesBlanks = !clean.empty() && (isBlank(clean.front()) || isBlank(clean.back()));
    // A value such as "x" with its own quotes is wrapped once more, so that reading strips only
    // the added pair.
    const bool looksQuoted = clean.size() >= 2 && clean.front() == '"' && clean.back() == '"';
    if (loosesBlanks || looksQuoted) return '"' + clean + '"';
    return clean;
}

}  // namespace

ProfileFile ProfileFile::parse(std::string_view text) {
    ProfileFile file;
    file.lines_ = settings::splitLines(text, true);
    return file;
}

std::optional<std::string> ProfileFile::value(std::string_view section,
                                              std::string_view key) const {
    bool inSection = false;
    for (const auto& line : lines_) {
        if (auto name = headerName(line)) {
            // Each header with this name re-enters the section, so a repeated section is searched
            // as well. The first match in file order wins.
            inSection = equalsIgnoringCase(*name, section);
            continue;
        }
        if (!inSection) continue;
        auto entry = keyLine(line);
        if (!entry || !equalsIgnoringCase(entry->key, key)) continue;
        std::string_view value = entry->value;
        // Only one pair is stripped, and only when both ends are quotes; a lone quote stays.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

int64_t ProfileFile::integer(std::string_view section, std::string_view key,
                             int64_t fallback) const {
    auto text = value(section, key);
    if (!text) return fallback;
    std::string_view digits = *text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t result = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') break;
        // result never exceeds kMax, so result * 10 + 9 cannot overflow int64. "12abc" gives 12,
        // "99999999999" gives 2147483647, and "abc" gives 0 rather than the fallback.
        result = std::min(kMax, result * 10 + (c - '0'));
    }
    // A minus sign gives 0 whatever digits follow.
    return negative ? 0 : result;
}

void ProfileFile::set(std::string_view section, std::string_view key, std::string_view value) {
    settings::upsertLine(
        lines_, section, headerName,
        [&](std::string_view line) {
            // A line matches when it is a key line whose key equals this one, ignoring case.
            auto entry = keyLine(line);
            return entry && equalsIgnoringCase(entry->key, key);
        },
        std::string(key) + "=" + encodeValue(value));
}

std::string ProfileFile::text() const { return settings::joinLines(lines_); }

}  // namespace vocari::telephony

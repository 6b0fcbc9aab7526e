/*
 * Reads and edits a registry-style settings text: bracketed key headers followed by lines like
 * "name"="text" or "name"=dword:0000001f. The file is kept as raw lines. find parses lines on
 * demand, and set rewrites or inserts one formatted line through upsertLine. Every other line,
 * including lines the parser rejects, comes back unchanged from text().
 */
#include "settings/SettingsFile.h"

#include "settings/IniLines.h"

namespace vocari::settings {
namespace {

// Lines of a CRLF file keep their "\r" after parse, so treating it as blank lets them parse.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    // "[Audio]" gives "Audio", and "[]" gives an empty name; blanks around the brackets are
    // trimmed first.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
    return line.substr(1, line.size() - 2);
}

// Reads a quoted text at the start of `in`, leaving `in` after its closing quote.
std::optional<std::string> readQuoted(std::string_view& in) {
    if (in.empty() || in.front() != '"') return std::nullopt;
    std::string out;
    std::size_t i = 1;
    while (i < in.size()) {
        char c = in[i++];
        if (c == '"') {
            in.remove_prefix(i);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A trailing backslash, an unknown escape and a missing closing quote each reject the
        // whole text.
        if (i >= in.size()) return std::nullopt;
        char escaped = in[i++];
        switch (escaped) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'x': {
                if (i + 2 > in.size()) return std::nullopt;
                int high = hexDigit(in[i]), low = hexDigit(in[i + 1]);
                if (high < 0 || low < 0) return std::nullopt;
                // Two hex digits of either case form one byte: both \x1B and \x1b give 27.
                out += char(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Works as the inverse of readQuoted. Backslash, quote, line feed, carriage return and tab get
// their short escapes, and other control bytes and 0x7f become \x with two lowercase digits. Bytes
// from 0x80 pass through as they are, so UTF-8 survives.
std::string quote(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

struct ValueLine {
    std::string name;
    SettingsFile::Value value;
};

std::optional<ValueLine> parseValueLine(std::string_view line) {
    line = trim(line);
    auto name = readQuoted(line);
    if (!name) return std::nullopt;
    line = trim(line);
    if (line.empty() || line.front() != '=') return std::nullopt;
    line = trim(line.substr(1));

    ValueLine parsed{*name, {}};
    constexpr std::string_view kDword = "dword:";
    if (line.substr(0, kDword.size()) == kDword) {
        std::string_view digits = line.substr(kDword.size());
        // One to eight hex digits always fit 32 bits, so "dword:1f" gives 31. A blank or any other
        // text after the digits fails the digit check.
        if (digits.empty() || digits.size() > 8) return std::nullopt;
        uint32_t number = 0;
        for (char c : digits) {
            int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            number = number * 16 + uint32_t(d);
        }
        parsed.value.type = SettingsFile::Type::Dword;
        parsed.value.number = number;
        return parsed;
    }
    auto text = readQuoted(line);
    // Blanks after the closing quote are allowed; any other trailing text rejects the line.
    if (!text || !trim(line).empty()) return std::nullopt;
    parsed.value.type = SettingsFile::Type::String;
    parsed.value.text = std::move(*text);
    return parsed;
}

std::string formatValueLine(std::string_view name, const SettingsFile::Value& value) {
    std::string line = quote(name) + "=";
    if (value.type == SettingsFile::Type::String) return line + quote(value.text);
    static const char kHex[] = "0123456789abcdef";
    line += "dword:";
    // Always writes eight lowercase digits, from the top four bits down, so 31 becomes
    // dword:0000001f.
    for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(value.number >> shift) & 15];
    return line;
}

}  // namespace

SettingsFile SettingsFile::parse(std::string_view text) {
    SettingsFile file;
    // Carriage returns are kept, so lines left alone are written back byte for byte.
    file.lines_ = splitLines(text, false);
    return file;
}

std::optional<SettingsFile::Value> SettingsFile::find(std::string_view keyPath,
                                                      std::string_view name) const {
    bool inKey = false;
    for (const auto& line : lines_) {
        if (auto section = sectionName(line)) {
            // Each header resets matching. Every section with this name is searched in file order,
            // the first value line with the name wins, and lines that do not parse are skipped.
            inKey = equalsIgnoringCase(*section, keyPath);
            continue;
        }
        if (!inKey) continue;
        auto parsed = parseValueLine(line);
        if (parsed && equalsIgnoringCase(parsed->name, name)) return parsed->value;
    }
    return std::nullopt;
}

void SettingsFile::set(std::string_view keyPath, std::string_view name, const Value& value) {
    upsertLine(
        lines_, keyPath, sectionName,
        [&](std::string_view line) {
            auto parsed = parseValueLine(line);
            return parsed && equalsIgnoringCase(parsed->name, name);
        },
        formatValueLine(name, value));
}

std::string SettingsFile::text() const { return joinLines(lines_); }

}  // namespace vocari::settings

#include "settings/SettingsFile.h"

namespace vocari::settings {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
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
    for (int shift = 28; shift >= 0; shift -= 4) line += kHex[(value.number >> shift) & 15];
    return line;
}

}  // namespace

SettingsFile SettingsFile::parse(std::string_view text) {
    SettingsFile file;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        auto end = text.find('\n');
        file.lines_.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return file;
}

std::optional<SettingsFile::Value> SettingsFile::find(std::string_view keyPath,
                                                      std::string_view name) const {
    bool inKey = false;
    for (const auto& line : lines_) {
        if (auto section = sectionName(line)) {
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
    const std::string line = formatValueLine(name, value);
    bool inKey = false;
    std::optional<std::size_t> keyEnd;  // where a new value of the key goes
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (auto section = sectionName(lines_[i])) {
            if (inKey) break;
            inKey = equalsIgnoringCase(*section, keyPath);
            if (inKey) keyEnd = i + 1;
            continue;
        }
        if (!inKey) continue;
        if (!trim(lines_[i]).empty()) keyEnd = i + 1;
        auto parsed = parseValueLine(lines_[i]);
        if (parsed && equalsIgnoringCase(parsed->name, name)) {
            lines_[i] = line;
            return;
        }
    }
    if (keyEnd) {
        lines_.insert(lines_.begin() + std::ptrdiff_t(*keyEnd), line);
        return;
    }
    if (!lines_.empty() && !trim(lines_.back()).empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(keyPath) + "]");
    lines_.push_back(line);
}

std::string SettingsFile::text() const {
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace vocari::settings

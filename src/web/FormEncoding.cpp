/*
 * Builds and reads form-encoded text. formBody joins ready-made fields as name=value pairs with
 * "&"; percentEncode and percentDecode convert single texts; ReportForm::add encodes each name and
 * value as it appends them.
 */
#include "web/FormEncoding.h"

namespace vocari {

// Names and values go in unchanged, so any encoding is left to the caller; no fields give an empty
// body.
std::string formBody(const std::vector<FormField>& fields) {
    std::string body;
    for (size_t i = 0; i < fields.size(); ++i) {
        const FormField& field = fields[i];
        if (i > 0) body += '&';
        body += field.name;
        body += '=';
        body += field.value;
    }
    return body;
}

// "a b&c" gives "a+b%26c" and byte 0xB9 gives "%B9"; "+" itself becomes "%2B", so percentDecode
// restores it.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '/' || byte == ':' ||
                           byte == '-' || byte == '_' || byte == '@' || byte == '.';
        if (plain) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text. A "%" without two hex digits after it, as in
        // "100%" or "%G1", is copied as it is.
        const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A missing value gives "name=" with nothing after it, the same as an empty value: add("a b",
// "x&y") then add("n", nullopt) gives "a+b=x%26y&n=".
void ReportForm::add(std::string_view name, std::optional<std::string_view> value) {
    if (!text_.empty()) text_ += '&';
    text_ += percentEncode(name);
    text_ += '=';
    if (value) text_ += percentEncode(*value);
}

}  // namespace vocari

#include "web/FormEncoding.h"

namespace vocari {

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

void ReportForm::add(std::string_view name, std::optional<std::string_view> value) {
    if (!text_.empty()) text_ += '&';
    text_ += percentEncode(name);
    text_ += '=';
    if (value) text_ += percentEncode(*value);
}

}  // namespace vocari

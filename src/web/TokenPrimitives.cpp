#include "web/TokenPrimitives.h"

#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace vocari::token {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string strip(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 |
                           uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += kBase64[(v >> 6) & 63];
        out += kBase64[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kBase64[v >> 18];
        out += kBase64[(v >> 12) & 63];
        out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    uint32_t group = 0;
    int count = 0;
    for (const char c : text) {
        const int value = base64Value(c);
        if (value < 0) break;  // "=" and anything outside the alphabet end the text
        group = group << 6 | uint32_t(value);
        if (++count == 4) {
            out += char(group >> 16);
            out += char((group >> 8) & 0xFF);
            out += char(group & 0xFF);
            group = 0;
            count = 0;
        }
    }
    if (count == 3) {
        group <<= 6;
        out += char(group >> 16);
        out += char((group >> 8) & 0xFF);
    } else if (count == 2) {
        group <<= 12;
        out += char(group >> 16);
    }
    return out;
}

std::string md5Hex(std::string_view text) {
    text = cString(text);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

std::string randomLetters(size_t n, std::time_t now) {
    std::mt19937 generator(static_cast<uint32_t>(now));
    std::string letters;
    letters.reserve(n);
    for (size_t i = 0; i < n; ++i) letters += char('a' + generator() % 26);
    return letters;
}

std::string makeNonce(std::time_t now) { return md5Hex(randomLetters(32, now)); }

std::string currentTimestamp(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text, length);
}

std::string interleaveNonce(std::string_view text, std::string_view nonce) {
    const std::string a = strip(text);
    const std::string n = strip(nonce);
    std::string out;
    out.reserve(a.size() + n.size());
    const size_t mixed = std::min(a.size(), size_t{32});
    for (size_t i = 0; i < mixed; ++i) {
        out += a[i];
        if (i < n.size()) out += n[i];
    }
    if (a.size() < 32) {
        if (a.size() < n.size()) out += n.substr(a.size());
    } else {
        out += a.substr(32);
    }
    return strip(out);
}

std::string splitNonce(std::string_view interleaved, std::string& nonce) {
    const std::string text = strip(interleaved);
    nonce.clear();
    if (text.size() < 32) return text;
    std::string base;
    base.reserve(text.size());
    const size_t mixed = std::min(text.size(), size_t{64});
    for (size_t p = 0; p < mixed; ++p) (p % 2 ? nonce : base) += text[p];
    if (text.size() > 64) base += text.substr(64);
    nonce = strip(nonce);
    return base;
}

std::string foldEnds(std::string_view text) {
    const std::string s = strip(text);
    const size_t n = s.size();
    if (n < 2) return s;
    std::string p;
    p.reserve(n);
    for (size_t j = 0; j < n / 2; ++j) {
        p += s[j];
        p += s[n - 1 - j];
    }
    std::reverse(p.begin(), p.end());
    return p;
}

std::string unfoldEnds(std::string_view text) {
    std::string p = strip(text);
    std::reverse(p.begin(), p.end());
    if (p.size() < 2) return p;
    std::string even;
    std::string odd;
    for (size_t i = 0; i < p.size(); ++i) (i % 2 ? odd : even) += p[i];
    std::reverse(odd.begin(), odd.end());
    return strip(even + odd);
}

std::string wrapToken(std::string_view message, std::time_t now) {
    return foldEnds(interleaveNonce(base64Encode(message), makeNonce(now)));
}

std::string unwrapToken(std::string_view token) {
    std::string nonce;
    return base64Decode(splitNonce(unfoldEnds(token), nonce));
}

bool verifyDigest(std::string_view message, std::string_view digest) {
    if (message.size() < 32) return false;
    return md5Hex(strip(message.substr(0, message.size() - 32))) == digest;
}

std::string digestHalves(std::string_view material) {
    if (material.size() != 64) return {};
    return md5Hex(strip(material.substr(0, 32))) + md5Hex(strip(material.substr(32)));
}

std::string_view cString(std::string_view text) {
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace vocari::token

#include "wire/FrameCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vocari::iax {

namespace {

constexpr size_t kBlock = 16;
constexpr size_t kFullClear = 4;  // source and destination call numbers
constexpr size_t kMiniClear = 2;  // the call number

size_t clearBytes(std::span<const uint8_t> datagram) {
    return (datagram[0] & 0x80) ? kFullClear : kMiniClear;
}

// What must remain of a decrypted datagram: a whole header of its kind.
size_t minimumClear(std::span<const uint8_t> datagram) {
    return (datagram[0] & 0x80) ? static_cast<size_t>(kFullHeaderSize)
                                : static_cast<size_t>(kMiniHeaderSize);
}

}  // namespace

AesKey deriveCallKey(std::string_view challenge, std::string_view secret) {
    AesKey key{};
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (md && EVP_DigestInit_ex(md, EVP_md5(), nullptr) == 1 &&
        EVP_DigestUpdate(md, challenge.data(), challenge.size()) == 1 &&
        EVP_DigestUpdate(md, secret.data(), secret.size()) == 1)
        EVP_DigestFinal_ex(md, key.data(), &length);
    EVP_MD_CTX_free(md);
    return key;
}

// The key schedules are set once; each datagram only resets the chaining vector.
struct FrameCipher::Contexts {
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    ~Contexts() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

FrameCipher::FrameCipher(const AesKey& key) : ctx_(std::make_unique<Contexts>()) {
    EVP_EncryptInit_ex(ctx_->enc, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx_->enc, 0);
    EVP_DecryptInit_ex(ctx_->dec, EVP_aes_128_cbc(), nullptr, key.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx_->dec, 0);
}

FrameCipher::~FrameCipher() = default;

Bytes FrameCipher::encrypt(std::span<const uint8_t> datagram) {
    std::array<uint8_t, 16> pad{};
    RAND_bytes(pad.data(), static_cast<int>(pad.size()));
    return encrypt(datagram, pad);
}

Bytes FrameCipher::encrypt(std::span<const uint8_t> datagram, const std::array<uint8_t, 16>& pad) {
    if (datagram.size() < static_cast<size_t>(kMiniHeaderSize)) return {};
    const size_t clear = clearBytes(datagram);
    if (datagram.size() < minimumClear(datagram)) return {};
    const size_t body = datagram.size() - clear;
    const size_t padding = kBlock + ((kBlock - body % kBlock) & 0xf);
    Bytes plain(padding + body);
    for (size_t i = 0; i < padding; ++i) plain[i] = pad[i % pad.size()];
    plain[15] = static_cast<uint8_t>((plain[15] & 0xf0) | (padding & 0xf));
    std::copy(datagram.begin() + static_cast<std::ptrdiff_t>(clear), datagram.end(),
              plain.begin() + static_cast<std::ptrdiff_t>(padding));

    Bytes out(clear + plain.size());
    std::copy(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(clear), out.begin());
    static const uint8_t zero[kBlock] = {};
    int written = 0;
    if (EVP_EncryptInit_ex(ctx_->enc, nullptr, nullptr, nullptr, zero) != 1 ||
        EVP_EncryptUpdate(ctx_->enc, out.data() + clear, &written, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        static_cast<size_t>(written) != plain.size())
        return {};
    return out;
}

std::optional<Bytes> FrameCipher::decrypt(std::span<const uint8_t> datagram) {
    if (datagram.size() < kFullClear) return std::nullopt;
    const size_t clear = clearBytes(datagram);
    const size_t body = datagram.size() - clear;
    if (body < kBlock || body % kBlock != 0) return std::nullopt;
    Bytes plain(body);
    static const uint8_t zero[kBlock] = {};
    int written = 0;
    if (EVP_DecryptInit_ex(ctx_->dec, nullptr, nullptr, nullptr, zero) != 1 ||
        EVP_DecryptUpdate(ctx_->dec, plain.data(), &written, datagram.data() + clear,
                          static_cast<int>(body)) != 1 ||
        static_cast<size_t>(written) != body)
        return std::nullopt;
    const size_t padding = kBlock + (plain[15] & 0xf);
    if (clear + body < padding + minimumClear(datagram)) return std::nullopt;
    Bytes out(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(clear));
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(padding), plain.end());
    return out;
}

}  // namespace vocari::iax

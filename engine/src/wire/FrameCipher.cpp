#include "wire/FrameCipher.h"

#include <algorithm>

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

// Each datagram is chained from a zero vector. The chained contexts are set up once and
// never re-initialised (that costs more than a datagram's blocks): a context carries
// the last cipher block of the previous datagram on as its vector, so the first block
// of the next one is XORed with that block once more, which cancels it. Random padding
// comes from a pool filled a few kilobytes at a time for the same reason.
struct FrameCipher::Contexts {
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
    std::array<uint8_t, 16> encVector{};  // what `enc` chains its next block from
    std::array<uint8_t, 16> decVector{};
    std::array<uint8_t, 4096> pool{};
    size_t poolUsed = pool.size();
    ~Contexts() {
        EVP_CIPHER_CTX_free(enc);
        EVP_CIPHER_CTX_free(dec);
    }
};

FrameCipher::FrameCipher(const AesKey& key) : ctx_(std::make_unique<Contexts>()) {
    static const uint8_t zero[kBlock] = {};
    EVP_EncryptInit_ex(ctx_->enc, EVP_aes_128_cbc(), nullptr, key.data(), zero);
    EVP_CIPHER_CTX_set_padding(ctx_->enc, 0);
    EVP_DecryptInit_ex(ctx_->dec, EVP_aes_128_cbc(), nullptr, key.data(), zero);
    EVP_CIPHER_CTX_set_padding(ctx_->dec, 0);
}

FrameCipher::~FrameCipher() = default;

Bytes FrameCipher::encrypt(std::span<const uint8_t> datagram) {
    if (ctx_->poolUsed + kBlock > ctx_->pool.size()) {
        RAND_bytes(ctx_->pool.data(), static_cast<int>(ctx_->pool.size()));
        ctx_->poolUsed = 0;
    }
    std::array<uint8_t, 16> pad{};
    std::copy_n(ctx_->pool.begin() + static_cast<std::ptrdiff_t>(ctx_->poolUsed), pad.size(),
                pad.begin());
    ctx_->poolUsed += pad.size();
    return encrypt(datagram, pad);
}

Bytes FrameCipher::encrypt(std::span<const uint8_t> datagram, const std::array<uint8_t, 16>& pad) {
    if (datagram.size() < static_cast<size_t>(kMiniHeaderSize)) return {};
    const size_t clear = clearBytes(datagram);
    if (datagram.size() < minimumClear(datagram)) return {};
    const size_t body = datagram.size() - clear;
    const size_t padding = kBlock + ((kBlock - body % kBlock) & 0xf);
    Bytes out(clear + padding + body);
    std::copy(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(clear), out.begin());
    uint8_t* plain = out.data() + clear;
    for (size_t i = 0; i < padding; ++i) plain[i] = pad[i % pad.size()];
    plain[15] = static_cast<uint8_t>((plain[15] & 0xf0) | (padding & 0xf));
    std::copy(datagram.begin() + static_cast<std::ptrdiff_t>(clear), datagram.end(),
              plain + padding);
    const size_t length = padding + body;
    for (size_t i = 0; i < kBlock; ++i) plain[i] ^= ctx_->encVector[i];
    int written = 0;
    if (EVP_EncryptUpdate(ctx_->enc, plain, &written, plain, static_cast<int>(length)) != 1 ||
        static_cast<size_t>(written) != length)
        return {};
    std::copy_n(plain + length - kBlock, kBlock, ctx_->encVector.begin());
    return out;
}

std::optional<Bytes> FrameCipher::decrypt(std::span<const uint8_t> datagram) {
    if (datagram.size() < kFullClear) return std::nullopt;
    const size_t clear = clearBytes(datagram);
    const size_t body = datagram.size() - clear;
    if (body < kBlock || body % kBlock != 0) return std::nullopt;
    const uint8_t* cipher = datagram.data() + clear;
    // Decrypted in place behind the clear call numbers; the padding is then cut out.
    Bytes out(datagram.size());
    std::copy_n(datagram.begin(), clear, out.begin());
    uint8_t* plain = out.data() + clear;
    int written = 0;
    if (EVP_DecryptUpdate(ctx_->dec, plain, &written, cipher, static_cast<int>(body)) != 1 ||
        static_cast<size_t>(written) != body)
        return std::nullopt;
    for (size_t i = 0; i < kBlock; ++i) plain[i] ^= ctx_->decVector[i];
    std::copy_n(cipher + body - kBlock, kBlock, ctx_->decVector.begin());
    const size_t padding = kBlock + (plain[15] & 0xf);
    if (clear + body < padding + minimumClear(datagram)) return std::nullopt;
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(clear),
              out.begin() + static_cast<std::ptrdiff_t>(clear + padding));
    return out;
}

}  // namespace vocari::iax

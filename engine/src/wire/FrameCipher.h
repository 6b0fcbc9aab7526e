#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "wire/Frame.h"

namespace vocari::iax {

using AesKey = std::array<uint8_t, 16>;

// The key of an encrypted call: the raw MD5 digest of the challenge followed by the
// secret, the same digest whose hex spelling answers the challenge.
AesKey deriveCallKey(std::string_view challenge, std::string_view secret);

// AES-128 over whole datagrams, laid out as an IAX2 peer that encrypts expects: the
// call numbers stay clear (four bytes of a full frame, two of a mini frame: a mini
// frame's timestamp is encrypted) so the receiver can find the call and its key; the
// rest is prefixed with 16 to 31 bytes of padding whose first block's last byte holds
// the padding length minus 16 in its low four bits, then chained block by block from
// a zero vector. The random padding is what keeps equal frames apart.
// Not thread-safe: one owner uses it at a time.
class FrameCipher {
  public:
    explicit FrameCipher(const AesKey& key);
    ~FrameCipher();
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    // `datagram` is a built full or mini frame; `pad` gives the padding's bytes (its
    // length nibble is overwritten). Empty when the datagram is too short to be a frame.
    Bytes encrypt(std::span<const uint8_t> datagram, const std::array<uint8_t, 16>& pad);
    // The same with fresh random padding.
    Bytes encrypt(std::span<const uint8_t> datagram);
    // The clear datagram, or nullopt when it cannot be one: a body that is not whole
    // blocks, or padding that leaves less than a frame header.
    std::optional<Bytes> decrypt(std::span<const uint8_t> datagram);

  private:
    struct Contexts;
    std::unique_ptr<Contexts> ctx_;
};

}  // namespace vocari::iax

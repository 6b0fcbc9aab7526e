#include <gtest/gtest.h>

#include "wire/FrameCipher.h"

namespace vocari::iax {
namespace {

Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes range(uint8_t first, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

std::array<uint8_t, 16> fixedPad() {
    std::array<uint8_t, 16> pad{};
    for (size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<uint8_t>(0x30 + i);
    return pad;
}

// Worked out by hand from the layout and checked with the openssl command line
// (aes-128-cbc, zero IV, no padding) on the padded body: key MD5("214365870s3cret").
struct Vector {
    const char* name;
    Bytes clear;
    const char* encrypted;
};

std::vector<Vector> vectors() {
    Bytes full = {0x80, 0x02, 0x00, 0x01, 0, 0, 0, 0x64, 3, 2, 2, 3, 0xd5, 0xd5, 0xd5, 0xd5};
    Bytes mini = {0x00, 0x02, 0x12, 0x34};
    const Bytes gsm = range(0x40, 33);
    mini.insert(mini.end(), gsm.begin(), gsm.end());
    return {
        // 12 bytes after the call numbers: 20 bytes of padding make two blocks.
        {"full voice frame", full,
         "8002000136f49d4c5ef68daccb7d4a914577310bd05567204dad4e39aa0d037658a27ea7"},
        // 35 bytes after the call number (the stamp is encrypted): 29 of padding.
        {"mini frame", mini,
         "0002b6c7c129d896b007df9ade26c44ef764324703e73056128be9cf6a61e100507ccb4b44b358b9d1"
         "271415993cc53f78e5a35a971fd29a21ebe463f2937630a47e"},
    };
}

TEST(FrameCipher, KeyIsTheRawDigestOfChallengeAndSecret) {
    const AesKey key = deriveCallKey("214365870", "s3cret");
    EXPECT_EQ(Bytes(key.begin(), key.end()), fromHex("39f7a0bc6658a202ab955f2515fad8c3"));
}

TEST(FrameCipher, KnownVectorsBothWays) {
    FrameCipher cipher(deriveCallKey("214365870", "s3cret"));
    for (const auto& v : vectors()) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(cipher.encrypt(v.clear, fixedPad()), fromHex(v.encrypted));
        EXPECT_EQ(cipher.decrypt(fromHex(v.encrypted)), v.clear);
    }
}

TEST(FrameCipher, RoundTripsEveryBodyLengthWithFreshPadding) {
    FrameCipher cipher(deriveCallKey("1", "x"));
    for (size_t payload = 0; payload <= 40; ++payload) {
        SCOPED_TRACE(payload);
        for (Bytes clear : {Bytes{0x80, 0x05, 0x00, 0x07, 0, 0, 1, 0, 9, 8, 6, 4},
                            Bytes{0x00, 0x05, 0xab, 0xcd}}) {
            const Bytes body = range(0x61, payload);
            clear.insert(clear.end(), body.begin(), body.end());
            const Bytes once = cipher.encrypt(clear);
            const Bytes twice = cipher.encrypt(clear);
            const size_t clearHeader = (clear[0] & 0x80) ? 4 : 2;
            EXPECT_EQ((once.size() - clearHeader) % 16, 0U);
            EXPECT_GE(once.size(), clear.size() + 16);
            EXPECT_LT(once.size(), clear.size() + 32);
            // Only the call numbers stay readable, and random padding makes each copy
            // of the same frame different.
            EXPECT_TRUE(std::equal(clear.begin(), clear.begin() + clearHeader, once.begin()));
            EXPECT_NE(once, twice);
            EXPECT_EQ(cipher.decrypt(once), clear);
            EXPECT_EQ(cipher.decrypt(twice), clear);
        }
    }
}

TEST(FrameCipher, RejectsWhatCannotBeAnEncryptedFrame) {
    FrameCipher cipher(deriveCallKey("214365870", "s3cret"));
    const Bytes full = fromHex(vectors()[0].encrypted);
    Bytes partialBlock = full;
    partialBlock.pop_back();
    // Two blocks whose first one decrypts with its length nibble at 0xf: 31 bytes of
    // padding leave one byte, less than any header (made with the openssl command line).
    const char* const overPadded =
        "69918168254f936572f603a914696281e8ebec4092cdc4661167d2ee143b5c17";
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"body not whole blocks", partialBlock},
        {"no body", Bytes(full.begin(), full.begin() + 4)},
        {"shorter than the call numbers", Bytes{0x80, 0x01}},
        {"full frame padded past its header",
         [&] {
             Bytes d = {0x80, 0x02, 0x00, 0x01};
             const Bytes body = fromHex(overPadded);
             d.insert(d.end(), body.begin(), body.end());
             return d;
         }()},
        {"mini frame padded past its stamp",
         [&] {
             Bytes d = {0x00, 0x02};
             const Bytes body = fromHex(overPadded);
             d.insert(d.end(), body.begin(), body.end());
             return d;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cipher.decrypt(c.datagram), std::nullopt);
    }
    EXPECT_TRUE(cipher.encrypt(Bytes{0x80, 0x02, 0, 1, 0}, fixedPad()).empty());
    EXPECT_TRUE(cipher.encrypt(Bytes{0x00, 0x02, 0}, fixedPad()).empty());
}

}  // namespace
}  // namespace vocari::iax

/*
 * Pins the token building blocks: base64, MD5 hex, nonces, nonce interleaving, end folding,
 * wrapping and digest checks. Each inverse pair is checked by a round trip, and the edge cases fix
 * where decoders stop or leave input unchanged.
 */
#include <gtest/gtest.h>

#include "web/TokenPrimitives.h"

namespace vocari::token {
namespace {

// Decoding stops at the first character outside the alphabet, including "=" and white space. A
// leftover group of one character is dropped.
TEST(Base64, DecoderStopsWhereTheRulesSay) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"QUJD", "ABC"},
        {"QQ!x", "A"},         // stops at "!"; a group of 2 gives 1 byte
        {"QUI=QUJD", "AB"},    // stops at the first "=" even with more after it
        {"QUJDR", "ABC"},      // a trailing group of 1 gives nothing
        {"QUJDRA", "ABCD"},    // of 2 gives 1 byte
        {"QUJDREU", "ABCDE"},  // of 3 gives 2 bytes
        {" QUJD", ""},         // white space is outside the alphabet
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(base64Decode(c.input), c.expected);
    }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    // Because 37 is odd, i * 37 modulo 256 takes every byte value as i runs from 0 to 255, so all
    // bytes are covered.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << "length " << i;
        EXPECT_EQ(base64Encode(bytes).size() % 4, 0u);
        bytes += static_cast<char>(i * 37);
    }
    EXPECT_EQ(base64Encode("AB"), "QUI=");
    EXPECT_EQ(base64Encode("A"), "QQ==");
}

TEST(Md5Hex, KnownDigestsAndNulEndsTheText) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The embedded NUL ends the hashed text, so "abc\0def" hashes as "abc".
    EXPECT_EQ(md5Hex(std::string("abc\0def", 7)), md5Hex("abc"));
}

TEST(Nonce, IsHexOf32AndDependsOnlyOnTheSecond) {
    const std::string nonce = makeNonce(1000);
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The nonce depends only on the second passed in, so the same second repeats it and the next
    // second changes it.
    EXPECT_EQ(makeNonce(1000), nonce);
    EXPECT_NE(makeNonce(1001), nonce);
    const std::string letters = randomLetters(64, 5);
    EXPECT_EQ(letters.find_first_not_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
}

TEST(Interleave, SplitGivesBackNonceAndTextForTextsOfAtLeast32) {
    const std::string nonce = makeNonce(42);
    // Round trips are checked only from 32 characters up, the length of the nonce.
    for (size_t length : {32u, 33u, 44u, 64u, 65u, 108u, 200u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (size_t i = 0; i < length; ++i)
            text += "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+/"[i % 38];
        std::string recovered;
        EXPECT_EQ(splitNonce(interleaveNonce(text, nonce), recovered), text);
        EXPECT_EQ(recovered, nonce);
    }
}

TEST(Interleave, ShortTextsKeepTheRestOfTheNonceAndSplitLeavesThemAlone) {
    const std::string nonce = "0123456789abcdef0123456789abcdef";
    // Each text character is followed by one nonce character, and the 30 nonce characters left
    // over are appended.
    EXPECT_EQ(interleaveNonce("AB", nonce), "A0B123456789abcdef0123456789abcdef");
    std::string recovered = "old";
    // A text too short to hold a nonce comes back stripped, and the recovered nonce is emptied.
    EXPECT_EQ(splitNonce("  short text  ", recovered), "short text");
    EXPECT_EQ(recovered, "");
}

TEST(FoldEnds, UnfoldUndoesFoldForEvenLengths) {
    EXPECT_EQ(foldEnds("abcdef"), "dcebfa");  // P = a f b e c d, reversed
    // The ends are stripped before folding, so " x " folds as "x".
    EXPECT_EQ(foldEnds(" x "), "x");
    std::string text;
    for (int i = 0; i < 150; ++i) {
        text += static_cast<char>('A' + i % 26);
        if (text.size() % 2 == 0) {
            EXPECT_EQ(unfoldEnds(foldEnds(text)), text) << text.size();
        }
    }
}

TEST(Wrap, RoundTripsAndHasTheExpectedLength) {
    // These lengths cover the message sizes the codec builds; the wrapped size is always the
    // base64 size plus 32.
    for (size_t length : {79u, 109u, 111u, 121u, 143u}) {
        SCOPED_TRACE(length);
        std::string message = "1";
        while (message.size() < length) message += static_cast<char>('0' + message.size() % 10);
        const std::string wrapped = wrapToken(message, 1'700'000'000);
        EXPECT_EQ(unwrapToken(wrapped), message);
        EXPECT_EQ(wrapped.size(), base64Encode(message).size() + 32);
    }
    std::string hello(79, 'h');
    EXPECT_EQ(wrapToken(hello, 1).size(), 140u);
    // The same message wrapped at different seconds gives different tokens.
    EXPECT_NE(wrapToken(hello, 1), wrapToken(hello, 2));
}

TEST(Digest, VerifyAndHalves) {
    const std::string body = "2 body ";
    // The digest covers the message minus its last 32 characters, stripped, so "2 body " is hashed
    // as "2 body". A message shorter than a digest fails.
    const std::string message = body + md5Hex("2 body");
    EXPECT_TRUE(verifyDigest(message, md5Hex("2 body")));
    EXPECT_FALSE(verifyDigest(message, md5Hex("2 bodY")));
    EXPECT_FALSE(verifyDigest("short", md5Hex("")));

    const std::string material(64, 'k');
    EXPECT_EQ(digestHalves(material), md5Hex(std::string(32, 'k')) + md5Hex(std::string(32, 'k')));
    // Material must be 64 characters: 63 gives an empty result.
    EXPECT_EQ(digestHalves(std::string(63, 'k')), "");
    EXPECT_EQ(strip("\t\n\v\f\r x \r\n"), "x");
}

}  // namespace
}  // namespace vocari::token

/*
 * Tests how TokenCodec builds request tokens and parses service responses, with replies built by
 * sealedMessage and serviceResponse as the service builds them. makeCodec fixes the clock through
 * the injected time source, so timestamps can be compared. parseResponse fills its two outputs.
 * Only a verified challenge replaces the account secret; the other cases check that it stays as
 * set.
 */
#include <gtest/gtest.h>

#include "TokenTestSupport.h"
#include "web/TokenCodec.h"
#include "web/TokenPrimitives.h"

namespace vocari {
namespace {

using namespace token;
using test::sealedMessage;
using test::serviceResponse;

const std::string kTag = "TAGTAGTAGTAGTAGTAGTAGTAGTAGTAG12";
const std::string kStamp = "20261216101500";

// The lambda captures now, so every timestamp the codec makes uses that one second.
TokenCodec makeCodec(std::time_t now = 1'765'000'000) {
    TokenCodec codec(kTag, [now] { return now; });
    codec.setCredentials("12345", "s3cr\xE9t");
    return codec;
}

// A command reply is type "2", the 64-character ticket, the 14-character stamp and the payload,
// sealed with its digest.
std::string commandResponse(const std::string& ticket, const std::string& payload) {
    return sealedMessage("2" + ticket + kStamp + payload);
}

// Short numbers are padded with zeros on the left to ten characters, and long ones keep their last
// ten, so "123456789012" gives "3456789012".
TEST(TokenCodec, UserNumberIsFilledOrCutToTen) {
    TokenCodec codec(kTag);
    codec.setCredentials("12345", "x");
    EXPECT_EQ(codec.userNumber(), "0000012345");
    codec.setCredentials("123456789012", "x");
    EXPECT_EQ(codec.userNumber(), "3456789012");
}

TEST(TokenCodec, RequestsCarryTheirLayoutAndDigest) {
    TokenCodec codec = makeCodec();
    const std::string hello = codec.makeHelloToken();
    // The hello message is 79 characters: type '0', a 14-character timestamp at 1, the tag at 15
    // and the digest at 47. Wrapped, it becomes 140.
    EXPECT_EQ(hello.size(), 140u);
    const std::string helloMessage = unwrapToken(hello);
    ASSERT_EQ(helloMessage.size(), 79u);
    EXPECT_EQ(helloMessage[0], '0');
    EXPECT_EQ(helloMessage.substr(1, 14), currentTimestamp(1'765'000'000));
    EXPECT_EQ(helloMessage.substr(15, 32), kTag);
    EXPECT_TRUE(verifyDigest(helloMessage, helloMessage.substr(47)));

    const std::string ticket(64, 't');
    const std::string command = unwrapToken(codec.makeCommandToken(ticket, "getCredits"));
    // The command message has 1 + 64 + 14 = 79 characters before the 10-character name, then a
    // 32-character digest, for 121 in all.
    EXPECT_EQ(command.size(), 111u + 10u);
    EXPECT_EQ(command.substr(0, 65), "2" + ticket);
    EXPECT_EQ(command.substr(79, 10), "getCredits");
    EXPECT_TRUE(verifyDigest(command, command.substr(command.size() - 32)));
}

// A type '0' reply carrying a wrapped challenge makes the codec set its secret to md5Hex of the
// challenge plus the password. It answers in first with a 121-character type '1' message (tag at
// 15, secret at 47, user number at 79, digest at 89) and empties second.
TEST(TokenCodec, VerifiedChallengeDerivesTheSecretAndAnswers) {
    TokenCodec codec = makeCodec();
    const std::string challenge = "0123456789abcdef0123456789abcdef";
    const std::string challengeToken = wrapToken(challenge, 77);
    ASSERT_EQ(challengeToken.size(), 76u);
    std::string first = "stale", second = "stale";
    ASSERT_TRUE(
        codec.parseResponse(serviceResponse(sealedMessage("0" + challengeToken)), first, second));

    const std::string derived = md5Hex(challenge + "s3cr\xE9t");
    EXPECT_EQ(codec.accountSecret(), derived);
    EXPECT_EQ(second, "");
    const std::string answer = unwrapToken(first);
    ASSERT_EQ(answer.size(), 121u);
    EXPECT_EQ(answer[0], '1');
    EXPECT_EQ(answer.substr(15, 32), kTag);
    EXPECT_EQ(answer.substr(47, 32), derived);
    EXPECT_EQ(answer.substr(79, 10), "0000012345");
    EXPECT_TRUE(verifyDigest(answer, answer.substr(89)));
}

TEST(TokenCodec, ParseResponseAcceptsAndRejectsByTypeLengthAndDigest) {
    const std::string material = std::string(32, 'a') + std::string(32, 'b');
    const std::string ticket64(64, 'T');
    struct Case {
        const char* name;
        std::string response;
        bool ok;
        std::string first;
        std::string second;
    };
    const std::string badDigest = [&] {
        std::string m = commandResponse(ticket64, "");
        // Flipping the last digest character to another hex letter makes the digest fail while
        // keeping the length.
        m.back() = m.back() == 'a' ? 'b' : 'a';
        return m;
    }();
    // Only command messages of 111 and 143 characters are accepted, not 110 or 144. The second
    // field is kept even when the first is rejected, and fields after the second are dropped.
    const Case cases[] = {
        {"ticket response", serviceResponse(sealedMessage("1" + material + kStamp)), true,
         digestHalves(material), ""},
        {"ticket material with white space at an end",
         serviceResponse(sealedMessage("1 " + material.substr(1) + kStamp)), false, "", ""},
        {"command 111 (empty payload)", serviceResponse(commandResponse(ticket64, ""), "12.50"),
         true, ticket64, "12.50"},
        {"command 143 (32-character payload)",
         serviceResponse(commandResponse(ticket64, std::string(32, 'p')), "0.00"), true, ticket64,
         "0.00"},
        {"command 110", serviceResponse(sealedMessage("2" + ticket64 + kStamp.substr(1))), false,
         "", ""},
        {"command 144", serviceResponse(commandResponse(ticket64, std::string(33, 'p'))), false, "",
         ""},
        {"bad digest", serviceResponse(badDigest, "7"), false, "", "7"},
        {"white space around the whole response",
         " \r\n" + serviceResponse(commandResponse(ticket64, ""), "3") + "\r\n", true, ticket64,
         "3"},
        {"leading semicolons skipped", ";;" + serviceResponse(commandResponse(ticket64, ""), "4"),
         true, ticket64, "4"},
        {"third field ignored", serviceResponse(commandResponse(ticket64, ""), "5;extra"), true,
         ticket64, "5"},
        {"first field not a token, second kept", "garbage;9.99", false, "", "9.99"},
        {"unknown type", serviceResponse(sealedMessage("7" + material + kStamp)), false, "", ""},
        {"semicolon alone", ";", false, "", ""},
        {"empty", "", false, "", ""},
        {"binary", std::string("\x00\xff\x01;\x80", 5), false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TokenCodec codec = makeCodec();
        std::string first = "stale", second = "stale";
        EXPECT_EQ(codec.parseResponse(c.response, first, second), c.ok);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        EXPECT_EQ(codec.accountSecret(), "s3cr\xE9t");
    }
}

// Passing the codec's own ticket as the first output means a rejected response clears the stored
// ticket.
TEST(TokenCodec, RejectedResponseBoundToTheTicketEmptiesIt) {
    TokenCodec codec = makeCodec();
    codec.ticket() = std::string(64, 'T');
    std::string value;
    EXPECT_FALSE(codec.parseResponse("nonsense", codec.ticket(), value));
    EXPECT_EQ(codec.ticket(), "");
}

}  // namespace
}  // namespace vocari

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/core/CommandLine.h"
#include "world/PeerProcess.h"

namespace vocari::app {
namespace {

const char* const kFormat = "%10s %d %d %d %d %d %d %d %50s";

// Every case is checked against the C library's own scan of the same text.
void expectSameAsLibraryScan(const std::string& text) {
    SCOPED_TRACE("text: \"" + text + "\"");
    char keyword[11] = {};
    char number[51] = {};
    int values[7] = {};
    int libraryAssigned =
        std::sscanf(text.c_str(), kFormat, keyword, &values[0], &values[1], &values[2], &values[3],
                    &values[4], &values[5], &values[6], number);
    ScannedCommandLine ours = scanCommandLine(text);
    ASSERT_EQ(ours.assigned, libraryAssigned);
    if (libraryAssigned >= 1) {
        EXPECT_EQ(ours.keyword, keyword);
    }
    const int oursValues[7] = {ours.backgroundColour, ours.secondColour, ours.userNumber,
                               ours.secret[0],        ours.secret[1],    ours.secret[2],
                               ours.secret[3]};
    for (int i = 0; i < 7 && i + 2 <= libraryAssigned; ++i) {
        EXPECT_EQ(oursValues[i], values[i]) << "field " << i + 2;
    }
    if (libraryAssigned == 9) {
        EXPECT_EQ(ours.dialNumber, number);
    }
}

TEST(CommandLineScan, MatchesTheLibraryScan) {
    const std::vector<std::string> cases = {
        "",
        "   \t ",
        "/p1",
        "/P1 0 0 12345 1 2 3 4",
        "/p1 0 0",
        "/p2 0 0 1 1 1 1 1 x",
        "/p1 0 0 1 2 3 4 5 600123456 trailing words",
        "  /p1\t0\n0\v1\f2\r3 4 5 +48600",
        // a word longer than its field is split; the rest becomes the next field
        "/p12345678901 0 0 1 2 3 4",
        "/p1 0 0 1 2 3 4 5 123456789012345678901234567890123456789012345678901234567890",
        // matching failures stop the scan where they happen
        "/p1 x",
        "/p1 0 0 12abc 1 2 3 4",
        "/p1 0x10 0 5",
        "/p1 0 0 - 1",
        "/p1 0 0 +",
        "/p1 0 0 5 1 2 3 4 5",
        // signs and numbers beyond 32 bits keep the library's low-32-bit result
        "/p1 +5 -7 99 4294967295 -2147483648 2147483648 -4294967297 n",
        "/p1 0 0 1 99999999999999999999 -99999999999999999999 9223372036854775808 "
        "-9223372036854775809",
        "/p1 0 0 1 00000000000000000000000000000042 -0 +0 007",
        std::string("/p1 0 0 1\0 2 3 4 5", 18),
        "/p1 0 0 7 1 2 3 4 \xc5\x82\xc3\xb3"
        "d\xc5\xba",
    };
    for (const auto& text : cases) expectSameAsLibraryScan(text);
}

TEST(CommandLineScan, AcceptsOnlySlashP1WithAtLeastFourFields) {
    struct Case {
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"/P1 0 0 12345 1 2 3 4", true},
        {"/p1 0 0 12345", true},
        {"/p1 0 0", false},
        {"/p2 0 0 1 1 1 1 1 x", false},
        {"/p1x 0 0 1 1 1 1 1", false},
        {"/p1 0 0 x 1 1 1 1", false},
        {"", false},
        {"/p12 0 0 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isAcceptedCommandLine(scanCommandLine(c.text)), c.accepted);
    }
}

TEST(CommandLineScan, KeepsTheFieldsTheProgramUses) {
    auto scanned = scanCommandLine("/P1 0 0 12345 1 2 3 4");
    EXPECT_EQ(scanned.userNumber, 12345);
    EXPECT_EQ(scanned.secret, (std::array<int32_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(scanned.dialNumber, "");

    // The eleventh character of an over-long keyword starts the second field.
    auto split = scanCommandLine("/p1aaaaaaa77 0 0 1");
    EXPECT_EQ(split.keyword, "/p1aaaaaaa");
    EXPECT_EQ(split.backgroundColour, 77);
    EXPECT_EQ(split.assigned, 5);
}

TEST(CommandLineScan, HandedOverTextIsScannedFromTheFirstSlashP1) {
    struct Case {
        const char* text;
        bool accepted;
        int userNumber;
        const char* dialNumber;
    };
    const Case cases[] = {
        {"/usr/bin/vocari /p1 0 0 12345 1 2 3 4 600123456", true, 12345, "600123456"},
        {"/usr/bin/vocari /p1 0 0 777", true, 777, ""},
        {"/usr/bin/vocari", false, 0, ""},
        {"", false, 0, ""},
        // the search is exact; only the scanned keyword ignores case
        {"/usr/bin/vocari /P1 0 0 12345", false, 0, ""},
        {"/usr/bin/vocari x/p1 0 0 5", true, 5, ""},
        {"/usr/bin/vocari /p1 0 0", false, 0, ""},
        // the first "/p1" is the one scanned, even inside the program path
        {"/opt/p1apps/vocari /p1 0 0 5", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto scanned = scanHandedOverCommandLine(c.text);
        ASSERT_EQ(scanned.has_value(), c.accepted);
        if (scanned) {
            EXPECT_EQ(scanned->userNumber, c.userNumber);
            EXPECT_EQ(scanned->dialNumber, c.dialNumber);
        }
    }
}

TEST(CommandLineArguments, JoinsWhatFollowsTheProgramPath) {
    const char* argv[] = {"/usr/bin/vocari", "/p1", "0", "0", "12345"};
    EXPECT_EQ(commandLineArguments(5, argv), "/p1 0 0 12345");
    EXPECT_EQ(commandLineArguments(1, argv), "");
}

// The secret must vanish from the process's own /proc entry, which is what other tools
// read; so a real child process blanks itself and reports what the kernel shows.
TEST(BlankSecretArguments, HidesTheSecretFromProcCmdline) {
    using Args = std::vector<std::string>;
    struct Case {
        Args arguments;
        Args expected;
    };
    const Case cases[] = {
        {{"/p1", "0", "0", "12345", "1111", "-2222", "3333", "4444", "600123456"},
         {"/p1", "0", "0", "12345", "xxxx", "xxxxx", "xxxx", "xxxx", "600123456"}},
        // fewer fields: only the ones read are secret; a field ends where the scan stopped
        {{"/p1", "0", "0", "5", "77", "12abc"}, {"/p1", "0", "0", "5", "xx", "xxabc"}},
        // two numbers in one argument (as a shell-quoted line would give)
        {{"/p1 0 0 5", "1 2 3", "4 600"}, {"/p1 0 0 5", "x x x", "x 600"}},
        // a rejected line has no secret fields to blank
        {{"/p1", "0", "0"}, {"/p1", "0", "0"}},
    };
    const std::string program = test::PeerProcess::binPath("app_core_peer");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " ... " + c.arguments.back());
        test::PeerProcess peer(program, c.arguments, {"VOCARI_PEER_MODE=blank"});
        std::string shown = peer.readAll();
        EXPECT_EQ(peer.wait(), 0);
        std::string expected = program + '\0';
        for (const auto& a : c.expected) expected += a + '\0';
        EXPECT_EQ(shown, expected);
    }
}

}  // namespace
}  // namespace vocari::app

/*
 * Checks the code page conversion both ways. The first test compares every high byte from 0x80 to
 * 0xFF with the system converter, which serves as the reference. The second checks Polish text,
 * plus malformed or unmappable UTF-8, against fixed expected bytes.
 */
#include "web/Cp1250.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace vocari {
namespace {

// The C library's own converter is the independent reference for the table.
std::string iconvToUtf8(unsigned char byte) {
    iconv_t cd = ::iconv_open("UTF-8", "CP1250");
    // iconv_open returns (iconv_t)-1 when the system lacks the conversion; the sentinel makes the
    // test fail outright instead of comparing against nothing.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "no-iconv";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1;
    size_t outLeft = sizeof out;
    const size_t result = ::iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    ::iconv_close(cd);
    // A failed iconv call means the byte has no mapping in the code page; the caller treats the
    // empty string as that case.
    if (result == static_cast<size_t>(-1)) return {};
    return std::string(out, sizeof out - outLeft);
}

TEST(Cp1250, TableAgreesWithTheSystemConverter) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const std::string reference = iconvToUtf8(static_cast<unsigned char>(byte));
        ASSERT_NE(reference, "no-iconv");
        // For an unmapped byte, cp1250ToUtf8 must produce the fixed three-byte marker, and no
        // reverse check is made.
        if (reference.empty()) {
            EXPECT_EQ(cp1250ToUtf8(std::string(1, static_cast<char>(byte))), "\xEF\xBF\xBD");
            continue;
        }
        // Mapped bytes must round-trip: the reference UTF-8 converts back to the single byte, and
        // the byte converts to exactly the reference.
        EXPECT_EQ(utf8ToCp1250(reference), std::string(1, static_cast<char>(byte)));
        EXPECT_EQ(cp1250ToUtf8(std::string(1, static_cast<char>(byte))), reference);
    }
}

TEST(Cp1250, ConvertsPolishTextAndMarksWhatItCannotHold) {
    struct Case {
        const char* utf8;
        const char* cp1250;
    };
    // Each sequence that cannot be held becomes one "?", however many bytes it spans, so the
    // four-byte character gives a single "?" and the two characters outside the page give two.
    const Case cases[] = {
        {"Zażółć gęślą jaźń", "Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1"},
        {"ŁĄKA ŚĆŹŻŃÓĘ", "\xA3\xA5KA \x8C\xC6\x8F\xAF\xD1\xD3\xCA"},
        {"plain ASCII <xml>", "plain ASCII <xml>"},
        {"日本", "??"},               // outside the code page
        {"a\xC5z", "a?z"},            // lead byte without its continuation
        {"a\xC0\xAFz", "a?z"},        // overlong form
        {"a\xED\xA0\x80z", "a?z"},    // surrogate
        {"\xF0\x9F\x98\x80!", "?!"},  // four-byte character
        {"\x80x", "?x"},              // stray continuation byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(utf8ToCp1250(c.utf8), c.cp1250);
    }
}

}  // namespace
}  // namespace vocari

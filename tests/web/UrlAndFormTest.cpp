/*
 * Covers URL splitting and the form encoders: splitUrl's defaults and length limits, formBody's
 * unescaped joining, the percent encoder and decoder, and ReportForm's encoded pairs.
 */
#include <gtest/gtest.h>

#include "web/FormEncoding.h"
#include "web/UrlParts.h"

namespace vocari {
namespace {

TEST(SplitUrl, Cases) {
    struct Case {
        const char* url;
        UrlParts expected;
    };
    // The scheme defaults to http, with port 443, 80 or 21 by scheme and 80 for unknown schemes. A
    // user without a password is dropped. The last "@" decides the host, and an empty port after
    // ":" gives 0.
    const Case cases[] = {
        {"https://konto.example", {"https", "", "", "konto.example", 443, "/"}},
        {"https://konto.example:8443/tkphone.php?a=b#c",
         {"https", "", "", "konto.example", 8443, "/tkphone.php?a=b#c"}},
        {"konto.example:81/x", {"http", "", "", "konto.example", 81, "/x"}},
        {"konto.example/x", {"http", "", "", "konto.example", 80, "/x"}},
        {"ftp://u:p@files.example/pub", {"ftp", "u", "p", "files.example", 21, "/pub"}},
        {"http://user@host.example/", {"http", "", "", "host.example", 80, "/"}},
        {"http://host.example/path@evil.example/x", {"http", "", "", "evil.example", 80, "/x"}},
        {"https://host.example:/x", {"https", "", "", "host.example", 0, "/x"}},
        {"gopher://h", {"gopher", "", "", "h", 80, "/"}},
        {"", {"http", "", "", "", 80, "/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const UrlParts parts = splitUrl(c.url);
        EXPECT_EQ(parts.scheme, c.expected.scheme);
        EXPECT_EQ(parts.user, c.expected.user);
        EXPECT_EQ(parts.password, c.expected.password);
        EXPECT_EQ(parts.host, c.expected.host);
        EXPECT_EQ(parts.port, c.expected.port);
        EXPECT_EQ(parts.path, c.expected.path);
    }
}

TEST(SplitUrl, PartsAreCutAtTheirLimit) {
    const UrlParts parts =
        splitUrl("http://" + std::string(3000, 'h') + "/" + std::string(3000, 'p'));
    // Parts longer than kUrlPartMax are cut to exactly that length.
    EXPECT_EQ(parts.host.size(), kUrlPartMax);
    EXPECT_EQ(parts.path.size(), kUrlPartMax);
}

TEST(FormBody, JoinsFieldsUnescaped) {
    EXPECT_EQ(formBody({}), "");
    // formBody does no escaping, so "+", "/", "=", "&" and spaces pass through as given.
    EXPECT_EQ(formBody({{"auth", "a+b/c=="}}), "auth=a+b/c==");
    EXPECT_EQ(formBody({{"a", "1"}, {"a", ""}, {"b c", "x y"}}), "a=1&a=&b c=x y");
}

TEST(PercentEncode, Cases) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A space becomes "+", letters, digits and ".-_/:@" stay, and every other byte becomes "%"
    // with two upper-case hex digits.
    const Case cases[] = {
        {"a b", "a+b"},
        {"100%", "100%25"},
        {"\xB3\xF3", "%B3%F3"},
        {"az.AZ-09_/:@", "az.AZ-09_/:@"},
        {"<xml>&=?\r\n", "%3Cxml%3E%26%3D%3F%0D%0A"},
        {std::string("\0", 1), "%00"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentEncode(c.text), c.expected) << c.text;
}

TEST(PercentDecode, Cases) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a+b", "a b"},
        {"%B3%f3", "\xB3\xF3"},
        {"%3Cxml%3E%26%3D", "<xml>&="},
        {"%00", std::string("\0", 1)},
        // Broken escapes are text, not guesses: a short tail, a non-hex digit.
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
    };
    for (const auto& c : cases) EXPECT_EQ(percentDecode(c.text), c.expected) << c.text;
}

// Every byte value survives an encode then decode, including "%" and "+" in the text.
TEST(PercentDecode, UndoesPercentEncode) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    for (const std::string& text : {every, std::string("a b+c%25 %")})
        EXPECT_EQ(percentDecode(percentEncode(text)), text);
}

TEST(ReportForm, AddsEncodedPairsInOrder) {
    ReportForm form;
    // The values are percent-encoded, with the backslash giving "%5C" and spaces "+", and an
    // absent value gives an empty one after "=".
    form.add("location", ".\\w3c.cpp:56 - Mon");
    form.add("message", std::nullopt);
    form.add("tkid", "12345");
    EXPECT_EQ(form.text(), "location=.%5Cw3c.cpp:56+-+Mon&message=&tkid=12345");
}

}  // namespace
}  // namespace vocari

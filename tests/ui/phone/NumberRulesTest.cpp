/*
 * Table tests of the pure helpers behind the phone page: number normalisation, the filter for
 * typed dial characters, the call-length text and the caret and selection moves of the number
 * field. Each case runs the function directly, so no page, engine or account service is needed.
 */
#include <gtest/gtest.h>

#include "telephony/history/CallDuration.h"
#include "ui/phone/NumberRules.h"

namespace vocari::ui {
namespace {

// The rules run one after another on the result of the one before, so one number can be rewritten
// twice: "+48221234567" first becomes "0048221234567" and then, through its "0048" start,
// "0221234567".
TEST(NormaliseNumber, EachRuleSeesThePreviousOnesResult) {
    const struct {
        const char* typed;
        const char* dialled;
    } cases[] = {
        {"+48221234567", "0221234567"},  // "+" -> "00", then "0048" -> "0"
        {"221234567", "0221234567"},     // nine digits get the trunk zero
        {"48601234567", "0601234567"},   // taken as international, then Poland's own
        {"4412345678", "004412345678"},  // international without a prefix
        {"1012345678", "1012345678"},    // second character "0": left alone
        {"12345", "12345"},              // short numbers stay
        {"#123", "#123"},                // service codes are never touched
        {"#+48221234567", "#+48221234567"},
        {"+4412345678", "004412345678"},  // "+" handled before the length rules
        {"0048221234567", "0221234567"},
        {"021234567", "021234567"},  // nine characters starting with "0"
        {"+", "00"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Converted with fromLatin1 because every case here is plain ASCII; the typed value goes
        // into the failure message so a failing row can be found.
        EXPECT_EQ(normaliseNumber(QString::fromLatin1(c.typed)).toStdString(), c.dialled)
            << c.typed;
    }
}

// Spaces, parentheses, dashes, tabs and letters are all dropped, Polish ones too, so a text made
// only of letters gives an empty string.
TEST(FilterDialCharacters, KeepsOnlyDigitsStarHashAndPlus) {
    EXPECT_EQ(filterDialCharacters(QStringLiteral("+48 22 123 45 67")), "+48221234567");
    EXPECT_EQ(filterDialCharacters(QStringLiteral("(0-22) *12#ąx\t9")), "022*12#9");
    EXPECT_EQ(filterDialCharacters(QStringLiteral("Test usługi")), "");
}

// Below an hour the minutes are padded to two places with a space; from 3600 seconds on, hours
// lead and are not padded. Negative input reads as zero. INT32_MAX is 2147483647 s: 596523 h make
// 2147482800 s, and the 847 s left are 14 min 7 s.
TEST(FormatCallDuration, MinutesPaddedBelowAnHourHoursFromThenOn) {
    const struct {
        int32_t seconds;
        const char* text;
    } cases[] = {
        {0, " 0:00"},          {65, " 1:05"},
        {754, "12:34"},        {3599, "59:59"},
        {3600, "1:00:00"},     {3725, "1:02:05"},
        {-5, " 0:00"},         {INT32_MIN, " 0:00"},
        {360000, "100:00:00"}, {INT32_MAX, "596523:14:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(telephony::formatCallDuration(c.seconds), c.text) << c.seconds;
}

// Arrow keys on a field of five characters.
TEST(MoveSelection, ArrowsMoveTheCaretAndShiftGrowsOrShrinksTheSelection) {
    // The third value of FieldSelection is signed: positive after growing to the right, negative
    // after growing to the left, so {1, 3, 2} and {1, 3, -2} cover the same characters but move
    // differently.
    constexpr int len = 5;
    const struct {
        const char* name;
        FieldSelection from;
        bool right, shift;
        FieldSelection to;
    } cases[] = {
        {"right moves the caret", {2, 2, 0}, true, false, {3, 3, 0}},
        {"right at the end stays", {5, 5, 0}, true, false, {5, 5, 0}},
        {"right leaves a selection after its end", {1, 3, 2}, true, false, {4, 4, 0}},
        {"left moves the caret", {2, 2, 0}, false, false, {1, 1, 0}},
        {"left at the start stays", {0, 0, 0}, false, false, {0, 0, 0}},
        {"left leaves a selection before its start", {1, 3, -2}, false, false, {0, 0, 0}},
        {"shift+right selects the next character", {2, 2, 0}, true, true, {2, 3, 1}},
        {"shift+right grows to the right", {2, 3, 1}, true, true, {2, 4, 2}},
        {"shift+left then shrinks it", {2, 3, 1}, false, true, {2, 2, 0}},
        {"shift+left selects the previous character", {2, 2, 0}, false, true, {1, 2, -1}},
        {"shift+left grows to the left", {1, 2, -1}, false, true, {0, 2, -2}},
        {"shift+right then shrinks it", {1, 2, -1}, true, true, {2, 2, 0}},
        {"shift+right at the end changes nothing", {5, 5, 0}, true, true, {5, 5, 0}},
        {"shift+left at the start stays inside the text", {0, 0, 0}, false, true, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(moveSelection(c.from, len, c.right, c.shift), c.to) << c.name;
    }
    // On a field of length zero even shift+right keeps the selection empty at 0.
    EXPECT_EQ(moveSelection({0, 0, 0}, 0, true, true), (FieldSelection{0, 0, 0})) << "empty field";
}

}  // namespace
}  // namespace vocari::ui

#pragma once

#include <QString>

namespace vocari::ui {

// The characters a number to dial may hold: digits, '*', '#' and '+'.
bool isDialCharacter(QChar c);

// The number with every other character removed ("+48 22 123" -> "+4822123").
QString filterDialCharacters(const QString& text);

// The number as the VoIP server expects it: an international "+" becomes "00", a bare
// nine-digit national number gets its trunk "0", a longer number without a leading
// "0" or "00" is taken as international, and Poland's own "0048" collapses to "0".
// Each step sees the result of the one before. Numbers starting with "#" are service
// codes and are left alone.
QString normaliseNumber(const QString& number);

// A selection in the number field, start <= end, plus the direction the Shift+arrow
// selection has grown in (> 0 to the right, < 0 to the left).
struct FieldSelection {
    int start = 0;
    int end = 0;
    int anchor = 0;
    bool operator==(const FieldSelection&) const = default;
};

// One arrow key on the number field of `length` characters: without Shift the caret
// moves one place (to the end of a selection when moving right, to its start when
// moving left); with Shift the selection grows on the side it grew before and shrinks
// back from it when the direction changes.
FieldSelection moveSelection(FieldSelection current, int length, bool right, bool shift);

}  // namespace vocari::ui

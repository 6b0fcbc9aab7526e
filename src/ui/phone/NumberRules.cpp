/*
 * Rules for the phone page's number field: which characters a dialled number may hold, how a typed
 * number is rewritten before dialling, and how arrow keys move the caret or the Shift selection.
 * The functions work on plain values and share no state; filterDialCharacters builds on
 * isDialCharacter.
 */
#include "ui/phone/NumberRules.h"

#include <algorithm>

namespace vocari::ui {

bool isDialCharacter(QChar c) {
    return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'+';
}

QString filterDialCharacters(const QString& text) {
    QString kept;
    kept.reserve(text.size());
    for (QChar c : text) {
        if (isDialCharacter(c)) kept += c;
    }
    return kept;
}

QString normaliseNumber(const QString& number) {
    if (number.startsWith(u'#')) return number;
    QString n = number;
    // The '+' step runs first so the later "0048" test also catches "+48": "+48221234567" becomes
    // "0048221234567", then "0221234567".
    if (n.startsWith(u'+')) n = QStringLiteral("00") + n.mid(1);
    if (n.size() == 9 && !n.startsWith(u'0')) {
        n.prepend(u'0');
    } else if (n.size() > 9 && n[0] != u'0' && n[1] != u'0') {
        n.prepend(QStringLiteral("00"));
    }
    if (n.startsWith(QStringLiteral("0048"))) n = QStringLiteral("0") + n.mid(4);
    return n;
}

FieldSelection moveSelection(FieldSelection s, int length, bool right, bool shift) {
    if (length <= 0) return s;
    if (right) {
        const bool moved = s.end < length;
        if (moved) ++s.end;
        if (!shift) return {s.end, s.end, 0};
        // On length 5, {2,2,0} becomes {2,3,1}; {1,3,-2}, grown leftwards, becomes {2,3,-1}.
        if (moved || s.anchor < 0) ++s.anchor;
        // Growing leftwards before: Shift+Right gives the leftmost character back.
        if (s.anchor <= 0) {
            ++s.start;
            if (s.end > 0 && moved) --s.end;
        }
    } else {
        const bool moved = s.start > 0;
        if (moved) --s.start;
        if (!shift) return {s.start, s.start, 0};
        if (moved || s.anchor > 0) --s.anchor;
        // Grown rightwards before: {2,4,2} with Shift+Left becomes {2,3,1}, dropping the rightmost
        // character.
        if (s.anchor >= 0) {
            if (s.start < length && moved) ++s.start;
            --s.end;
        }
    }
    // Shift+Left at the very start would push the end before the text.
    s.end = std::clamp(s.end, 0, length);
    s.start = std::clamp(std::min(s.start, s.end), 0, length);
    return s;
}

}  // namespace vocari::ui

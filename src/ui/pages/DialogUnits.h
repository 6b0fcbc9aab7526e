#pragma once

#include <QRect>

namespace vocari::ui {

// Dialog templates place controls in dialog units. The pages' 8-point dialog fonts have
// base units of 6 x 13 pixels at 96 dots per inch: a horizontal unit is a quarter of 6,
// a vertical unit an eighth of 13, rounded half away from zero like MapDialogRect.
constexpr int dialogX(int units) { return (units * 6 + (units >= 0 ? 2 : -2)) / 4; }
constexpr int dialogY(int units) { return (units * 13 + (units >= 0 ? 4 : -4)) / 8; }

constexpr QRect dialogRect(int x, int y, int width, int height) {
    return QRect(dialogX(x), dialogY(y), dialogX(width), dialogY(height));
}

// The closed height of a drop-down list with the 8-point dialog font; the template's
// height is that of the open list.
inline constexpr int kDropDownHeight = 21;

}  // namespace vocari::ui

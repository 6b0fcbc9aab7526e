#pragma once

#include <QRect>

class QWidget;

namespace vocari::ui {

// The program's window title: the main window's title and the caption of its questions.
inline constexpr char kProgramTitle[] = "Vocari";

// Asks a yes/no question from the string table (loadString) in a modal box over `owner`
// (may be null) with the caption "Vocari", the question icon and the buttons Yes and No
// in English. True for Yes; closing the box counts as No. UI thread only.
// `keepVisible` (screen coordinates) is what the question is about: the box goes just
// below it, or above it when there is no room, instead of over it.
bool AskUser(QWidget* owner, int stringId, const QRect& keepVisible = {});

}  // namespace vocari::ui

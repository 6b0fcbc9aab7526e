#pragma once

#include <QString>

namespace vocari::ui {

// The program's string table: the fixed texts of its questions and notices, by number
// (103 to 113). An unknown number gives an empty text. Any thread.
QString loadString(int id);

}  // namespace vocari::ui

#pragma once

#include <QImage>
#include <QString>
#include <vector>

namespace vocari::skingen {

struct SheetEntry {
    QString label;
    QImage image;     // as stored (key colour where transparent)
    QColor backdrop;  // shown in place of the key colour
};

// One picture of every image with its number, for review at 100 % zoom. Pieces that
// the program stretches are shown stretched so their gradients can be judged.
QImage contactSheet(const std::vector<SheetEntry>& entries);

}  // namespace vocari::skingen

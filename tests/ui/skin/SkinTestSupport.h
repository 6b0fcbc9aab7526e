#pragma once

#include <QImage>
#include <QWidget>

namespace vocari::test {

// What `widget` shows on screen, its parent's painting included.
QImage shownOnScreen(QWidget& widget);

// True when every pixel of skin image `id` that is not key colour appears unchanged
// in `shown` at `offset`.
bool showsSkinImage(const QImage& shown, int id, QPoint offset = {});

}  // namespace vocari::test

#pragma once

#include <QImage>
#include <QWidget>

namespace vocari::test {

// What `widget` shows on screen, its parent's painting included.
QImage shownOnScreen(QWidget& widget);

// True when every pixel of skin image `id`, as rendered for `scale`, that is not key
// colour appears unchanged in `shown` at `offset` (in logical pixels; `shown` holds
// device pixels of that scale).
bool showsSkinImage(const QImage& shown, int id, QPoint offset = {}, double scale = 1.0);

}  // namespace vocari::test

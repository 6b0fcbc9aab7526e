#pragma once

#include <QImage>

namespace vocari::test {

// Windows and pages put together from the skin the way their painters and builders
// place the pieces, grabbed for review by eye.
QImage mainWindowPreview();
QImage accountPagePreview();
QImage historyAndOptionsPreview();
QImage webWindowPreview();

}  // namespace vocari::test

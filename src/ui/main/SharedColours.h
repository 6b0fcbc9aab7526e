#pragma once

#include <QColor>

namespace vocari::ui {

// The two colours every painter of the program reads: the background (white) and the
// second colour (light grey). Start-up sets them; UI thread only.
QColor backgroundColour();
QColor secondColour();
void setSharedColours(QRgb background, QRgb second);

}  // namespace vocari::ui

#include "ui/main/SharedColours.h"

namespace vocari::ui {
namespace {

QRgb g_background = 0xFFFFFFu;  // UI thread only
QRgb g_second = 0xC0C0C0u;      // UI thread only

}  // namespace

QColor backgroundColour() { return QColor::fromRgb(g_background); }
QColor secondColour() { return QColor::fromRgb(g_second); }

void setSharedColours(QRgb background, QRgb second) {
    g_background = background;
    g_second = second;
}

}  // namespace vocari::ui

#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRect>
#include <QString>

class QPainter;
class QWidget;

namespace vocari::ui {

// What the options, account and history pages share: their fonts, the white look of
// their controls and the rounded frames with a caption in their top line.

inline constexpr QRgb kFrameColour = qRgb(192, 192, 192);

// The pages' Tahoma at a character height in pixels; the condensed cut of the system's
// sans serif keeps Tahoma's widths, so the texts fit their boxes.
QFont pageFont(int pixelSize, bool bold = false);
// The dialog templates' 8-point font, which their controls and labels use.
QFont dialogFont();
// The font made smaller, a pixel at a time, until the text fits the width.
QFont fittedFont(QFont font, const QString& text, int width);

// Black text on the page background for the page and every control on it.
void usePageColours(QWidget& page);

// A rounded rectangle with a 7 x 7 corner ellipse, silver outline and white fill, from
// (left, top) up to but not including (right, bottom), as GDI draws it.
void drawRoundFrame(QPainter& p, const QRect& frame);
// The caption that interrupts a frame's top line: 20 pixels in from its left edge and
// 7 above its top, in an 80 x 13 box, centred, black on opaque white.
void drawFrameCaption(QPainter& p, const QRect& frame, const QString& caption, const QFont& font);

// Swallows Enter, Return and Escape pressed anywhere on a page: no default button fires
// and the main window does not close.
class PageKeySwallower : public QObject {
  public:
    using QObject::QObject;
    // Installs itself on the page and on every child it has now.
    static void install(QWidget& page);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace vocari::ui

#pragma once

#include <QPoint>

class QImage;
class QWidget;

namespace vocari::ui {

// What the program's frameless, skinned top-level windows share: the rounded shape and
// the drag by their own surface. Both go through the window system, since on Wayland
// only the compositor moves a window or decides where it appears. UI thread only.

// The compositor decides where windows go; a window's own position is neither known nor
// honoured (Wayland). Elsewhere a window may place itself.
bool compositorPlacesWindows();

// Cuts the window to its size with rounded corners (a 7 x 7 corner ellipse over one
// row more than the window has). Call it first before the window is shown, then after
// each size change.
void shapeWithRoundedCorners(QWidget& window);
// Copies the window's picture, drawn off screen at its size, onto it within its shape.
void paintWithinShape(QWidget& window, const QImage& canvas);

// A drag of a frameless window by its own surface, from a press the window's own rules
// let start one. The window system moves the window where it can (a compositor, an X11
// window manager); where it refuses (an X server without a window manager, the
// offscreen platform), the window follows the pointer itself.
class SurfaceDrag {
  public:
    enum class Start { BySystem, ByWindow };

    // The left button was pressed at this screen point on the window's own surface.
    Start begin(QWidget& window, QPoint pointer);
    // The pointer moved: where the window follows it itself, it moves by the pointer's
    // movement since the last point and keeps its size. False when no such drag is on.
    bool follow(QWidget& window, QPoint pointer);
    void end() { following_ = false; }

  private:
    bool following_ = false;  // UI thread only
    QPoint last_;             // UI thread only: screen coordinates
};

}  // namespace vocari::ui

#pragma once

#include <QImage>

class QWidget;

namespace vocari::ui {

// One skin image as a window draws it: rendered for the scale nearest the ratio of
// device to logical pixels of the screen the window is on. Windows load theirs once;
// when the ratio changes (the window moved to a screen with another scale, or the
// screen's scale was changed), the next paint loads the image of the new scale, and
// only then. Sizes and positions stay in logical pixels at every scale.
// UI thread only.
class SkinImage {
  public:
    // Loads image `id` for the ratio `owner` paints at now.
    SkinImage(int id, const QWidget* owner);

    // The image for this ratio, loaded anew if it is not the one held.
    const QImage& at(double devicePixelRatio) const;
    // The same for the ratio `owner` paints at now.
    const QImage& at(const QWidget* owner) const;

  private:
    int id_;
    mutable double scale_;  // the rendered scale held
    mutable QImage image_;
};

// An off-screen canvas for painting `widget` in one piece: its size in the device
// pixels of its screen, so skin images of a larger scale and text keep their own
// pixels when it is copied onto the widget. Uninitialised, like any new QImage.
QImage deviceCanvas(const QWidget* widget);

}  // namespace vocari::ui

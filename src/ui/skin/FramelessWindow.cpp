#include "ui/skin/FramelessWindow.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace vocari::ui {

bool compositorPlacesWindows() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void shapeWithRoundedCorners(QWidget& window) {
    // A Wayland surface has no shape of its own: the mask only limits where it takes
    // input, and whatever the window leaves unpainted would show as black corners. With
    // an alpha channel the corners outside the mask stay see-through. It must be set
    // before the system window exists, so only the first call sets it.
    if (compositorPlacesWindows() && !window.testAttribute(Qt::WA_TranslucentBackground) &&
        !window.testAttribute(Qt::WA_WState_Created))
        window.setAttribute(Qt::WA_TranslucentBackground);
    QBitmap mask(window.size());
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRect(0, 0, window.width(), window.height() + 1), 3.5, 3.5);
    p.end();
    window.setMask(mask);
}

void paintWithinShape(QWidget& window, const QImage& canvas) {
    QPainter p(&window);
    // Where the shape is only an input region (the window has an alpha channel for it),
    // the corners must stay unpainted to show what lies beneath. Elsewhere the shape cuts
    // them off and the picture stays whole, as a grab of the window shows it.
    if (const QRegion shape = window.mask();
        window.testAttribute(Qt::WA_TranslucentBackground) && !shape.isEmpty())
        p.setClipRegion(shape);
    p.drawImage(0, 0, canvas);
}

SurfaceDrag::Start SurfaceDrag::begin(QWidget& window, QPoint pointer) {
    following_ = false;
    // The system's move takes over the pointer until the button goes up, so the window
    // may see no release for this press.
    if (QWindow* handle = window.windowHandle(); handle && handle->startSystemMove())
        return Start::BySystem;
    following_ = true;
    last_ = pointer;
    return Start::ByWindow;
}

bool SurfaceDrag::follow(QWidget& window, QPoint pointer) {
    if (!following_) return false;
    window.move(window.pos() + (pointer - last_));
    last_ = pointer;
    return true;
}

}  // namespace vocari::ui

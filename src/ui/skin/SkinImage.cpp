/*
 * Holds one skin image at the scale of its widget's screen and reloads it only when at() sees a
 * different scale; deviceCanvas makes a matching off-screen image in device pixels.
 */
#include "ui/skin/SkinImage.h"

#include <QWidget>

#include "resources/SkinResources.h"

namespace vocari::ui {

SkinImage::SkinImage(int id, const QWidget* owner)
    : id_(id),
      scale_(res::skinScaleFor(owner->devicePixelRatioF())),
      image_(res::skinImageData(id, scale_)) {}

const QImage& SkinImage::at(double devicePixelRatio) const {
    const double scale = res::skinScaleFor(devicePixelRatio);
    if (scale != scale_) {
        scale_ = scale;
        image_ = res::skinImageData(id_, scale);
    }
    return image_;
}

const QImage& SkinImage::at(const QWidget* owner) const { return at(owner->devicePixelRatioF()); }

QImage deviceCanvas(const QWidget* widget) {
    const double ratio = widget->devicePixelRatioF();
    // size() * ratio rounds each side: a 100 x 50 widget at ratio 1.5 gives 150 x 75 pixels.
    QImage canvas(widget->size() * ratio, QImage::Format_RGB32);
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

}  // namespace vocari::ui

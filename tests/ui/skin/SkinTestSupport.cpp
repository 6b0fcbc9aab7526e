/*
 * Test helpers that capture what a widget actually shows on screen and check skin-image pixels
 * against it. shownOnScreen grabs the widget's area from its top-level window, so painting by its
 * parents is included. showsSkinImage compares the scaled image at a scaled offset.
 */
#include "SkinTestSupport.h"

#include "resources/SkinResources.h"

namespace vocari::test {

QImage shownOnScreen(QWidget& widget) {
    QWidget* top = widget.window();
    const QRect area(widget.mapTo(top, QPoint(0, 0)), widget.size());
    return top->grab(area).toImage().convertToFormat(QImage::Format_RGB32);
}

bool showsSkinImage(const QImage& shown, int id, QPoint offset, double scale) {
    const QImage img = res::skinImageData(id, scale);
    // QPoint's scaling rounds each coordinate. For example, offset (3,2) at scale 1.5 becomes
    // (5,3).
    offset *= scale;
    if (img.isNull()) return false;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            // Key-colour pixels count as see-through and are skipped. Alpha is masked off on both
            // sides.
            if ((px & 0xFFFFFF) == (res::kKeyColour & 0xFFFFFF)) continue;
            const QPoint at = offset + QPoint(x, y);
            if (!shown.rect().contains(at)) return false;
            if ((shown.pixelColor(at).rgb() & 0xFFFFFF) != (px & 0xFFFFFF)) return false;
        }
    }
    return true;
}

}  // namespace vocari::test

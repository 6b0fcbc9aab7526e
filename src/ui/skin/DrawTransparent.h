#pragma once

#include <QImage>
#include <QPainter>

#include "resources/SkinResources.h"

namespace vocari::ui {

// Copies the source rectangle (sx, sy, sw, sh) into the destination rectangle (x, y,
// width, height), stretched pixel by pixel when the sizes differ (each pixel copied
// or dropped, never blended), and leaves the destination unchanged wherever the
// source has the key colour. Returns false and draws nothing when width, height, sw
// or sh is 0 or less. Source pixels outside the source image count as key colour.
bool DrawTransparent(QImage& destination, int x, int y, int width, int height, const QImage& source,
                     int sx, int sy, int sw, int sh, QRgb key = res::kKeyColour);

// The same onto whatever the painter draws on (an off-screen pixmap or a widget), in
// logical pixels: a source with a device pixel ratio above 1 (a skin image rendered
// for a larger scale) is cut and stretched in its own pixels. Exact as long as the
// painter's only scaling is a device pixel ratio equal to the source's.
bool DrawTransparent(QPainter& destination, int x, int y, int width, int height,
                     const QImage& source, int sx, int sy, int sw, int sh,
                     QRgb key = res::kKeyColour);

// The whole source at its own (logical) size.
bool DrawTransparent(QPainter& destination, int x, int y, const QImage& source,
                     QRgb key = res::kKeyColour);

}  // namespace vocari::ui

/*
 * Blits with key-colour transparency. stretchedWithMask cuts a source rectangle and stretches it
 * by nearest neighbour into a new ARGB32 piece in which key-coloured and out-of-source pixels have
 * alpha 0. The QImage overload copies the piece's opaque pixels straight into the destination,
 * converting the destination's format around the copy. The QPainter overload scales the
 * coordinates by the source's device pixel ratio and lets the painter composite the piece, and the
 * whole-image overload forwards to it with the source's logical size.
 */
#include "ui/skin/DrawTransparent.h"

#include <cmath>

namespace vocari::ui {

namespace {

bool sizesValid(int width, int height, int sw, int sh) {
    return width > 0 && height > 0 && sw > 0 && sh > 0;
}

// The stretched source with the key colour turned into full transparency: the mask
// and the colour part of the classic blit in one 32-bit image.
QImage stretchedWithMask(int width, int height, const QImage& src, int sx, int sy, int sw, int sh,
                         QRgb key) {
    // Other formats are converted so that each scan line can be read as 32-bit QRgb values.
    const QImage source =
        src.format() == QImage::Format_RGB32 || src.format() == QImage::Format_ARGB32
            ? src
            : src.convertToFormat(QImage::Format_RGB32);
    QImage out(width, height, QImage::Format_ARGB32);
    const QRgb keyRgb = key & 0xFFFFFFu;
    for (int j = 0; j < height; ++j) {
        // Integer nearest-neighbour sampling, computed in long long so that j * sh cannot
        // overflow: stretching sh = 10 rows into height = 4 reads rows sy+0, sy+2, sy+5 and sy+7.
        const int srcY = sy + static_cast<int>(static_cast<long long>(j) * sh / height);
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(j));
        const bool rowInside = srcY >= 0 && srcY < source.height();
        const auto* in =
            rowInside ? reinterpret_cast<const QRgb*>(source.constScanLine(srcY)) : nullptr;
        for (int i = 0; i < width; ++i) {
            const int srcX = sx + static_cast<int>(static_cast<long long>(i) * sw / width);
            if (in == nullptr || srcX < 0 || srcX >= source.width()) {
                line[i] = 0;
                continue;
            }
            const QRgb px = in[srcX] & 0xFFFFFFu;
            // Alpha is forced to 255 on every kept pixel, so any alpha in the source is discarded
            // and no pixel is ever blended.
            line[i] = px == keyRgb ? 0u : (px | 0xFF000000u);
        }
    }
    return out;
}

}  // namespace

bool DrawTransparent(QImage& destination, int x, int y, int width, int height, const QImage& source,
                     int sx, int sy, int sw, int sh, QRgb key) {
    if (!sizesValid(width, height, sw, sh) || destination.isNull()) return false;
    const QImage piece = stretchedWithMask(width, height, source, sx, sy, sw, sh, key);
    const QImage::Format original = destination.format();
    // The conversion lets rows be written as QRgb; the original format is restored at the end.
    if (original != QImage::Format_RGB32 && original != QImage::Format_ARGB32) {
        destination = destination.convertToFormat(QImage::Format_ARGB32);
    }
    for (int j = 0; j < height; ++j) {
        const int dy = y + j;
        if (dy < 0 || dy >= destination.height()) continue;
        const auto* in = reinterpret_cast<const QRgb*>(piece.constScanLine(j));
        auto* out = reinterpret_cast<QRgb*>(destination.scanLine(dy));
        for (int i = 0; i < width; ++i) {
            const int dx = x + i;
            // Pixels outside the destination are skipped one by one; alpha 0 marks key colour, and
            // the destination pixel there stays as it was.
            if (dx < 0 || dx >= destination.width() || qAlpha(in[i]) == 0) continue;
            out[dx] = in[i];
        }
    }
    if (destination.format() != original) destination = destination.convertToFormat(original);
    return true;
}

bool DrawTransparent(QPainter& destination, int x, int y, int width, int height,
                     const QImage& source, int sx, int sy, int sw, int sh, QRgb key) {
    if (!sizesValid(width, height, sw, sh)) return false;
    // Coordinates are logical; an image rendered for a larger scale is cut and stretched
    // in its own pixels, and the piece keeps its ratio, so the painter of a screen with
    // that ratio puts it down pixel for pixel.
    const double ratio = source.devicePixelRatio();
    // Logical values are rounded to device pixels: at ratio 1.5 a width of 7 becomes lround(10.5)
    // = 11.
    auto device = [ratio](int logical) { return static_cast<int>(std::lround(logical * ratio)); };
    QImage piece = stretchedWithMask(device(width), device(height), source, device(sx), device(sy),
                                     device(sw), device(sh), key);
    // With the ratio set, drawImage lays the piece down at its logical size.
    piece.setDevicePixelRatio(ratio);
    destination.save();
    // SourceOver is set inside save/restore so alpha-0 pixels show what lies beneath whatever mode
    // the caller had set, and the caller's mode comes back afterwards.
    destination.setCompositionMode(QPainter::CompositionMode_SourceOver);
    destination.drawImage(QPoint(x, y), piece);
    destination.restore();
    return true;
}

bool DrawTransparent(QPainter& destination, int x, int y, const QImage& source, QRgb key) {
    const QSize size = res::logicalSize(source);
    return DrawTransparent(destination, x, y, size.width(), size.height(), source, 0, 0,
                           size.width(), size.height(), key);
}

}  // namespace vocari::ui

/*
 * Draws the pictures of the built-in loading and error pages on opaque RGB32 canvases.
 * pagePictures pairs each with its file name and frame delay for writeGif. The banner, box edges
 * and logos are single frames. The progress bar is 15 frames whose stripes shift one pixel each
 * frame.
 */
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "Art.h"
#include "PageArt.h"
#include "Palette.h"

namespace vocari::skingen {

namespace pal = palette;

namespace {

const QColor kBoxEdge(181, 196, 141);
const QColor kShadow(192, 206, 160);

QImage blank(int w, int h, const QColor& fill) {
    // An opaque format, because the GIF writer has no transparent colour.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(fill);
    return img;
}

// The banner of the main window when the banner server cannot be reached.
QImage fallbackBanner() {
    QImage img = blank(230, 33, pal::kWhite);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 230, 0);
    g.setColorAt(0, pal::kWhite);
    g.setColorAt(1, QColor(226, 238, 200));
    p.fillRect(img.rect(), g);
    p.setPen(QPen(kBoxEdge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.5, 0.5, 229, 32), 4, 4);
    paintEmblem(p, QRectF(5, 4, 25, 25));
    paintWordmark(p, "Vocari", 36, 16, 14, pal::kDeepForest);
    p.setFont(skinFont(10, false, true));
    p.setPen(pal::kOlive);
    p.drawText(QPointF(37, 28), QStringLiteral("dzwoń na każdy numer telefonu"));
    return img;
}

// The top or bottom of the white box of the loading and error pages.
QImage boxEdge(bool top) {
    QImage img = blank(258, 13, pal::kMeadow);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The top edge shows only the upper 13 rows of a 30-row rounded box, so only its top corners.
    // The bottom box runs from y = -20 to 10.5, with a copy shifted 2 pixels down drawn first as a
    // shadow under its lower edge.
    const QRectF r = top ? QRectF(0.5, 0.5, 257, 30) : QRectF(0.5, -20, 257, 30.5);
    if (!top) {
        p.setPen(Qt::NoPen);
        p.setBrush(kShadow);
        p.drawRoundedRect(r.translated(0, 2), 7, 7);
    }
    p.setPen(QPen(kBoxEdge, 1));
    p.setBrush(pal::kWhite);
    p.drawRoundedRect(r, 7, 7);
    return img;
}

QImage pageLogo(int w, int h, bool error) {
    QImage img = blank(w, h, pal::kWhite);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double d = 66;
    // The 66-pixel disc is centred across the width, 4 pixels from the top: w = 199 gives x =
    // 66.5.
    const QRectF disc((w - d) / 2, 4, d, d);
    paintEmblem(p, disc, error);
    if (error) {
        // A warning badge on the lower right of the greyed emblem.
        const QPointF c(disc.right() - 8, disc.bottom() - 9);
        // The triangle rises 11 pixels above the badge centre and reaches 9 below, 24 wide. Its
        // white outline separates it from the emblem.
        QPainterPath tri;
        tri.moveTo(c.x(), c.y() - 11);
        tri.lineTo(c.x() + 12, c.y() + 9);
        tri.lineTo(c.x() - 12, c.y() + 9);
        tri.closeSubpath();
        p.setPen(QPen(pal::kWhite, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(pal::kAmber);
        p.drawPath(tri);
        p.setPen(Qt::NoPen);
        p.setBrush(pal::kWhite);
        p.drawRoundedRect(QRectF(c.x() - 1.3, c.y() - 5, 2.6, 8), 1.2, 1.2);
        p.drawEllipse(QPointF(c.x(), c.y() + 5.5), 1.5, 1.5);
    }
    const QFont f = skinFont(26, true, false);
    const double tw = QFontMetricsF(f).horizontalAdvance("Vocari");
    // The measured advance centres the word, rounded to a whole pixel, on a baseline 12 pixels
    // above the bottom.
    paintWordmark(p, "Vocari", std::round((w - tw) / 2), h - 12, 26,
                  error ? QColor(120, 124, 110) : pal::kDeepForest);
    return img;
}

// Diagonal stripes move one pixel per frame; the stripe period is the frame count,
// so the animation loops without a jump.
std::vector<QImage> progressBar() {
    const int frames = 15;
    std::vector<QImage> out;
    for (int f = 0; f < frames; ++f) {
        QImage img = blank(155, 24, pal::kWhite);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF trough(1.5, 5.5, 152, 13);
        QPainterPath shape;
        shape.addRoundedRect(trough, 6.5, 6.5);
        p.fillPath(shape, pal::kLeaf);
        p.save();
        p.setClipPath(shape);
        p.setPen(Qt::NoPen);
        p.setBrush(pal::kMoss);
        // The stripes are 7 wide, slant 12 pixels over the 24 rows and repeat every 15 pixels.
        // Starting at -30 + f and running to 170 covers the trough even with the slant.
        for (int x = -30 + f; x < 170; x += frames) {
            QPolygonF stripe;
            stripe << QPointF(x, 24) << QPointF(x + 7, 24) << QPointF(x + 7 + 12, 0)
                   << QPointF(x + 12, 0);
            p.drawPolygon(stripe);
        }
        QLinearGradient gloss(0, trough.top(), 0, trough.bottom());
        gloss.setColorAt(0, QColor(255, 255, 255, 120));
        gloss.setColorAt(0.5, QColor(255, 255, 255, 0));
        gloss.setColorAt(1, QColor(0, 0, 0, 25));
        p.fillRect(trough, gloss);
        p.restore();
        // The outline is drawn after restore, so it is not clipped to the shape.
        p.setPen(QPen(pal::kForest, 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
        out.push_back(img);
    }
    return out;
}

}  // namespace

std::vector<PagePicture> pagePictures() {
    // Only bar.gif has several frames, so only its delay of 6 hundredths is written.
    return {
        {"sbanner.gif", {fallbackBanner()}, 0},
        {"img-top.gif", {boxEdge(true)}, 0},
        {"img-btm.gif", {boxEdge(false)}, 0},
        {"logo-loading.gif", {pageLogo(199, 111, false)}, 0},
        {"logo-error.gif", {pageLogo(195, 113, true)}, 0},
        {"bar.gif", progressBar(), 6},
    };
}

}  // namespace vocari::skingen

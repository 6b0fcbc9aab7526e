/*
 * Holds the drawing helpers that every skin painter shares: fonts, colour mixing, the handset
 * outline, the round emblem, the wordmark and the per-row colours of the bars. It also holds the
 * final step that turns a painted canvas into a 24-bit image. renderSkinImage is the entry point.
 * It makes a transparent canvas at the scaled size and hands a painter to the button, emblem or
 * frame painter chosen by the art kind. The painter is closed before flattenToKey composites the
 * canvas over the backdrop. Unless the piece is opaque, flattenToKey writes mostly transparent
 * pixels as the magenta key colour.
 */
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

#include "Art.h"
#include "Palette.h"
#include "resources/SkinScales.h"

namespace vocari::skingen {

namespace pal = palette;

QFont skinFont(int pixelSize, bool bold, bool condensed) {
    QFont f(condensed ? QStringLiteral("DejaVu Sans Condensed") : QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// Steps down one pixel at a time from pixelSize and returns the first size whose advance fits in
// maxWidth. For example, if 13 px is too wide and 12 px fits, it returns 12 px. It stops at 7 px
// even if the text still overflows. A pixelSize of 7 or less skips the loop and also yields 7 px.
QFont fittedFont(const QString& text, int maxWidth, int pixelSize, bool bold, bool condensed) {
    for (int px = pixelSize; px > 7; --px) {
        QFont f = skinFont(px, bold, condensed);
        if (QFontMetricsF(f).horizontalAdvance(text) <= maxWidth) return f;
    }
    return skinFont(7, bold, condensed);
}

// Centres by the ink bounds of the glyph outlines, not by font metrics, so a glyph that sits high
// or low in its line still looks centred. The path is built with its baseline at the origin, so
// subtracting the ink centre from the box centre gives the baseline point. Rounding that point
// keeps stems on whole pixels.
void drawCentredGlyphs(QPainter& p, const QRectF& box, const QString& text, const QFont& font) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF ink = path.boundingRect();
    const double x = std::round(box.center().x() - ink.center().x());
    const double y = std::round(box.center().y() - ink.center().y());
    p.setFont(font);
    p.drawText(QPointF(x, y), text);
}

QColor mix(const QColor& a, const QColor& b, double t) {
    auto ch = [t](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()));
}

// Builds the handle as a stroked curve with round caps, then joins it to the ear and mouth pads.
// simplified() turns the union into one outline. The 24-unit grid is scaled separately in x and y,
// so a box that is not square stretches the handset.
QPainterPath handsetPath(const QRectF& box) {
    // Drawn on a 24 × 24 grid, then scaled into the box.
    QPainterPath handle;
    handle.moveTo(5.0, 7.5);
    handle.cubicTo(5.0, 14.0, 10.0, 19.0, 16.5, 19.0);
    QPainterPathStroker stroker;
    stroker.setWidth(3.8);
    stroker.setCapStyle(Qt::RoundCap);
    QPainterPath shape = stroker.createStroke(handle);
    QPainterPath ear;
    ear.addRoundedRect(QRectF(1.0, 1.4, 8.6, 7.2), 2.6, 2.6);
    QPainterPath mouth;
    mouth.addRoundedRect(QRectF(15.4, 14.4, 7.2, 8.6), 2.6, 2.6);
    shape = shape.united(ear).united(mouth).simplified();
    QTransform t;
    t.translate(box.x(), box.y());
    t.scale(box.width() / 24.0, box.height() / 24.0);
    return t.map(shape);
}

// Every proportion, vertical ones included, is taken from the disc's width, so the disc is
// expected to be square. The drawing order is gradient disc, translucent gloss, then the white
// handset, with the waves on top. save/restore keeps the pen, brush and antialiasing from leaking
// to the caller.
void paintEmblem(QPainter& p, const QRectF& disc, bool greyed) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor light = greyed ? QColor(200, 202, 196) : QColor(160, 208, 92);
    const QColor dark = greyed ? QColor(140, 142, 134) : pal::kForest;
    QLinearGradient g(disc.topLeft(), disc.bottomLeft());
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(disc);
    // A soft gloss over the upper half.
    const double d = disc.width();
    QRectF gloss(disc.x() + d * 0.12, disc.y() + d * 0.05, d * 0.76, d * 0.46);
    QLinearGradient gg(gloss.topLeft(), gloss.bottomLeft());
    gg.setColorAt(0, QColor(255, 255, 255, 110));
    gg.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(gg);
    p.drawEllipse(gloss);
    // Handset, slightly left and low, so the waves fit at the top right.
    const QRectF hs(disc.x() + d * 0.2, disc.y() + d * 0.26, d * 0.52, d * 0.52);
    p.setBrush(Qt::white);
    p.drawPath(handsetPath(hs));
    // The two waves are drawn only from 14 px up. At a 46 px disc the pen is max(1.2, 2.53) = 2.53
    // px and the radii are 9.2 and 13.8. Each arc runs from 10° to 80°, given in Qt's sixteenths
    // of a degree.
    if (d >= 14) {
        QPen wave(Qt::white, std::max(1.2, d * 0.055), Qt::SolidLine, Qt::RoundCap);
        p.setPen(wave);
        p.setBrush(Qt::NoBrush);
        const QPointF c(hs.x() + hs.width() * 0.62, hs.y() + hs.height() * 0.38);
        for (int i = 1; i <= 2; ++i) {
            const double r = d * (0.1 + 0.1 * i);
            p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 10 * 16, 70 * 16);
        }
    }
    p.restore();
}

// At 20 px and above the letters are pulled together by half a pixel. Below that the font is left
// as skinFont makes it, so text measured with skinFont at those sizes matches what is drawn.
void paintWordmark(QPainter& p, const QString& text, double x, double baseline, int pixelSize,
                   const QColor& colour) {
    p.save();
    QFont f = skinFont(pixelSize, true, false);
    f.setLetterSpacing(QFont::AbsoluteSpacing, pixelSize >= 20 ? -0.5 : 0.0);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(QPointF(x, baseline), text);
    p.restore();
}

// Row 0 is a light top line and rows 23 and below are the dark bottom edge. Rows 1 to 22 blend
// kTitleTop into kTitleBottom: y = 1 gives t = 0, y = 22 gives t = 1, and y = 12 gives about 0.52.
QColor titleRow(int y) {
    if (y <= 0) return QColor(198, 228, 150);
    if (y >= 23) return QColor(84, 124, 32);
    return mix(pal::kTitleTop, pal::kTitleBottom, (y - 1) / 21.0);
}

// Row 0 is a border and row 1 a white highlight. Rows 2 to 30 blend with t = (y − 2) / 28, so row
// 30 reaches kFrameBottom exactly. Rows 31 and below use kSilverDark.
QColor bottomBarRow(int y) {
    if (y <= 0) return QColor(196, 201, 186);
    if (y == 1) return pal::kWhite;
    if (y >= 31) return pal::kSilverDark;
    return mix(pal::kFrameTop, pal::kFrameBottom, (y - 2) / 28.0);
}

// Rows 0 and 39 and below are the edge colour, row 1 a light top line and row 38 a light bottom
// line. Every row between is plain kLeaf.
QColor numberBoxRow(int y) {
    if (y <= 0 || y >= 39) return pal::kLeafEdge;
    if (y == 1) return pal::kLeafLight;
    if (y == 38) return QColor(172, 208, 112);
    return pal::kLeaf;
}

// The canvas is converted to non-premultiplied ARGB first, so qRed and the other channel reads
// give straight colour for the blend. Each channel is composited over the backdrop with rounding.
// For example, f = 255 over bg = 0 at a = 128 gives (32640 + 127) / 255 = 128.
QImage flattenToKey(const QImage& canvas, const QColor& backdrop, bool opaque) {
    const QImage src = canvas.convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_RGB888);
    for (int y = 0; y < src.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        uchar* o = out.scanLine(y);
        for (int x = 0; x < src.width(); ++x) {
            const QRgb c = in[x];
            const int a = qAlpha(c);
            int r, g, b;
            // Without opaque, any pixel under half alpha becomes the key, so soft edges are cut at
            // 50 %. With opaque set, even a fully transparent pixel takes the exact backdrop
            // colour.
            if (!opaque && a < 128) {
                r = 255, g = 0, b = 255;
            } else {
                // The + 127 rounds the division to the nearest value instead of truncating it. At
                // a = 255 the blend returns f unchanged, and at a = 0 it returns the backdrop.
                auto over = [a](int f, int bg) { return (f * a + bg * (255 - a) + 127) / 255; };
                r = over(qRed(c), backdrop.red());
                g = over(qGreen(c), backdrop.green());
                b = over(qBlue(c), backdrop.blue());
                // An opaque pixel must never read as transparent.
                if (r == 255 && g == 0 && b == 255) r = 254, b = 254;
            }
            o[3 * x] = static_cast<uchar>(r);
            o[3 * x + 1] = static_cast<uchar>(g);
            o[3 * x + 2] = static_cast<uchar>(b);
        }
    }
    return out;
}

QImage renderSkinImage(const ImageSpec& s, double scale) {
    QImage canvas(res::scaledLength(s.width, scale), res::scaledLength(s.height, scale),
                  QImage::Format_ARGB32_Premultiplied);
    // Pixels no painter touches must stay at alpha 0, so that flattenToKey turns them into the key
    // or the backdrop.
    canvas.fill(Qt::transparent);
    // The painters work in the image's own (logical) pixels at every scale.
    canvas.setDevicePixelRatio(scale);
    {
        QPainter p(&canvas);
        // TextButton, CallButton and HangUpButton end up in paintTextButton through the button
        // painter's default branch. Art kinds not listed here go to the frame painter.
        switch (s.art) {
            case Art::TextButton:
            case Art::CallButton:
            case Art::HangUpButton:
            case Art::DialKey:
            case Art::Tab:
            case Art::WindowButton:
            case Art::Padlock:
                paintButtonArt(p, s);
                break;
            case Art::MainTitle:
            case Art::WebTitle:
            case Art::PhoneLogo:
            case Art::LargeLogo:
            case Art::CallIcon:
            case Art::DirectionIcon:
            case Art::Speaker:
            case Art::Microphone:
            case Art::Cursor:
                paintEmblemArt(p, s);
                break;
            default:
                paintFrameArt(p, s);
                break;
        }
    }
    // isOpaquePiece chooses between the key colour and the backdrop for the transparent pixels.
    return flattenToKey(canvas, s.backdrop, isOpaquePiece(s.art));
}

}  // namespace vocari::skingen

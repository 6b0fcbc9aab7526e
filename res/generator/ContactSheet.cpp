/*
 * Builds one review image from a list of skin images. Each image appears twice side by side, first
 * with its key colour replaced by the backdrop and then as stored, with its label underneath. A
 * first pass places the cells left to right and wraps them at 960 px. Once every row height is
 * known, the sheet is allocated and a second pass paints the title, the images and the labels at
 * the recorded positions.
 */
#include "ContactSheet.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

#include "Art.h"

namespace vocari::skingen {

namespace {

// Compares only the 24 colour bits, so the alpha byte of an RGB32 pixel never affects the match.
QImage onBackdrop(const QImage& img, const QColor& backdrop) {
    QImage out = img.convertToFormat(QImage::Format_RGB32);
    const QRgb key = qRgb(255, 0, 255);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = backdrop.rgb();
        }
    }
    return out;
}

// One- and two-pixel bands are widened so they can be seen.
QImage forDisplay(const QImage& img) {
    // scaled() ignores the aspect ratio by default here. A 1 × 30 strip becomes 40 × 30 and a 50 ×
    // 2 band becomes 50 × 12, while an image that is 2 × 2 or smaller is left as it is.
    if (img.width() <= 2 && img.height() > 2) return img.scaled(40, img.height());
    if (img.height() <= 2 && img.width() > 2) return img.scaled(img.width(), 12);
    return img;
}

}  // namespace

QImage contactSheet(const std::vector<SheetEntry>& entries) {
    const int sheetWidth = 960;
    const int pad = 10;
    const QFont labelFont = skinFont(10, false, true);
    const QFontMetrics fm(labelFont);

    struct Placed {
        QPoint at;
        QImage shown;
        QImage raw;
        QString label;
    };
    std::vector<Placed> placed;
    // The first row starts 24 px down to leave room for the title line.
    int x = pad, y = pad + 24, rowHeight = 0;
    for (const SheetEntry& e : entries) {
        QImage shown = forDisplay(onBackdrop(e.image, e.backdrop));
        QImage raw = forDisplay(e.image.convertToFormat(QImage::Format_RGB32));
        // A cell is as wide as both copies plus the 6 px gap between them, or as wide as its label
        // if that is longer, plus the padding.
        const int cellW = std::max(2 * shown.width() + 6, fm.horizontalAdvance(e.label)) + pad;
        const int cellH = shown.height() + fm.height() + pad;
        // A cell wraps only when the row already holds something, so a cell wider than the sheet
        // still gets a row of its own.
        if (x + cellW > sheetWidth && x > pad) {
            x = pad;
            y += rowHeight;
            rowHeight = 0;
        }
        placed.push_back({QPoint(x, y), shown, raw, e.label});
        x += cellW;
        rowHeight = std::max(rowHeight, cellH);
    }
    // The height is known only after layout: the top of the last row, plus its tallest cell and
    // the padding.
    QImage sheet(sheetWidth, y + rowHeight + pad, QImage::Format_RGB32);
    sheet.fill(QColor(250, 250, 248));
    QPainter p(&sheet);
    p.setFont(skinFont(13, true, false));
    p.setPen(QColor(60, 60, 60));
    p.drawText(
        QPoint(pad, pad + 12),
        QStringLiteral("Skin images: each as the program draws it, then with its key colour"));
    p.setFont(labelFont);
    for (const Placed& e : placed) {
        p.drawImage(e.at, e.shown);
        p.drawImage(e.at + QPoint(e.shown.width() + 6, 0), e.raw);
        p.setPen(QColor(70, 70, 70));
        p.drawText(e.at + QPoint(0, e.shown.height() + fm.ascent() + 1), e.label);
    }
    return sheet;
}

}  // namespace vocari::skingen

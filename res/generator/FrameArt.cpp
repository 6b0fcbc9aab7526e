/*
 * Paints the window-frame, panel, number-box, status-box, separator and grip pieces of the skin.
 * paintFrameArt picks a routine by the spec's Art, and most routines fill the canvas one pixel row
 * at a time from a row-colour function. Corner pieces are painted whole first. Pixels beyond their
 * rounded or cut edge are then set to fully transparent with the Clear composition mode. Any Art
 * not listed in the switch leaves the canvas untouched.
 */
#include <QLinearGradient>
#include <cmath>

#include "Art.h"
#include "Palette.h"

namespace vocari::skingen {

namespace pal = palette;

namespace {

// Fills every row of the canvas with its band colour.
template <typename RowColour>
void paintRows(QPainter& p, int width, int height, RowColour row, int rowOffset = 0) {
    // Antialiasing is off so each row is one exact 1-pixel rectangle. rowOffset shifts which band
    // row a canvas row takes; with 0, canvas row y takes band row y.
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < height; ++y) p.fillRect(QRect(0, y, width, 1), row(y + rowOffset));
}

// Rounds off one outer corner of a band piece: the pixels outside a circle of the
// given radius become transparent.
void clearRoundedCorner(QPainter& p, int width, int height, bool left, bool top, double radius) {
    // The cut is the radius-by-radius square in the chosen corner minus a rounded rectangle of
    // side 2*radius+10 anchored in that corner. Only the pixels beyond the arc are left. Example:
    // a right, top cap 4 wide with radius 4 puts the rectangle at x = 4 - 8 - 10 = -14 and the
    // square at (0, 0, 4, 4). The extra 10 keeps the rectangle's other rounded corners clear of
    // the square.
    QPainterPath outside;
    outside.addRect(QRectF(0, 0, width, height));
    QPainterPath body;
    const double x = left ? 0 : width - 2 * radius - 10;
    const double y = top ? 0 : height - 2 * radius - 10;
    body.addRoundedRect(QRectF(x, y, 2 * radius + 10, 2 * radius + 10), radius, radius);
    QPainterPath edgeBand;
    edgeBand.addRect(QRectF(left ? 0 : width - radius, top ? 0 : height - radius, radius, radius));
    QPainterPath cut = edgeBand.subtracted(body);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Clear makes every covered pixel fully transparent whatever the brush colour; restore puts
    // the mode back for the caller.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillPath(cut, Qt::black);
    p.restore();
}

// Rows 0 to 42 blend by y/42, so row 42 is pure kMeadow. In the 44-row band only row 43 takes the
// flat darker green.
QColor bannerRow(int y) {
    if (y >= 43) return QColor(190, 204, 158);
    return mix(QColor(244, 248, 234), pal::kMeadow, y / 42.0);
}

QColor bodyRow(int y) {
    // Behind the tabs the band's green fades out; below them the window is white.
    if (y < 51) return mix(QColor(226, 235, 204), QColor(246, 249, 239), y / 50.0);
    return pal::kWhite;
}

void paintPanel(QPainter& p, const ImageSpec& s) {
    // The panel starts 44 columns in: the keys sit right of the page's own buttons.
    const double left = 44.5;
    const double width = s.width - 45;
    p.setRenderHint(QPainter::Antialiasing);
    // The middle piece is one stretched row, so it is written pixel by pixel. Its edge pixels at
    // column 44 and at the last column line up with the outlines of the top and bottom pieces.
    if (s.art == Art::PanelMiddle) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.fillRect(QRect(0, 0, 44, 1), pal::kWhite);
        p.fillRect(QRect(44, 0, s.width - 44, 1), pal::kPanel);
        p.fillRect(QRect(44, 0, 1, 1), pal::kPanelEdge);
        p.fillRect(QRect(s.width - 1, 0, 1, 1), pal::kPanelEdge);
        return;
    }
    QPainterPath shape;
    // The top piece is 5 rows tall, so only the top corners of its 30-row rectangle show. The
    // bottom rectangle starts 30 rows above the image, so only its bottom corners fall inside.
    if (s.art == Art::PanelTop) {
        shape.addRoundedRect(QRectF(left, 0.5, width, 30), 6, 6);
    } else {
        shape.addRoundedRect(QRectF(left, -30, width, s.height - 0.5 + 30), 6, 6);
    }
    p.setClipRect(QRect(0, 0, s.width, s.height));
    p.fillPath(shape, pal::kPanel);
    p.setPen(QPen(pal::kPanelEdge, 1));
    p.drawPath(shape);
}

void paintNumberBox(QPainter& p, const ImageSpec& s) {
    if (s.art == Art::NumberBoxMiddle) {
        paintRows(p, s.width, s.height, numberBoxRow);
        return;
    }
    // Draw the whole band and round off the outer corners with a rounded mask.
    QImage band(s.width, s.height, QImage::Format_ARGB32_Premultiplied);
    band.fill(Qt::transparent);
    {
        QPainter bp(&band);
        paintRows(bp, s.width, s.height, numberBoxRow);
    }
    // Any variant other than "left" gives the right end. The 20-pixel overhang on the inner side
    // keeps that side square where it meets the middle piece.
    const bool left = s.variant == "left";
    QPainterPath shape;
    const double r = 6;
    shape.addRoundedRect(
        left ? QRectF(0, 0, s.width + 20, s.height) : QRectF(-20, 0, s.width + 20, s.height), r, r);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(shape);
    p.drawImage(0, 0, band);
    p.setClipping(false);
    // The rounded edge itself, in the box's border colour.
    p.setPen(QPen(pal::kLeafEdge, 1));
    p.setBrush(Qt::NoBrush);
    QPainterPath outline;
    // The outline is inset half a pixel, with its radius cut by half a pixel, so the pen lies on
    // the outermost pixels inside the clip.
    outline.addRoundedRect(left ? QRectF(0.5, 0.5, s.width + 20, s.height - 1)
                                : QRectF(-20.5, 0.5, s.width + 20, s.height - 1),
                           r - 0.5, r - 0.5);
    p.drawPath(outline);
}

void paintStatusBox(QPainter& p, const ImageSpec& s) {
    const QColor edge(180, 184, 170);
    const QColor fill(253, 253, 249);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Every status piece gets edge-coloured first and last rows with fill between; the middle
    // piece stops there.
    for (int y = 0; y < s.height; ++y) {
        const QColor c = (y == 0 || y == s.height - 1) ? edge : fill;
        p.fillRect(QRect(0, y, s.width, 1), c);
    }
    if (s.art == Art::StatusBoxMiddle) return;
    // The outer column is 0 for "left" and the last column for any other variant. After its side
    // edge is drawn, its top and bottom pixels are cleared, which gives 1-pixel cut corners.
    const int outer = s.variant == "left" ? 0 : s.width - 1;
    p.fillRect(QRect(outer, 1, 1, s.height - 2), edge);
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.fillRect(QRect(outer, 0, 1, 1), Qt::black);
    p.fillRect(QRect(outer, s.height - 1, 1, 1), Qt::black);
}

}  // namespace

void paintFrameArt(QPainter& p, const ImageSpec& s) {
    switch (s.art) {
        case Art::TitleBar:
            paintRows(p, s.width, s.height, titleRow);
            break;
        case Art::TitleCap:
            paintRows(p, s.width, s.height, titleRow);
            clearRoundedCorner(p, s.width, s.height, s.variant == "left", true, 4);
            break;
        case Art::BannerBand:
            paintRows(p, s.width, s.height, bannerRow);
            break;
        case Art::Body:
            paintRows(p, s.width, s.height, bodyRow);
            break;
        case Art::BottomBar:
            paintRows(p, s.width, s.height, bottomBarRow);
            break;
        case Art::BottomCorner: {
            paintRows(p, s.width, s.height, bottomBarRow);
            const bool left = s.variant == "left";
            // The outer column continues the window's grey side line.
            p.fillRect(QRect(left ? 0 : s.width - 1, 0, 1, s.height), pal::kSilverDark);
            // The corner is cleared after the side line so that line is rounded off together with
            // the fill.
            clearRoundedCorner(p, s.width, s.height, left, false, 3);
            break;
        }
        case Art::Separator: {
            p.setRenderHint(QPainter::Antialiasing, false);
            for (int x = 0; x < s.width; ++x) {
                // Only row 3 is painted, fading from white at each end to grey 40 pixels in. For
                // the 245-wide separator, x = 20 gives t = 0.5, and x from 40 to 204 is full grey.
                const double edge = std::min(x, s.width - 1 - x) / 40.0;
                const double t = std::min(1.0, edge);
                p.fillRect(QRect(x, 3, 1, 1), mix(pal::kWhite, QColor(184, 190, 170), t));
            }
            break;
        }
        case Art::PanelTop:
        case Art::PanelMiddle:
        case Art::PanelBottom:
            paintPanel(p, s);
            break;
        case Art::NumberBoxMiddle:
        case Art::NumberBoxEnd:
            paintNumberBox(p, s);
            break;
        case Art::StatusBoxEnd:
        case Art::StatusBoxMiddle:
            paintStatusBox(p, s);
            break;
        case Art::StatusGrip:
            // Columns 0 (dark) and 1 (white) span every row except the first and last.
            p.fillRect(QRect(0, 1, 1, s.height - 2), pal::kSilverDark);
            p.fillRect(QRect(1, 1, 1, s.height - 2), pal::kWhite);
            break;
        default:
            break;
    }
}

}  // namespace vocari::skingen

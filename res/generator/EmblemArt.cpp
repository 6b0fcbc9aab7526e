/*
 * Paints the emblem-like skin pieces: the title pictures, the phone and large logos, the call and
 * direction icons, the speaker, the microphone and the cursor hands. paintEmblemArt dispatches on
 * the art kind, and each painter draws at fixed coordinates in the logical pixels of the image.
 * Several reuse handsetPath, paintEmblem and paintWordmark from the shared helpers, so changes to
 * those show up here too.
 */
#include <QFontMetricsF>
#include <QLinearGradient>
#include <cmath>

#include "Art.h"
#include "Palette.h"

namespace vocari::skingen {

namespace pal = palette;

namespace {

// Title pictures are copied opaquely onto the title bar at y = 3, so they carry
// the bar's own rows behind them.
void paintTitlePicture(QPainter& p, const ImageSpec& s) {
    p.setRenderHint(QPainter::Antialiasing, false);
    // Image row y is filled with title row y + 3, so image row 0 matches bar row 3. Antialiasing
    // is off so that each fill is exactly one pixel row.
    for (int y = 0; y < s.height; ++y) p.fillRect(QRect(0, y, s.width, 1), titleRow(y + 3));
    p.setRenderHint(QPainter::Antialiasing);
    // The 15 px disc is centred on y 9.5. It is nearly opaque white with a forest handset inset by
    // 3 px.
    const QRectF disc(1, 2, 15, 15);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawEllipse(disc);
    p.setBrush(pal::kForest);
    p.drawPath(handsetPath(disc.adjusted(3, 3, -3, -3)));
    const bool main = s.art == Art::MainTitle;
    // The text starts at x 21, so it may use the width less 22 px. The main title starts at 14 px
    // in the normal width; other titles start at 12 px condensed.
    const QFont font = fittedFont(s.variant, s.width - 22, main ? 14 : 12, true, !main);
    p.setFont(font);
    const QFontMetricsF fm(font);
    // Centres the text on y 9.5, the disc's centre, and draws a translucent green copy one pixel
    // lower as its shadow.
    const double baseline = std::round(9.5 + (fm.ascent() - fm.descent()) / 2);
    p.setPen(QColor(60, 96, 18, 150));
    p.drawText(QPointF(21, baseline + 1), s.variant);
    p.setPen(pal::kWhite);
    p.drawText(QPointF(21, baseline), s.variant);
}

void paintPhoneLogo(QPainter& p, const ImageSpec& s) {
    // The 46 px emblem is centred horizontally at the top. The wordmark is measured with the same
    // 15 px bold font paintWordmark uses, since 15 px is below its spacing change, so the centring
    // is exact.
    paintEmblem(p, QRectF((s.width - 46) / 2.0, 1, 46, 46));
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = skinFont(15, true, false);
    const double w = QFontMetricsF(font).horizontalAdvance("Vocari");
    paintWordmark(p, "Vocari", std::round((s.width - w) / 2), 63, 15, pal::kDeepForest);
}

void paintLargeLogo(QPainter& p) {
    // The emblem is 74 px at (6, 7). The 36 px wordmark at x 90 falls in paintWordmark's tighter
    // letter spacing, and the tag line follows at y 70.
    paintEmblem(p, QRectF(6, 7, 74, 74));
    p.setRenderHint(QPainter::Antialiasing);
    paintWordmark(p, "Vocari", 90, 50, 36, pal::kDeepForest);
    QFont tag = skinFont(12, false, false);
    p.setFont(tag);
    p.setPen(pal::kOlive);
    p.drawText(QPointF(93, 70), QStringLiteral("telefon internetowy"));
}

void paintCallIcon(QPainter& p, const ImageSpec& s) {
    // The variant "active" gets a green gradient disc with a white handset; any other variant gets
    // a light outlined disc with an olive handset.
    const bool active = s.variant == "active";
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(0.5, 0.5, s.width - 1, s.height - 1);
    if (active) {
        QLinearGradient g(disc.topLeft(), disc.bottomLeft());
        g.setColorAt(0, QColor(110, 170, 50));
        g.setColorAt(1, pal::kDeepForest);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
    } else {
        p.setPen(QPen(pal::kLeafEdge, 1));
        p.setBrush(pal::kLeafLight);
    }
    p.drawEllipse(disc);
    p.setPen(Qt::NoPen);
    p.setBrush(active ? pal::kWhite : pal::kOlive);
    p.drawPath(handsetPath(disc.adjusted(4.5, 4.5, -4.5, -4.5)));
}

// Builds the arrow outward from its tip, and dir flips it. Pointing down, the body lies above the
// tip. The head is 11 px wide and 6 px deep, and the 4.4 px shaft reaches 13 px from the tip.
void paintArrow(QPainter& p, const QPointF& tip, bool down, const QColor& c) {
    const double dir = down ? 1 : -1;
    QPainterPath a;
    a.moveTo(tip);
    a.lineTo(tip.x() - 5.5, tip.y() - dir * 6);
    a.lineTo(tip.x() - 2.2, tip.y() - dir * 6);
    a.lineTo(tip.x() - 2.2, tip.y() - dir * 13);
    a.lineTo(tip.x() + 2.2, tip.y() - dir * 13);
    a.lineTo(tip.x() + 2.2, tip.y() - dir * 6);
    a.lineTo(tip.x() + 5.5, tip.y() - dir * 6);
    a.closeSubpath();
    p.setPen(QPen(c.darker(125), 1));
    p.setBrush(c);
    p.drawPath(a);
}

void paintDirectionIcon(QPainter& p, const ImageSpec& s) {
    const bool in = s.variant == "in";
    p.setRenderHint(QPainter::Antialiasing);
    // The same disc as the call icon, with the direction's arrow beside it.
    const QRectF disc(0.5, 7.5, 21, 21);
    p.setPen(QPen(pal::kPanelEdge, 1));
    p.setBrush(pal::kPanel);
    p.drawEllipse(disc);
    p.setPen(Qt::NoPen);
    p.setBrush(pal::kOlive);
    p.drawPath(handsetPath(disc.adjusted(4.5, 4.5, -4.5, -4.5)));
    // "in" gets a green arrow pointing down with its tip at y 16.5, so it spans y 3.5 to 16.5. Any
    // other variant gets an amber arrow pointing up from y 2.5 to 15.5.
    if (in) {
        paintArrow(p, QPointF(23.5, 16.5), true, pal::kMoss);
    } else {
        paintArrow(p, QPointF(23.5, 2.5), false, pal::kAmber);
    }
}

void paintSpeaker(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath cone;
    cone.moveTo(1.5, 5.5);
    cone.lineTo(4.5, 5.5);
    cone.lineTo(8.5, 2.0);
    cone.lineTo(8.5, 14.0);
    cone.lineTo(4.5, 10.5);
    cone.lineTo(1.5, 10.5);
    cone.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(pal::kOlive);
    p.drawPath(cone);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(pal::kMoss, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Both arcs run from −55° to +55° on the right side of their rectangles, in sixteenths of a
    // degree, as two sound waves growing outward.
    p.drawArc(QRectF(6.5, 5.0, 5, 6), -55 * 16, 110 * 16);
    p.drawArc(QRectF(6.0, 2.0, 9, 12), -55 * 16, 110 * 16);
}

void paintMicrophone(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(pal::kOlive);
    p.drawRoundedRect(QRectF(5.5, 0.5, 5, 9.5), 2.5, 2.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(pal::kMoss, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Starting at 180° and sweeping 180° draws the lower half of the ellipse, the holder curving
    // under the capsule.
    p.drawArc(QRectF(3.2, 2.5, 9.6, 9.5), 180 * 16, 180 * 16);
    p.setPen(QPen(pal::kOlive, 1.4, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(8, 12.2), QPointF(8, 14.6));
    p.setPen(QPen(pal::kOlive, 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 15), QPointF(11, 15));
}

// Monochrome hands, drawn without smoothing: black outline, white inside.
void paintCursor(QPainter& p, const ImageSpec& s) {
    const bool grab = s.variant == "grab";
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath hand;
    // The overlapping pieces are filled as one with the winding rule, and simplified() merges them
    // into a single outline. The black pen therefore traces only the hand's silhouette, not the
    // seams between its parts.
    hand.setFillRule(Qt::WindingFill);
    if (grab) {
        // A closed fist seen from above; the knuckles start at the hot spot's row.
        hand.addRoundedRect(QRectF(3, 4, 18, 14), 4, 4);
        for (int i = 0; i < 4; ++i) hand.addEllipse(QRectF(4 + i * 4.3, 0, 5, 7));
        hand.addRoundedRect(QRectF(0, 7, 7, 6), 3, 3);
        hand = hand.simplified();
    } else {
        // Index finger up, its tip at the hot spot.
        hand.addRoundedRect(QRectF(5, 0, 5, 16), 2.5, 2.5);
        hand.addRoundedRect(QRectF(5, 10, 16, 14), 4, 4);
        for (int i = 0; i < 3; ++i) hand.addRoundedRect(QRectF(9.5 + i * 3.8, 8, 4.3, 6), 2, 2);
        hand.addRoundedRect(QRectF(0, 13, 8, 5), 2.5, 2.5);
        hand = hand.simplified();
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(hand);
    p.setPen(QPen(Qt::black, 1));
    // The short lines split the white fill into knuckles or fingers. They sit between the pieces
    // at the same 4.3 px and 3.8 px steps used to place them.
    if (grab) {
        for (int i = 1; i < 4; ++i) p.drawLine(QPointF(4 + i * 4.3, 3), QPointF(4 + i * 4.3, 6));
    } else {
        for (int i = 1; i < 3; ++i)
            p.drawLine(QPointF(9.5 + i * 3.8, 9), QPointF(9.5 + i * 3.8, 12));
    }
    (void)s;
}

}  // namespace

void paintEmblemArt(QPainter& p, const ImageSpec& s) {
    switch (s.art) {
        case Art::MainTitle:
        case Art::WebTitle:
            paintTitlePicture(p, s);
            break;
        case Art::PhoneLogo:
            paintPhoneLogo(p, s);
            break;
        case Art::LargeLogo:
            paintLargeLogo(p);
            break;
        case Art::CallIcon:
            paintCallIcon(p, s);
            break;
        case Art::DirectionIcon:
            paintDirectionIcon(p, s);
            break;
        case Art::Speaker:
            paintSpeaker(p);
            break;
        case Art::Microphone:
            paintMicrophone(p);
            break;
        case Art::Cursor:
            paintCursor(p, s);
            break;
        // Art kinds not listed here leave the canvas transparent.
        default:
            break;
    }
}

}  // namespace vocari::skingen

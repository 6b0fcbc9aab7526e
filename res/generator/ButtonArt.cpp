/*
 * Paints the button-like skin pieces: captioned buttons, the call and hang-up buttons with a
 * handset, dial keys, tabs, the round window buttons and the padlock. paintButtonArt dispatches on
 * the art kind. Each painter turns the face state (Hover, Pressed, Disabled, or the default normal
 * face) into colours, through FaceStyle or its own switch, and then draws. A Pressed face is drawn
 * sunken: its contents move one pixel right and down. Sizes come from the ImageSpec in logical
 * pixels, and the rectangles sit on half-pixel offsets so that 1 px lines land on pixel centres.
 */
#include <QFontMetricsF>
#include <QLinearGradient>
#include <cmath>

#include "Art.h"
#include "Palette.h"

namespace vocari::skingen {

namespace pal = palette;

namespace {

// Holds the colours of one face state: the vertical fill runs from top to bottom, the border is
// drawn over it, and text colours the caption or icon. sunken is set only for pressed faces and
// moves the contents by one pixel.
struct FaceStyle {
    QColor top, bottom, border, text;
    QColor shine;  // the inner line under the top edge; invalid for none
    bool sunken;
};

// The normal face is white fading to light grey. Hover is a pale green, and Pressed reverses to a
// darker top with a sunken look. Disabled has no shine and uses the muted text colour.
FaceStyle neutralFace(Face f) {
    switch (f) {
        case Face::Hover:
            return {QColor(250, 253, 242), QColor(214, 234, 176), pal::kMoss,
                    pal::kDeepForest,      pal::kWhite,           false};
        case Face::Pressed:
            return {QColor(176, 212, 120), QColor(206, 230, 164), pal::kForest,
                    pal::kDeepForest,      QColor(150, 190, 96),  true};
        case Face::Disabled:
            return {QColor(244, 245, 241),
                    QColor(236, 237, 232),
                    QColor(208, 211, 201),
                    pal::kMuted,
                    QColor(),
                    false};
        default:
            return {pal::kWhite, QColor(226, 230, 216), QColor(160, 168, 144), pal::kInk, QColor(),
                    false};
    }
}

// Derives each state from the three given shades with QColor's lighter and darker factors; for
// example, 112 means 12 % lighter. The text is always white, except that Disabled returns the
// neutral disabled face, so a disabled call or hang-up button looks like any disabled button.
FaceStyle colouredFace(Face f, const QColor& light, const QColor& base, const QColor& dark) {
    switch (f) {
        case Face::Hover:
            return {light.lighter(112), base.lighter(110),  dark,
                    pal::kWhite,        light.lighter(125), false};
        case Face::Pressed:
            return {dark, base, dark.darker(115), pal::kWhite, dark.darker(110), true};
        case Face::Disabled:
            return neutralFace(Face::Disabled);
        default:
            return {light, base, dark, pal::kWhite, light.lighter(115), false};
    }
}

// Call and hang-up buttons get their green or brick colours. Every other art kind, including those
// without a caption, uses the neutral face.
FaceStyle faceStyle(const ImageSpec& s) {
    if (s.art == Art::CallButton) {
        return colouredFace(s.face, QColor(150, 204, 82), QColor(96, 156, 40), QColor(66, 112, 24));
    }
    if (s.art == Art::HangUpButton) {
        return colouredFace(s.face, pal::kBrickLight, pal::kBrick, pal::kBrickDark);
    }
    return neutralFace(s.face);
}

// Fills the rounded rectangle first, then the shine, then the border, so the outline sits above
// both. The shine is one pixel below the top edge and stops a radius short of each side, so it
// stays inside the rounded corners.
void paintFace(QPainter& p, const QRectF& r, double radius, const FaceStyle& st) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, st.top);
    g.setColorAt(1, st.bottom);
    p.setPen(Qt::NoPen);
    p.fillPath(path, g);
    if (st.shine.isValid()) {
        p.setPen(QPen(st.shine, 1));
        const double y = r.top() + 1.0;
        p.drawLine(QPointF(r.left() + radius, y), QPointF(r.right() - radius, y));
    }
    p.setPen(QPen(st.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A caption on a text button; coloured buttons carry their handset before it.
void paintTextButton(QPainter& p, const ImageSpec& s) {
    const FaceStyle st = faceStyle(s);
    // The half-pixel inset puts the 1 px border on pixel centres along all four edges.
    const QRectF r(0.5, 0.5, s.width - 1, s.height - 1);
    p.setRenderHint(QPainter::Antialiasing);
    paintFace(p, r, s.height >= 25 ? 5 : 4, st);

    const bool iconic = s.art == Art::CallButton || s.art == Art::HangUpButton;
    // The preferred caption size grows with button height: 13 px from 30 px tall, 12 px from 25,
    // and 11 px below that.
    const int preferred = s.height >= 30 ? 13 : (s.height >= 25 ? 12 : 11);
    const double icon = iconic ? 14 : 0;
    const double gap = iconic ? 5 : 0;
    // The caption gets the width less 10 px of padding, less the 14 px icon and 5 px gap on call
    // and hang-up buttons. An 80 px call button leaves 80 − 10 − 14 − 5 = 51 px for its text.
    const QFont font = fittedFont(s.variant, s.width - 10 - icon - gap, preferred, true, true);
    const QFontMetricsF fm(font);
    const double textW = fm.horizontalAdvance(s.variant);
    const double total = icon + gap + textW;
    const double shift = st.sunken ? 1 : 0;
    // The icon, gap and text are centred together as one group. The sunken shift is added after
    // rounding, so a pressed face moves by exactly one pixel.
    double x = std::round((s.width - total) / 2) + shift;
    const double mid = s.height / 2.0 + shift;

    if (iconic) {
        // The icon box is centred on mid and rounded to a whole pixel row.
        QRectF box(x, std::round(mid - icon / 2), icon, icon);
        QPainterPath hs = handsetPath(box);
        if (s.art == Art::HangUpButton) {
            // The handset laid down: turned so both ends point downwards.
            QTransform t;
            t.translate(box.center().x(), box.center().y());
            t.rotate(135);
            t.translate(-box.center().x(), -box.center().y());
            hs = t.map(hs);
        }
        p.setPen(Qt::NoPen);
        // The dark copy one pixel lower acts as a drop shadow; disabled buttons are drawn flat
        // without it.
        if (s.face != Face::Disabled) {
            p.setBrush(QColor(0, 0, 0, 60));
            p.drawPath(hs.translated(0, 1));
        }
        p.setBrush(st.text);
        p.drawPath(hs);
        x += icon + gap;
    }
    p.setFont(font);
    // Centres the span from ascent to descent on mid. For example, with ascent 10, descent 3 and
    // mid 12.5, the baseline is round(16) = 16.
    const double baseline = std::round(mid + (fm.ascent() - fm.descent()) / 2);
    // Only the coloured buttons get a text shadow, because their captions are white on a saturated
    // fill.
    if (iconic && s.face != Face::Disabled) {
        p.setPen(QColor(0, 0, 0, 70));
        p.drawText(QPointF(x, baseline + 1), s.variant);
    }
    p.setPen(st.text);
    p.drawText(QPointF(x, baseline), s.variant);
}

// Keeps its own colour set, close to the neutral face but slightly different in each state. The
// corner radius is always 5.
void paintDialKey(QPainter& p, const ImageSpec& s) {
    FaceStyle st;
    switch (s.face) {
        case Face::Hover:
            st = {QColor(250, 253, 240), QColor(218, 236, 182), pal::kMoss,
                  pal::kDeepForest,      pal::kWhite,           false};
            break;
        case Face::Pressed:
            st = {QColor(170, 208, 112), QColor(204, 230, 160), pal::kForest,
                  pal::kDeepForest,      QColor(146, 186, 90),  true};
            break;
        case Face::Disabled:
            st = {QColor(246, 247, 243),
                  QColor(240, 241, 236),
                  QColor(214, 218, 206),
                  pal::kMuted,
                  QColor(),
                  false};
            break;
        default:
            st = {pal::kWhite, QColor(232, 236, 222), QColor(172, 184, 148), pal::kInk, QColor(),
                  false};
            break;
    }
    p.setRenderHint(QPainter::Antialiasing);
    paintFace(p, QRectF(0.5, 0.5, s.width - 1, s.height - 1), 5, st);
    // The asterisk is drawn at 22 px and moved 2 px lower, while every other key label uses 16 px.
    // drawCentredGlyphs then centres each label on its ink.
    const bool star = s.variant == "*";
    QFont font = skinFont(star ? 22 : 16, true, false);
    const double shift = st.sunken ? 1 : 0;
    p.setPen(st.text);
    QRectF box(shift, shift + (star ? 2 : 0), s.width, s.height);
    drawCentredGlyphs(p, box, s.variant, font);
}

// Small line icons of the tabs, drawn into a 22 × 22 box.
void paintTabIcon(QPainter& p, const QString& which, const QRectF& b, const QColor& c) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF m = b.center();
    if (which == "phone") {
        p.drawPath(handsetPath(b.adjusted(1, 1, -1, -1)));
    } else if (which == "options") {
        QPainterPath gear;
        for (int i = 0; i < 8; ++i) {
            QPainterPath tooth;
            tooth.addRoundedRect(QRectF(-2.2, -10.0, 4.4, 6.0), 1.0, 1.0);
            QTransform t;
            t.translate(m.x(), m.y());
            t.rotate(i * 45.0);
            gear = gear.united(t.map(tooth));
        }
        QPainterPath ring;
        ring.addEllipse(m, 7.2, 7.2);
        gear = gear.united(ring);
        QPainterPath hole;
        hole.addEllipse(m, 3.0, 3.0);
        p.drawPath(gear.subtracted(hole));
    } else if (which == "account") {
        p.drawEllipse(QPointF(m.x(), b.top() + 6.5), 4.6, 4.6);
        QPainterPath body;
        body.moveTo(b.left() + 2.5, b.bottom() - 1);
        body.cubicTo(b.left() + 2.5, b.top() + 11.5, b.right() - 2.5, b.top() + 11.5,
                     b.right() - 2.5, b.bottom() - 1);
        body.closeSubpath();
        p.drawPath(body);
    } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(c, 2.2));
        p.drawEllipse(m, 8.6, 8.6);
        p.setPen(QPen(c, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(m, QPointF(m.x(), m.y() - 5.5));
        p.drawLine(m, QPointF(m.x() + 4.2, m.y() + 2.0));
    }
    p.restore();
}

// Unknown names fall back to the history label, in step with the clock icon that paintTabIcon
// draws for them.
QString tabLabel(const QString& which) {
    if (which == "phone") return QStringLiteral("Telefon");
    if (which == "options") return QStringLiteral("Opcje");
    if (which == "account") return QStringLiteral("Konto");
    return QStringLiteral("Historia");
}

// Tabs touch each other; the last column stays clear so each reads as its own.
// The selected (pressed) face is white and open at the bottom, joining the page.
void paintTab(QPainter& p, const ImageSpec& s) {
    // The pressed face marks the current tab. Hover only changes colours, while every other face,
    // Disabled included, is drawn as a plain unselected tab.
    const bool selected = s.face == Face::Pressed;
    const bool hover = s.face == Face::Hover;
    const double w = s.width - 1;
    const double h = s.height;
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The rounded shape is 8 px taller than the image, so the clip below cuts off its bottom
    // corners and bottom edge. That leaves the tab open at the bottom.
    shape.addRoundedRect(QRectF(0.5, 0.5, w - 1, h + 8), 6, 6);
    QLinearGradient g(0, 0, 0, h);
    if (selected) {
        g.setColorAt(0, pal::kWhite);
        g.setColorAt(1, pal::kWhite);
    } else if (hover) {
        g.setColorAt(0, QColor(250, 253, 242));
        g.setColorAt(1, QColor(214, 234, 176));
    } else {
        g.setColorAt(0, QColor(248, 250, 243));
        g.setColorAt(1, QColor(224, 230, 210));
    }
    p.save();
    // The clip also covers the accent strip, and save/restore drops it again before the line under
    // the tab and the icon are drawn.
    p.setClipRect(QRectF(0, 0, s.width, h));
    p.fillPath(shape, g);
    p.setPen(QPen(hover ? pal::kMoss : pal::kTabEdge, 1));
    p.drawPath(shape);
    if (selected) {
        // The accent strip along the top of the current tab.
        QPainterPath strip;
        // Intersecting a rounded rectangle 8 px tall with a band 3 px tall leaves a bar with
        // rounded top corners and a square bottom.
        strip.addRoundedRect(QRectF(1, 1, w - 2, 8), 5, 5);
        QPainterPath band;
        band.addRect(QRectF(1, 1, w - 2, 3));
        p.fillPath(strip.intersected(band), pal::kMoss);
    }
    p.restore();
    if (!selected) {
        // The line under unselected tabs is the top edge of the page.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(pal::kTabEdge);
        p.drawLine(0, s.height - 1, s.width - 1, s.height - 1);
        p.setRenderHint(QPainter::Antialiasing);
    }

    const QColor ink = selected ? pal::kForest : (hover ? pal::kDeepForest : pal::kOlive);
    // The selected tab's icon sits one pixel higher.
    const double top = selected ? 6 : 7;
    // The 22 px icon box is centred in w and rounded to a whole pixel.
    paintTabIcon(p, s.variant, QRectF(std::round((w - 22) / 2.0), top, 22, 22), ink);
    const QString label = tabLabel(s.variant);
    // The label may use w − 6 px, starting from 11 px bold condensed and shrinking as needed.
    const QFont font = fittedFont(label, static_cast<int>(w) - 6, 11, true, true);
    p.setFont(font);
    p.setPen(selected ? pal::kInk : ink);
    const QFontMetricsF fm(font);
    const double tx = std::round((w - fm.horizontalAdvance(label)) / 2.0);
    // The baseline is 34 px below the icon's top, under the 22 px icon.
    p.drawText(QPointF(tx, top + 34), label);
}

// Draws a 12 px disc on half-pixel offsets. Only the variant "close" gets a cross; any other
// variant gets a minus bar. Disabled falls into the default colours, and the outline is the disc
// colour mixed 18 % towards black.
void paintWindowButton(QPainter& p, const ImageSpec& s) {
    const bool close = s.variant == "close";
    QColor disc, glyph;
    switch (s.face) {
        case Face::Hover:
            disc = close ? pal::kBrickLight : pal::kWhite;
            glyph = close ? pal::kWhite : pal::kForest;
            break;
        case Face::Pressed:
            disc = close ? pal::kBrickDark : pal::kDeepForest;
            glyph = pal::kWhite;
            break;
        default:
            disc = mix(pal::kTitleMid, pal::kDeepForest, 0.45);
            glyph = pal::kWhite;
            break;
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mix(disc, QColor(0, 0, 0), 0.18), 1));
    p.setBrush(disc);
    p.drawEllipse(QRectF(0.5, 0.5, 12, 12));
    p.setPen(QPen(glyph, 1.7, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(4.2, 4.2), QPointF(8.8, 8.8));
        p.drawLine(QPointF(8.8, 4.2), QPointF(4.2, 8.8));
    } else {
        p.drawLine(QPointF(3.8, 7.0), QPointF(9.2, 7.0));
    }
}

void paintPadlock(QPainter& p, const ImageSpec& s) {
    // The Disabled face is drawn as an open, grey lock.
    const bool open = s.face == Face::Disabled;
    QColor light, dark;
    switch (s.face) {
        case Face::Hover:
            light = QColor(255, 218, 80), dark = QColor(214, 166, 8);
            break;
        case Face::Pressed:
            light = QColor(214, 170, 24), dark = QColor(160, 122, 0);
            break;
        case Face::Disabled:
            light = QColor(206, 208, 202), dark = QColor(160, 162, 156);
            break;
        default:
            light = QColor(240, 200, 60), dark = pal::kGold;
            break;
    }
    // A pressed lock moves the shackle and the body by one pixel.
    const double d = s.face == Face::Pressed ? 1 : 0;
    p.setRenderHint(QPainter::Antialiasing);
    // Shackle: closed sits in both holes; open swings up out of the right one.
    p.setPen(QPen(open ? QColor(150, 152, 146) : QColor(120, 120, 116), 2.0));
    p.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    // The web window narrows the padlock button to 17 columns; the lock stays inside them.
    const double cx = 8.5 + d;
    const double bodyTop = 9.0 + d;
    // Open, the shackle is lifted: its left leg hangs free above the body.
    const double top = open ? 0.5 + d : 3.0 + d;
    // Closed, the left leg starts at bodyTop (9) and rises to 6.5. Open, it starts at 5.5 and
    // rises to 4, so it hangs clear of the body, which begins at 8.5. With cx = 8.5 the legs stand
    // at 4.7 and 12.3.
    shackle.moveTo(cx - 3.8, open ? top + 5.0 : bodyTop);
    shackle.lineTo(cx - 3.8, top + 3.5);
    // The arc starts at 180° and sweeps −180°, so it runs clockwise over the top from the left leg
    // to the right leg. The right leg then always goes down to the body.
    shackle.arcTo(QRectF(cx - 3.8, top, 7.6, 7.0), 180, -180);
    shackle.lineTo(cx + 3.8, bodyTop);
    p.drawPath(shackle);
    // The body runs from x 2.5 to 14.5. The keyhole below is a small dot with a slot beneath it,
    // drawn a darker shade than the body.
    QRectF body(2.5 + d, 8.5 + d, 12, 8.5);
    QLinearGradient g(body.topLeft(), body.bottomLeft());
    g.setColorAt(0, light);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(130), 1));
    p.setBrush(g);
    p.drawRoundedRect(body, 1.8, 1.8);
    p.setPen(Qt::NoPen);
    p.setBrush(dark.darker(160));
    p.drawEllipse(QPointF(body.center().x(), body.center().y() - 0.5), 1.4, 1.4);
    p.drawRect(QRectF(body.center().x() - 0.6, body.center().y(), 1.2, 2.5));
}

}  // namespace

// Every art kind not listed here, which includes text, call and hang-up buttons, goes to
// paintTextButton.
void paintButtonArt(QPainter& p, const ImageSpec& s) {
    switch (s.art) {
        case Art::DialKey:
            paintDialKey(p, s);
            break;
        case Art::Tab:
            paintTab(p, s);
            break;
        case Art::WindowButton:
            paintWindowButton(p, s);
            break;
        case Art::Padlock:
            paintPadlock(p, s);
            break;
        default:
            paintTextButton(p, s);
            break;
    }
}

}  // namespace vocari::skingen

#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include "SkinTable.h"

namespace vocari::skingen {

// Fonts: DejaVu (fonts-dejavu-core) has every Polish letter and hints well at
// small sizes; the condensed cut keeps the longer captions inside the buttons.
QFont skinFont(int pixelSize, bool bold, bool condensed);
// The largest size from `pixelSize` down that keeps `text` within `maxWidth`.
QFont fittedFont(const QString& text, int maxWidth, int pixelSize, bool bold, bool condensed);
// Draws text centred on its ink, not on the font's line box, so single glyphs such
// as "*" sit in the middle of a key.
void drawCentredGlyphs(QPainter& p, const QRectF& box, const QString& text, const QFont& font);

QColor mix(const QColor& a, const QColor& b, double t);

// The product's handset, fitted into `box` (earpiece top left, mouthpiece bottom right).
QPainterPath handsetPath(const QRectF& box);
// The round emblem: a green disc with a white handset and two sound waves.
void paintEmblem(QPainter& p, const QRectF& disc, bool greyed = false);
// "Vocari" in the logo's lettering with its left edge at x and baseline at y.
void paintWordmark(QPainter& p, const QString& text, double x, double baseline, int pixelSize,
                   const QColor& colour);

// Row colours of the bands, shared by the pieces that must meet seamlessly.
QColor titleRow(int y);      // 24 rows
QColor bottomBarRow(int y);  // 32 rows
QColor numberBoxRow(int y);  // 40 rows

// The drawing families; each paints on a transparent canvas of the image's size.
void paintButtonArt(QPainter& p, const ImageSpec& s);
void paintFrameArt(QPainter& p, const ImageSpec& s);
void paintEmblemArt(QPainter& p, const ImageSpec& s);

// A transparent canvas painted by the image's family, then flattened to 24 bits:
// soft edges are blended against the image's backdrop and the rest becomes the key
// colour exactly, so a pixel is either key or opaque. At a scale above 1 the same
// drawing is made on a canvas that many times larger, so edges are smoothed at the
// screen's own pixels and the key colour is decided there, never scaled into an edge.
QImage renderSkinImage(const ImageSpec& s, double scale = 1.0);
QImage flattenToKey(const QImage& canvas, const QColor& backdrop, bool opaque);

}  // namespace vocari::skingen

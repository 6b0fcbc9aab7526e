#pragma once

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include "resources/SkinScales.h"

// The program's compiled-in images and built-in pages. Skin images are addressed by
// their number and keep the key colour RGB(255, 0, 255) where they are transparent;
// the drawing code decides what to do with it. Each is stored at every scale of
// kSkinScales; asked for a screen's device pixel ratio, the nearest one is loaded and
// carries its scale as its own device pixel ratio, so its logical size is always the
// inventory's. UI thread only (QPixmap, QCursor).
namespace vocari::res {

inline constexpr QRgb kKeyColour = 0xFFFF00FFu;

// ":/skin/<id>.bmp" at 1x, ":/skin/<id>@2x.bmp" and so on, whether or not such an
// image exists.
QString skinImagePath(int id, double scale = 1.0);
// The 24-bit image as stored for the scale nearest the ratio, or a null image for an
// unknown number.
QImage skinImageData(int id, double devicePixelRatio = 1.0);
// An image's size in logical pixels (its device pixels over its ratio).
QSize logicalSize(const QImage& image);
// How many skin images this process has decoded so far; windows decode theirs once, so
// painting must not add to it.
int skinImageDecodes();
// The same as a pixmap (key colour still opaque), or a null pixmap.
QPixmap skinImage(int id, double devicePixelRatio = 1.0);
// Cursors 157 (grabbing hand) and 158 (pointing hand), key colour transparent, hot
// spot (7, 0) in logical pixels on the screen. An unknown number gives the arrow cursor.
QCursor skinCursor(int id, double devicePixelRatio = 1.0);
// Icon 316 in all its sizes.
QIcon windowIcon();

// A built-in page or picture by file name ("loading.htm", "BAR.GIF", ...), letter
// case ignored; empty for an unknown or malformed name.
QByteArray builtInPage(const QString& name);
// "text/html" or "image/gif" for a built-in name; empty when unknown.
QByteArray builtInPageMimeType(const QString& name);

}  // namespace vocari::res

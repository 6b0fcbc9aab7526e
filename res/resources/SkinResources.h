#pragma once

#include <QByteArray>
#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

// The program's compiled-in images and built-in pages. Skin images are addressed by
// their number and keep the key colour RGB(255, 0, 255) where they are transparent;
// the drawing code decides what to do with it. UI thread only (QPixmap, QCursor).
namespace vocari::res {

inline constexpr QRgb kKeyColour = 0xFFFF00FFu;

// ":/skin/<id>.bmp", whether or not such an image exists.
QString skinImagePath(int id);
// The 24-bit image as stored, or a null image for an unknown number.
QImage skinImageData(int id);
// How many skin images this process has decoded so far; windows decode theirs once, so
// painting must not add to it.
int skinImageDecodes();
// The same as a pixmap (key colour still opaque), or a null pixmap.
QPixmap skinImage(int id);
// Cursors 157 (grabbing hand) and 158 (pointing hand), key colour transparent, hot
// spot (7, 0). An unknown number gives the arrow cursor.
QCursor skinCursor(int id);
// Icon 316 in all its sizes.
QIcon windowIcon();

// A built-in page or picture by file name ("loading.htm", "BAR.GIF", ...), letter
// case ignored; empty for an unknown or malformed name.
QByteArray builtInPage(const QString& name);
// "text/html" or "image/gif" for a built-in name; empty when unknown.
QByteArray builtInPageMimeType(const QString& name);

}  // namespace vocari::res

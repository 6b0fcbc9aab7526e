/*
 * Loads the compiled-in skin bitmaps at the scale nearest a screen's device pixel ratio and tags
 * each with that scale as its ratio, so its logical size stays the same at any scale. Pixmaps and
 * cursors are built from the single decode path, skinImageData, which also counts decodes.
 * Built-in pages are served by file name. Image, icon and page loading first register the resource
 * bundle, once per process.
 */
#include "SkinResources.h"

#include <QBitmap>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <atomic>
#include <cmath>
#include <mutex>

// Static libraries do not register their resources by themselves.
static void initResourcesOnce() {
    static std::once_flag once;
    // call_once keeps concurrent first calls from registering twice.
    std::call_once(once, [] { Q_INIT_RESOURCE(vocari_res); });
}

namespace vocari::res {

namespace {

QString pagePath(const QString& name) {
    // Names come from addresses the web view asks for: only plain file names.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_-]+\\.(htm|gif)")));
    const QString lower = name.toLower();
    if (!plain.match(lower).hasMatch()) return {};
    return QStringLiteral(":/pages/") + lower;
}

}  // namespace

QString skinImagePath(int id, double scale) {
    return QStringLiteral(":/skin/%1%2.bmp").arg(id).arg(skinScaleSuffix(scale));
}

QSize logicalSize(const QImage& image) {
    // A 25-pixel-wide image at ratio 1.25 is 20 logical pixels wide.
    const double ratio = image.devicePixelRatio();
    return {static_cast<int>(std::lround(image.width() / ratio)),
            static_cast<int>(std::lround(image.height() / ratio))};
}

namespace {
std::atomic<int> g_skinImageDecodes{0};  // any thread
}  // namespace

int skinImageDecodes() { return g_skinImageDecodes; }

QImage skinImageData(int id, double devicePixelRatio) {
    initResourcesOnce();
    // Counted before loading, so a failed load counts too.
    ++g_skinImageDecodes;
    const double scale = skinScaleFor(devicePixelRatio);
    QImage img(skinImagePath(id, scale));
    if (img.isNull()) return {};
    img = img.convertToFormat(QImage::Format_RGB32);
    // Uses the scale actually loaded, not the asked ratio: ratio 1.4 loads 1.5, and ties go to the
    // larger scale.
    img.setDevicePixelRatio(scale);
    return img;
}

QPixmap skinImage(int id, double devicePixelRatio) {
    const QImage img = skinImageData(id, devicePixelRatio);
    return img.isNull() ? QPixmap() : QPixmap::fromImage(img);
}

QCursor skinCursor(int id, double devicePixelRatio) {
    if (id != 157 && id != 158) return QCursor(Qt::ArrowCursor);
    QPixmap pm = skinImage(id, devicePixelRatio);
    if (pm.isNull()) return QCursor(Qt::ArrowCursor);
    // Key-colour pixels become transparent.
    pm.setMask(pm.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    // QCursor takes the hot spot in logical pixels, but the X11 platform hands it to the
    // server unscaled beside the pixmap's own pixels: there it must be in those.
    const double ratio = QGuiApplication::platformName() == u"xcb" ? pm.devicePixelRatio() : 1.0;
    // On xcb at ratio 1.5 the hot spot x is lround(10.5) = 11; elsewhere it stays 7.
    return QCursor(pm, scaledLength(7, ratio), 0);
}

QIcon windowIcon() {
    initResourcesOnce();
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        icon.addFile(QStringLiteral(":/skin/316-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

QByteArray builtInPage(const QString& name) {
    initResourcesOnce();
    const QString path = pagePath(name);
    if (path.isEmpty()) return {};
    QFile f(path);
    // A failed open also gives an empty array, the same as an empty page.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QByteArray builtInPageMimeType(const QString& name) {
    const QString path = pagePath(name);
    if (path.isEmpty() || !QFile::exists(path)) return {};
    // pagePath passes only .htm and .gif names, so anything that is not .gif is HTML.
    return path.endsWith(QLatin1String(".gif")) ? QByteArrayLiteral("image/gif")
                                                : QByteArrayLiteral("text/html");
}

}  // namespace vocari::res

// Renders the program's icon for the desktop's icon theme: the emblem of the window icon
// as PNGs at the sizes launchers and task bars ask for, and as an SVG for any other size.
//
//   vocari_desktop_icons <hicolor folder> <icon name>
//
// writes <hicolor folder>/<N>x<N>/apps/<icon name>.png and scalable/apps/<icon name>.svg.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>
#include <cstdio>

#include "Art.h"

using namespace vocari::skingen;

namespace {

bool fail(const QString& what) {
    std::fprintf(stderr, "vocari_desktop_icons: %s\n", qPrintable(what));
    return false;
}

// The disc fills the square less a margin, as theme icons leave room for the
// launcher's own highlight; at the smallest sizes every pixel is needed for the disc.
QRectF discFor(double size) {
    const double margin = size <= 24 ? 0.5 : size / 32.0;
    return QRectF(margin, margin, size - 2 * margin, size - 2 * margin);
}

bool writePng(const QDir& hicolor, const QString& name, int size) {
    const QString folder = QStringLiteral("%1x%1/apps").arg(size);
    if (!hicolor.mkpath(folder)) return fail("cannot create " + hicolor.filePath(folder));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintEmblem(p, discFor(size));
    }
    const QString file = hicolor.filePath(folder + "/" + name + ".png");
    return image.save(file, "PNG") || fail("cannot write " + file);
}

bool writeSvg(const QDir& hicolor, const QString& name) {
    if (!hicolor.mkpath("scalable/apps")) return fail("cannot create scalable/apps");
    constexpr int kSize = 256;
    QSvgGenerator svg;
    svg.setFileName(hicolor.filePath("scalable/apps/" + name + ".svg"));
    svg.setSize(QSize(kSize, kSize));
    svg.setViewBox(QRect(0, 0, kSize, kSize));
    svg.setTitle(QStringLiteral("Vocari"));
    QPainter p;
    if (!p.begin(&svg)) return fail("cannot write " + svg.fileName());
    paintEmblem(p, discFor(kSize));
    return p.end() || fail("cannot finish " + svg.fileName());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: vocari_desktop_icons <hicolor folder> <icon name>\n");
        return 2;
    }
    QDir hicolor(args[1]);
    if (!hicolor.mkpath(".")) {
        fail("cannot create " + args[1]);
        return 1;
    }
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512})
        if (!writePng(hicolor, args[2], size)) return 1;
    return writeSvg(hicolor, args[2]) ? 0 : 1;
}

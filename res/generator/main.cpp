// Renders every skin image of the program, the window icon, the pictures of the
// built-in pages and a contact sheet, and writes the resource list that rcc compiles.
//
//   vocari_skin_generator <output folder> <contact sheet path> [page file ...]

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "Art.h"
#include "ContactSheet.h"
#include "PageArt.h"
#include "SkinTable.h"
#include "resources/SkinScales.h"

using namespace vocari::skingen;
namespace res = vocari::res;

namespace {

// Printing then returning false lets run end with "return fail(...)".
bool fail(const QString& what) {
    std::fprintf(stderr, "vocari_skin_generator: %s\n", qPrintable(what));
    return false;
}

// The DejaVu files come from a fixed system folder. addApplicationFont's result is not checked, so
// an absent file is skipped without notice.
void loadFonts() {
    const char* files[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansCondensed.ttf",
                           "DejaVuSansCondensed-Bold.ttf"};
    for (const char* f : files) {
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/") + f);
    }
}

// The emblem fills the canvas inset by half a pixel on a transparent background.
QImage windowIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    paintEmblem(p, QRectF(0.5, 0.5, size - 1, size - 1));
    return img;
}

// The sheet of the images at another scale, beside the first: "contact-sheet@2x.png".
QString scaledSheetPath(const QString& sheetPath, double scale) {
    // completeBaseName keeps everything before the last dot, so "a.b.png" at scale 2 becomes
    // "a.b", then the scale suffix, then ".png", in the same folder.
    QFileInfo info(sheetPath);
    return info.dir().filePath(info.completeBaseName() + res::skinScaleSuffix(scale) + "." +
                               info.suffix());
}

bool run(const QString& outDir, const QString& sheetPath, const QStringList& pages) {
    QDir out(outDir);
    if (!out.mkpath("skin") || !out.mkpath("pages")) return fail("cannot create " + outDir);
    // std::map keeps aliases sorted, so the resource list comes out in alias order.
    std::map<QString, QString> files;  // resource alias -> file name under outDir
    std::set<QString> compressed;      // aliases rcc packs; the rest are stored as they are
    std::vector<SheetEntry> sheet, sheet2x;

    std::vector<ImageSpec> byNumber = skinTable();
    std::sort(byNumber.begin(), byNumber.end(),
              [](const ImageSpec& a, const ImageSpec& b) { return a.id < b.id; });
    // All images are written at every scale, but only the 1× and 2× ones go on the contact sheets.
    for (double scale : res::kSkinScales) {
        for (const ImageSpec& s : byNumber) {
            const QImage img = renderSkinImage(s, scale);
            const QString alias =
                QStringLiteral("skin/%1%2.bmp").arg(s.id).arg(res::skinScaleSuffix(scale));
            // Any write failure ends the run at once, leaving the files already written in place.
            if (!img.save(out.filePath(alias), "BMP")) return fail("cannot write " + alias);
            files[alias] = alias;
            // Only the screens that need them decode the larger images; packed, they
            // keep the program small.
            if (scale != 1.0) compressed.insert(alias);
            const QString label =
                QStringLiteral("%1 %2").arg(s.id).arg(QString::fromLatin1(s.role));
            if (scale == 1.0) sheet.push_back({label, img, s.backdrop});
            if (scale == 2.0) sheet2x.push_back({label, img, s.backdrop});
        }
    }
    // Icon 316 is saved as transparent PNGs. Only the 32 and 64 sizes go on the sheet, flattened
    // onto white.
    for (int size : {16, 24, 32, 48, 64, 128}) {
        const QString alias = QStringLiteral("skin/316-%1.png").arg(size);
        const QImage icon = windowIcon(size);
        if (!icon.save(out.filePath(alias), "PNG")) return fail("cannot write " + alias);
        files[alias] = alias;
        if (size == 32 || size == 64) {
            QImage onWhite(icon.size(), QImage::Format_RGB32);
            onWhite.fill(Qt::white);
            QPainter(&onWhite).drawImage(0, 0, icon);
            sheet.push_back({QStringLiteral("316 icon %1").arg(size), onWhite, Qt::white});
        }
    }
    for (const PagePicture& pic : pagePictures()) {
        const QString alias = "pages/" + pic.name;
        if (!writeGif(out.filePath(alias), pic.frames, pic.delayCs)) {
            return fail("cannot write " + alias);
        }
        files[alias] = alias;
        // The sheet shows only the first frame of an animation.
        sheet.push_back({pic.name, pic.frames.front(), Qt::white});
    }
    for (const QString& page : pages) {
        const QString alias = "pages/" + QFileInfo(page).fileName();
        // The old copy is removed first because QFile::copy does not replace an existing file.
        // Pages are keyed by file name alone, so a later page with the same name replaces the
        // earlier one.
        QFile::remove(out.filePath(alias));
        if (!QFile::copy(page, out.filePath(alias))) return fail("cannot copy " + page);
        files[alias] = alias;
    }

    QFile qrc(out.filePath("vocari_res.qrc"));
    // The list is written before the sheets, so it exists even when a sheet later fails to save.
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail("cannot write qrc");
    QTextStream q(&qrc);
    q << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const auto& [alias, file] : files) {
        // A threshold of 0 makes rcc keep the zlib form whatever it saves.
        q << "  <file alias=\"" << alias << "\""
          << (compressed.count(alias) ? " compression-algorithm=\"zlib\" threshold=\"0\"" : "")
          << ">" << file << "</file>\n";
    }
    q << "</qresource>\n</RCC>\n";

    if (!contactSheet(sheet).save(sheetPath, "PNG")) return fail("cannot write " + sheetPath);
    const QString sheet2xPath = scaledSheetPath(sheetPath, 2.0);
    if (!contactSheet(sheet2x).save(sheet2xPath, "PNG")) return fail("cannot write " + sheet2xPath);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform lets the generator run without a display unless a platform is already
    // chosen. The application object must exist before fonts are loaded or text is painted.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Too few arguments exit with 2; a failed run exits with 1.
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: vocari_skin_generator <out dir> <contact sheet> [pages]\n");
        return 2;
    }
    loadFonts();
    return run(args[1], args[2], args.mid(3)) ? 0 : 1;
}

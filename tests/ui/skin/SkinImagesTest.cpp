/*
 * Checks the skin images and built-in pages served by the resources layer against expectations
 * kept in this file. A hand-kept inventory groups image ids by their shared 1x size. The image
 * tests walk that inventory at each scale in kSkinScales: they read each BMP file's header and the
 * decoded image from skinImageData, and look at pixel colours against the magenta key. Other tests
 * cover the nearest-scale choice, the button face tables, the cursors and the window icon. The
 * page tests fetch files by name through builtInPage and check GIF headers, sizes and frame
 * counts, page texts and picture references, and that only exact known names are served.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <array>
#include <vector>

#include "resources/SkinResources.h"

namespace {

using vocari::res::builtInPage;
using vocari::res::kSkinScales;
using vocari::res::scaledLength;
using vocari::res::skinImageData;

// One inventory row: every id in ids has the same width and height in logical pixels, which is the
// size of its 1x image.
struct Sized {
    std::vector<int> ids;
    int width;
    int height;
};

// The inventory of the window Parts, copied here by hand so that a slip in the
// generator's own table shows up.
const std::vector<Sized>& inventory() {
    // Built once, on the first call, by an immediately invoked lambda, so every test iterates the
    // same vector. The keys row is appended after the list because its ids are made by loops.
    static const std::vector<Sized> rows = [] {
        std::vector<Sized> r = {
            {{292, 293}, 3, 32},
            {{294}, 1, 32},
            {{295}, 1, 44},
            {{296}, 1, 24},
            {{297, 299}, 4, 24},
            {{298}, 123, 19},
            {{306}, 1, 344},
            {{319}, 245, 7},
            {{304, 300, 305, 301, 303, 302}, 13, 13},
            {{242, 241, 243}, 73, 21},
            {{327, 329, 328, 330, 320, 331, 324, 326, 325}, 62, 46},
            {{321, 323, 322}, 59, 46},
            {{310}, 169, 1},
            {{311}, 169, 43},
            {{312}, 169, 5},
            {{313}, 1, 40},
            {{314}, 5, 40},
            {{315}, 7, 40},
            {{317, 318}, 21, 21},
            {{176}, 72, 69},
            {{213, 215, 214, 279, 216, 218, 217, 280}, 87, 25},
            {{219, 221, 220, 282, 222, 224, 223, 283, 225, 227, 226, 267, 261, 259, 260, 281},
             83,
             30},
            {{230, 231}, 16, 16},
            {{236, 240}, 30, 30},
            {{336, 339, 338, 337}, 73, 21},
            {{239}, 211, 88},
            {{254, 256, 255, 335}, 82, 27},
            {{248, 250, 249, 334, 251, 253, 252, 341, 245, 247, 246, 340, 257, 244, 258}, 73, 21},
            {{333}, 74, 19},
            {{343, 344, 345}, 2, 19},
            {{346}, 2, 26},
            {{342, 347, 349, 350}, 21, 18},
            {{157, 158}, 32, 32},
        };
        // Keypad faces, all 32 x 30: ids 177 to 212 (36, three faces for each of 12 keys), 268 to
        // 278 (11) and 284, which makes 48 in all.
        Sized keys{{}, 32, 30};
        for (int id = 177; id <= 212; ++id) keys.ids.push_back(id);
        for (int id = 268; id <= 278; ++id) keys.ids.push_back(id);
        keys.ids.push_back(284);
        r.push_back(keys);
        return r;
    }();
    return rows;
}

// Compares only the RGB bits, so a key pixel counts whatever its alpha byte holds.
bool isKey(QRgb px) { return (px & 0xFFFFFF) == 0xFF00FF; }

// At every scale: the 1x image has the inventory's size in pixels, a larger scale that
// many more pixels, and every one the inventory's size in logical pixels.
TEST(SkinImages, EveryInventoryImageIsA24BitBitmapOfItsSizeAtEveryScale) {
    // The loops nest scale, row and id, and the trace names the id and the scale, so a failing
    // assertion points to one file.
    for (double scale : kSkinScales) {
        for (const Sized& row : inventory()) {
            for (int id : row.ids) {
                SCOPED_TRACE(testing::Message() << id << " at " << scale << "x");
                QFile file(vocari::res::skinImagePath(id, scale));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                const QByteArray bmp = file.readAll();
                // A BMP's bit count is the 16-bit little-endian field at byte offsets 28 and 29,
                // so at least 30 bytes are needed before reading it.
                ASSERT_GE(bmp.size(), 30);
                EXPECT_EQ(bmp.left(2), "BM");
                const int bits = static_cast<uchar>(bmp[28]) | (static_cast<uchar>(bmp[29]) << 8);
                EXPECT_EQ(bits, 24);
                const QImage img = skinImageData(id, scale);
                // The device size is scaledLength of the logical size, e.g. 245 x 7 for id 319 at
                // 1x. The ratio check and logicalSize then tie the device size back to the logical
                // one.
                EXPECT_EQ(img.size(),
                          QSize(scaledLength(row.width, scale), scaledLength(row.height, scale)));
                EXPECT_EQ(img.devicePixelRatio(), scale);
                EXPECT_EQ(vocari::res::logicalSize(img), QSize(row.width, row.height));
            }
        }
    }
}

// A screen's ratio picks the nearest scale rendered; denser screens than the largest
// get the largest.
TEST(SkinImages, TheScreensRatioPicksTheNearestScale) {
    // Pairs of screen ratio and expected image scale. 1.1 lies nearer 1.0 than 1.25, and 1.2 lies
    // nearer 1.25. 0.75, below every case, gets 1.0, and 3.0 gets 2.0.
    const std::pair<double, double> cases[] = {{0.75, 1.0}, {1.0, 1.0},  {1.1, 1.0}, {1.2, 1.25},
                                               {1.5, 1.5},  {1.8, 1.75}, {2.0, 2.0}, {3.0, 2.0}};
    for (const auto& [ratio, scale] : cases) {
        // The scale that was picked shows up as the returned image's devicePixelRatio.
        EXPECT_EQ(skinImageData(176, ratio).devicePixelRatio(), scale) << ratio;
    }
}

// Edges are either exactly the key colour or opaque: a blend towards magenta would
// show as a pink fringe around every button.
TEST(SkinImages, NoPixelIsBlendedTowardsTheKeyColour) {
    for (double scale : kSkinScales) {
        for (const Sized& row : inventory()) {
            for (int id : row.ids) {
                SCOPED_TRACE(testing::Message() << id << " at " << scale << "x");
                const QImage img = skinImageData(id, scale);
                for (int y = 0; y < img.height(); ++y) {
                    for (int x = 0; x < img.width(); ++x) {
                        const QRgb px = img.pixel(x, y);
                        // Exact key pixels are the transparent ones and are skipped; only the rest
                        // are tested for a pink tint.
                        if (isKey(px)) continue;
                        // Pink means red and blue are both above 170 and green is at least 90
                        // below each. For example, (230, 120, 230) fails, while (230, 150, 230)
                        // has green only 80 below and passes.
                        const bool pinkish = qRed(px) > 170 && qBlue(px) > 170 &&
                                             qGreen(px) < qRed(px) - 90 &&
                                             qGreen(px) < qBlue(px) - 90;
                        // ASSERT stops at the first pinkish pixel of an image, so one bad edge
                        // does not flood the log.
                        ASSERT_FALSE(pinkish) << "at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// Bands drawn with plain drawImage must hold no key colour, since it would show as magenta. The
// pieces drawn with DrawTransparent must hold at least one key pixel to cut out.
TEST(SkinImages, PiecesCopiedWithoutTransparencyHaveNoKeyColour) {
    for (double scale : kSkinScales) {
        // Bands stretched or copied plainly by the window painters.
        for (int id : {294, 295, 296, 298, 306, 310, 313, 333, 345}) {
            SCOPED_TRACE(testing::Message() << id << " at " << scale << "x");
            const QImage img = skinImageData(id, scale);
            ASSERT_FALSE(img.isNull());
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) ASSERT_FALSE(isKey(img.pixel(x, y)));
            }
        }
        // And the pieces with transparent parts do have some.
        for (int id : {292, 297, 304, 242, 327, 177, 312, 314, 176, 342}) {
            SCOPED_TRACE(testing::Message() << id << " at " << scale << "x");
            const QImage img = skinImageData(id, scale);
            // The scan stops as soon as one key pixel is found.
            bool any = false;
            for (int y = 0; y < img.height() && !any; ++y) {
                for (int x = 0; x < img.width() && !any; ++x) any = isKey(img.pixel(x, y));
            }
            EXPECT_TRUE(any);
        }
    }
}

// Every button's faces, in the order normal, pressed, hover, disabled (0: none).
TEST(SkinImages, ButtonFacesDifferFromEachOther) {
    // Each entry holds the ids passed to setSkin. A 0 in the last slot means the button has no
    // disabled face, and the pairs that include it are skipped.
    std::vector<std::array<int, 4>> buttons = {
        {304, 300, 305, 0},   {301, 303, 302, 0},   {242, 241, 243, 0},   {327, 329, 328, 0},
        {330, 320, 331, 0},   {324, 326, 325, 0},   {321, 323, 322, 0},   {213, 215, 214, 279},
        {216, 218, 217, 280}, {219, 221, 220, 282}, {222, 224, 223, 283}, {225, 227, 226, 267},
        {261, 259, 260, 281}, {336, 339, 338, 337}, {254, 256, 255, 335}, {248, 250, 249, 334},
        {251, 253, 252, 341}, {245, 247, 246, 340}, {257, 244, 258, 0},   {342, 347, 349, 350}};
    // Disabled faces of the 12 keys in the order of k below. 284 stands between 269 and 270, so
    // the ids do not run consecutively.
    const int disabledKeys[] = {268, 269, 284, 270, 271, 272, 273, 274, 275, 276, 277, 278};
    for (int k = 0; k < 12; ++k) {
        // Key ids come in threes ordered normal, hover, pressed. Swapping the last two gives the
        // table's order of normal, pressed, hover; k = 1 gives {180, 182, 181, 269}.
        const int first = 177 + 3 * k;  // normal, hover, pressed
        buttons.push_back({first, first + 2, first + 1, disabledKeys[k]});
    }
    for (const auto& faces : buttons) {
        SCOPED_TRACE(faces[0]);
        // All six pairs of the four faces are compared, so any two identical faces on one button
        // fail.
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j) {
                if (faces[i] == 0 || faces[j] == 0) continue;
                // Compared at the default scale. QImage equality compares pixel content, so two
                // identical images under different ids would fail.
                EXPECT_NE(skinImageData(faces[i]), skinImageData(faces[j]))
                    << faces[i] << " and " << faces[j];
            }
        }
    }
    // Different keys look different.
    for (int k = 1; k < 12; ++k) EXPECT_NE(skinImageData(177), skinImageData(177 + 3 * k));
}

// Both cursor images may hold only black, white or the key colour, at every scale.
TEST(SkinImages, CursorsAreMonochromeWithTheHotSpotOnTheHand) {
    for (double scale : kSkinScales) {
        for (int id : {157, 158}) {
            SCOPED_TRACE(testing::Message() << id << " at " << scale << "x");
            const QImage img = skinImageData(id, scale);
            for (int y = 0; y < img.height(); ++y) {
                for (int x = 0; x < img.width(); ++x) {
                    // Alpha is masked off, so only RGB is compared with the three allowed values.
                    const QRgb px = img.pixel(x, y) & 0xFFFFFF;
                    ASSERT_TRUE(px == 0 || px == 0xFFFFFF || px == 0xFF00FF);
                }
            }
            // The hot spot (7, 0) is a pixel of the hand, not of the transparent area.
            EXPECT_FALSE(isKey(img.pixel(scaledLength(7, scale), 0)));
            // The hot spot is in logical pixels, (7, 0) at every scale. The pixel check above uses
            // scaledLength to find the same point in device pixels.
            const QCursor cursor = vocari::res::skinCursor(id, scale);
            EXPECT_EQ(cursor.hotSpot(), QPoint(7, 0));
            EXPECT_EQ(cursor.pixmap().devicePixelRatio(), scale);
        }
    }
    // An id outside the inventory gives a null image rather than an error.
    EXPECT_TRUE(skinImageData(999).isNull());
}

TEST(SkinImages, WindowIconHasTheUsualSizes) {
    const QIcon icon = vocari::res::windowIcon();
    for (int size : {16, 32, 48}) {
        // Asking the icon for each standard size must return a pixmap of exactly that size.
        EXPECT_EQ(icon.pixmap(size, size).size(), QSize(size, size)) << size;
    }
}

// The expected width, height and frame count of one built-in GIF, looked up by its exact name.
struct Picture {
    const char* name;
    int width;
    int height;
    int frames;
};

TEST(BuiltInPages, PicturesAreGifsOfTheirSizes) {
    // Names keep their own letter case, upper-case ones included, because lookup is by exact name,
    // as the last test shows.
    const Picture pictures[] = {{"sbanner.gif", 230, 33, 1},     {"img-top.gif", 258, 13, 1},
                                {"IMG-BTM.GIF", 258, 13, 1},     {"logo-loading.gif", 199, 111, 1},
                                {"logo-error.gif", 195, 113, 1}, {"BAR.GIF", 155, 24, 15}};
    for (const Picture& pic : pictures) {
        SCOPED_TRACE(pic.name);
        QByteArray data = builtInPage(pic.name);
        // The signature is the first six bytes, so a GIF87a file would fail here.
        ASSERT_TRUE(data.startsWith("GIF89a"));
        EXPECT_EQ(vocari::res::builtInPageMimeType(pic.name), "image/gif");
        // QBuffer reads data in place, and both live until the end of the loop body, longer than
        // reader needs them.
        QBuffer buffer(&data);
        QImageReader reader(&buffer, "gif");
        EXPECT_EQ(reader.size(), QSize(pic.width, pic.height));
        EXPECT_EQ(reader.imageCount(), pic.frames);
        // Only the animated picture, with 15 frames, is checked for looping and for a positive
        // frame delay.
        if (pic.frames > 1) {
            EXPECT_EQ(reader.loopCount(), -1);  // loops for ever
            EXPECT_GT(reader.nextImageDelay(), 0);
        }
    }
}

TEST(BuiltInPages, PagesCarryTheirTextsAndFindTheirPictures) {
    const QString loading = QString::fromUtf8(builtInPage("LOADING.HTM"));
    const QString error = QString::fromUtf8(builtInPage("error.htm"));
    // The banner declares iso-8859-2. Latin-1 decoding maps each byte to one character, so its
    // ASCII markup can still be searched.
    const QString banner = QString::fromLatin1(builtInPage("sbanner.htm"));
    ASSERT_FALSE(loading.isEmpty());
    ASSERT_FALSE(error.isEmpty());
    ASSERT_FALSE(banner.isEmpty());
    EXPECT_EQ(vocari::res::builtInPageMimeType("sbanner.htm"), "text/html");

    // Both UTF-8 pages must share the title, language, doctype and background colour, and neither
    // may have a script element, matched case-insensitively.
    for (const QString& page : {loading, error}) {
        EXPECT_TRUE(page.contains("<title>Raraduzav.</title>"));
        EXPECT_TRUE(page.contains("lang=\"pl\""));
        EXPECT_TRUE(page.contains("XHTML 1.0 Transitional"));
        EXPECT_TRUE(page.contains("#d4dfb7"));
        EXPECT_FALSE(page.contains("<script", Qt::CaseInsensitive));
    }
    EXPECT_TRUE(loading.contains("bar.gif"));
    // The error text is matched whole and in UTF-8, so a change to any word or diacritic fails.
    EXPECT_TRUE(error.contains(QString::fromUtf8(
        "Połączenie z Web Serwisem zostało zakończone. Aby ponownie skorzystać z jego zasobów "
        "zrestartuj aplikację telefoniczną. Jeżeli problem nadal będzie występował sprawdź "
        "ustawienia sieciowe.")));
    EXPECT_TRUE(banner.contains("iso-8859-2"));
    EXPECT_TRUE(banner.contains("alt=\"Teko-Teko\""));
    EXPECT_TRUE(banner.contains("target=\"_blank\""));

    // Every picture a page refers to is built in as well.
    static const QRegularExpression src(QStringLiteral("src=\"([^\"]+)\""));
    // Each src attribute value in each page is looked up as a built-in name. found > 0 stops a
    // page without pictures, or a regex that never matches, from passing.
    for (const QString& page : {loading, error, banner}) {
        auto it = src.globalMatch(page);
        int found = 0;
        while (it.hasNext()) {
            const QString name = it.next().captured(1);
            EXPECT_FALSE(builtInPage(name).isEmpty()) << name.toStdString();
            ++found;
        }
        EXPECT_GT(found, 0);
    }
}

TEST(BuiltInPages, OnlyPlainKnownNamesAreServed) {
    // Names that are empty or unknown, or carry a directory, a trailing slash or a newline, must
    // all give empty data and an empty MIME type.
    for (const char* name : {"", "missing.htm", "../skin/242.bmp", "pages/loading.htm",
                             "loading.htm/", "skin/242.bmp", "loading.htm\n"}) {
        EXPECT_TRUE(builtInPage(name).isEmpty()) << name;
        EXPECT_TRUE(vocari::res::builtInPageMimeType(name).isEmpty()) << name;
    }
}

}  // namespace

/*
 * Tests for DrawTransparent, which copies a source rectangle into a destination rectangle,
 * stretching or shrinking by picking whole source pixels and skipping pixels equal to kKey. One
 * overload writes into a QImage and the other draws through a QPainter, and the tests check that
 * both give the same pixels. Small known images from checker and filled let every resulting pixel
 * be checked by hand. The tests also show that non-positive sizes are refused without drawing,
 * that rectangles past the image edge are clipped, and that device pixel ratios turn positions
 * into logical units.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <set>

#include "ui/skin/DrawTransparent.h"

namespace {

using vocari::ui::DrawTransparent;

// kKey marks source pixels that are not drawn; kGrey is the background, which stays wherever
// nothing is drawn.
constexpr QRgb kKey = 0xFFFF00FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kGrey = 0xFF808080;

// 2 × 2: red and key on top, key and blue below.
QImage checker() {
    // Format_RGB32 makes pixel() return opaque values that compare equal to the constants.
    QImage img(2, 2, QImage::Format_RGB32);
    img.setPixel(0, 0, kRed);
    img.setPixel(1, 0, kKey);
    img.setPixel(0, 1, kKey);
    img.setPixel(1, 1, kBlue);
    return img;
}

QImage filled(int w, int h, QRgb c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

TEST(DrawTransparent, NonPositiveSizesDrawNothingAndFail) {
    struct Case {
        int w, h, sw, sh;
    };
    // Each case makes exactly one of the four sizes zero or negative.
    const Case cases[] = {{0, 2, 2, 2},  {2, 0, 2, 2},  {2, 2, 0, 2},  {2, 2, 2, 0},
                          {-1, 2, 2, 2}, {2, -3, 2, 2}, {2, 2, -2, 2}, {2, 2, 2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " from " << c.sw << "x" << c.sh);
        QImage dest = filled(4, 4, kGrey);
        EXPECT_FALSE(DrawTransparent(dest, 0, 0, c.w, c.h, checker(), 0, 0, c.sw, c.sh));
        // Comparing against a fresh grey image proves that no pixel changed.
        EXPECT_EQ(dest, filled(4, 4, kGrey));
        QImage viaPainter = filled(4, 4, kGrey);
        QPainter p(&viaPainter);
        EXPECT_FALSE(DrawTransparent(p, 0, 0, c.w, c.h, checker(), 0, 0, c.sw, c.sh));
        // The painter is ended before comparing so its drawing is complete.
        p.end();
        EXPECT_EQ(viaPainter, filled(4, 4, kGrey));
    }
}

TEST(DrawTransparent, KeyPixelsLeaveTheDestinationUntouched) {
    QImage dest = filled(4, 3, kGrey);
    // 2 × 2 into 2 × 2 at (1,1) copies one to one; the key pixels at (2,1) and (1,2) keep the
    // grey.
    ASSERT_TRUE(DrawTransparent(dest, 1, 1, 2, 2, checker(), 0, 0, 2, 2));
    EXPECT_EQ(dest.pixel(1, 1), kRed);
    EXPECT_EQ(dest.pixel(2, 1), kGrey);
    EXPECT_EQ(dest.pixel(1, 2), kGrey);
    EXPECT_EQ(dest.pixel(2, 2), kBlue);
    // Nothing outside the destination rectangle changes.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dest.pixel(x, 0), kGrey);
    EXPECT_EQ(dest.pixel(0, 1), kGrey);
    EXPECT_EQ(dest.pixel(3, 2), kGrey);
}

TEST(DrawTransparent, StretchingCopiesPixelsWithoutBlending) {
    QImage dest = filled(6, 6, kGrey);
    // 2 × 2 into 6 × 6 gives each source pixel a 3 × 3 block, and the colour set proves no blended
    // colour appears.
    ASSERT_TRUE(DrawTransparent(dest, 0, 0, 6, 6, checker(), 0, 0, 2, 2));
    std::set<QRgb> colours;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            colours.insert(dest.pixel(x, y));
            const bool left = x < 3, top = y < 3;
            const QRgb expected = top ? (left ? kRed : kGrey) : (left ? kGrey : kBlue);
            EXPECT_EQ(dest.pixel(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_EQ(colours, (std::set<QRgb>{kRed, kBlue, kGrey}));
}

TEST(DrawTransparent, ShrinkingDropsPixelsAndAPartOfTheSourceCanBeChosen) {
    // A 1-pixel column stretched along a band, as the window painters do.
    QImage band(1, 3, QImage::Format_RGB32);
    band.setPixel(0, 0, kRed);
    band.setPixel(0, 1, kKey);
    band.setPixel(0, 2, kBlue);
    QImage dest = filled(5, 3, kGrey);
    // Each row's single source pixel fills all five columns, and the key row stays grey.
    ASSERT_TRUE(DrawTransparent(dest, 0, 0, 5, 3, band, 0, 0, 1, 3));
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(dest.pixel(x, 0), kRed);
        EXPECT_EQ(dest.pixel(x, 1), kGrey);
        EXPECT_EQ(dest.pixel(x, 2), kBlue);
    }
    // 2 × 2 into 1 × 1 keeps the top-left source pixel; the source rectangle may
    // start inside the image.
    QImage one = filled(1, 1, kGrey);
    ASSERT_TRUE(DrawTransparent(one, 0, 0, 1, 1, checker(), 0, 0, 2, 2));
    EXPECT_EQ(one.pixel(0, 0), kRed);
    // A 1 × 1 source rectangle at (1,1) picks the bottom-right pixel.
    ASSERT_TRUE(DrawTransparent(one, 0, 0, 1, 1, checker(), 1, 1, 1, 1));
    EXPECT_EQ(one.pixel(0, 0), kBlue);
}

TEST(DrawTransparent, PainterAndImageDestinationsAgree) {
    QImage big(5, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x)
            big.setPixel(x, y, (x + y) % 3 == 0 ? kKey : qRgb(x * 40, y * 60, 90));
    }
    QImage direct = filled(12, 9, kGrey);
    QImage painted = filled(12, 9, kGrey);
    // Going from 5 × 4 to 9 × 7 is not a whole-number scale, so both overloads must choose the
    // same source pixels.
    ASSERT_TRUE(DrawTransparent(direct, 2, 1, 9, 7, big, 0, 0, 5, 4));
    QPainter p(&painted);
    ASSERT_TRUE(DrawTransparent(p, 2, 1, 9, 7, big, 0, 0, 5, 4));
    p.end();
    EXPECT_EQ(direct, painted);
    // A destination rectangle reaching past the image edge is clipped, not refused.
    QImage edge = filled(3, 3, kGrey);
    // Only (2,2) of the 2 × 2 rectangle lies inside the 3 × 3 image; it gets source (0,0), and the
    // call still succeeds.
    EXPECT_TRUE(DrawTransparent(edge, 2, 2, 2, 2, checker(), 0, 0, 2, 2));
    EXPECT_EQ(edge.pixel(2, 2), kRed);
}

// A source rendered for 2x, drawn on a canvas of 2x: positions and rectangles are
// logical, and the source is cut and stretched in its own pixels, never blended.
TEST(DrawTransparent, SourceOfALargerScaleIsCutAndStretchedInItsOwnPixels) {
    QImage source(4, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            source.setPixel(x, y, (x + y) % 3 == 0 ? kKey : qRgb(x * 60, y * 60, 90));
    }
    QImage expected = filled(12, 12, kGrey);
    // The reference is drawn at ratio 1 in device pixels: source columns 2–3 are stretched to 8 ×
    // 4 at (2,2).
    ASSERT_TRUE(DrawTransparent(expected, 2, 2, 8, 4, source, 2, 0, 2, 4));

    source.setDevicePixelRatio(2.0);
    QImage canvas = filled(12, 12, kGrey);
    canvas.setDevicePixelRatio(2.0);
    QPainter p(&canvas);
    // At ratio 2 these logical values double to the reference's (2,2,8,4) from (2,0,2,4).
    ASSERT_TRUE(DrawTransparent(p, 1, 1, 4, 2, source, 1, 0, 1, 2));
    p.end();
    // The ratio is reset so the canvas compares with the reference, which was made at ratio 1.
    canvas.setDevicePixelRatio(1.0);
    EXPECT_EQ(canvas, expected);
}

}  // namespace

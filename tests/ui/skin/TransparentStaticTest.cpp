#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include "SkinTestSupport.h"
#include "support/Eventually.h"
#include "ui/skin/CTransparentStatic.h"

namespace {

using vocari::ui::CTransparentStatic;

// A page whose painted background can change after its labels first painted.
class Page : public QWidget {
  public:
    QColor background{200, 40, 40};

  protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), background); }
};

bool onlyColour(const QImage& img, const QColor& c) {
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (img.pixelColor(x, y) != c) return false;
        }
    }
    return true;
}

int darkPixels(const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) n += qGray(img.pixel(x, y)) < 40 ? 1 : 0;
    }
    return n;
}

TEST(TransparentStatic, NewTextIsDrawnOverTheFirstPictureOfThePage) {
    Page page;
    page.resize(200, 60);
    auto* label = new CTransparentStatic("Stan konta: 12,50 PLN", &page);
    label->setGeometry(10, 10, 160, 20);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(pal);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // The label takes its picture of the page when it first paints.
    EXPECT_TRUE(vocari::test::eventually(vocari::test::Loop::Qt,
                                         [&] { return label->hasBackgroundSnapshot(); }));
    EXPECT_GT(darkPixels(vocari::test::shownOnScreen(*label)), 20);

    // The page repaints in another colour; the label keeps its first picture, and
    // an empty text leaves nothing of the old one behind.
    page.background = QColor(40, 40, 200);
    page.update();
    label->setText("");
    QImage shown = vocari::test::shownOnScreen(*label);
    EXPECT_TRUE(onlyColour(shown, QColor(200, 40, 40)));

    label->setText("Łączenie...");
    shown = vocari::test::shownOnScreen(*label);
    EXPECT_GT(darkPixels(shown), 20);
    int blue = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            blue += shown.pixelColor(x, y) == QColor(40, 40, 200) ? 1 : 0;
        }
    }
    EXPECT_EQ(blue, 0);
    // Outside the label the page shows its new colour.
    const QImage pageShot = page.grab().toImage();
    EXPECT_EQ(pageShot.pixelColor(190, 50), QColor(40, 40, 200));
}

}  // namespace

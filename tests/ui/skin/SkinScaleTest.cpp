// The skin on two screens side by side, the second at twice the first's pixel density:
// a window moved from one to the other draws the images rendered for the new scale,
// loads them once, and keeps its size in logical pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SkinTestSupport.h"
#include "resources/SkinResources.h"
#include "support/Eventually.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"
#include "ui/skin/SkinImage.h"

namespace {

using vocari::test::eventually;
using vocari::test::Loop;
using vocari::test::shownOnScreen;
using vocari::test::showsSkinImage;
using namespace vocari;

// A page that paints a skin picture the way the windows paint their background: into
// a canvas of the screen's pixels, from an image that follows the screen's scale.
class PicturePage : public QWidget {
  public:
    PicturePage() { resize(200, 100); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QImage canvas = ui::deviceCanvas(this);
        {
            QPainter p(&canvas);
            p.fillRect(rect(), QColor(40, 40, 40));
            ui::DrawTransparent(p, 0, 0, logo_.at(this));
        }
        QPainter(this).drawImage(0, 0, canvas);
    }

  private:
    ui::SkinImage logo_{176, this};  // 72 x 69
};

TEST(SkinScale, AWindowMovedToADenserScreenDrawsThatScalesImagesAtItsOwnSize) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    ASSERT_EQ(screens[0]->devicePixelRatio(), 1.0);
    ASSERT_EQ(screens[1]->devicePixelRatio(), 2.0);

    PicturePage page;
    // A label over the logo: its picture of the page must follow the scale too.
    auto* label = new ui::CTransparentStatic(QString(), &page);
    label->setGeometry(10, 10, 40, 30);
    auto* tab = new ui::CImageButton(ui::CImageButton::Kind::CheckBox, &page);
    tab->setSkin(327, 329, 328);
    tab->move(100, 10);
    page.setScreen(screens[0]);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    QImage shown = shownOnScreen(page);
    EXPECT_EQ(shown.size(), QSize(200, 100));
    EXPECT_TRUE(showsSkinImage(shown, 176));
    EXPECT_TRUE(showsSkinImage(shown, 327, {100, 10}));

    const int decodes = res::skinImageDecodes();
    page.windowHandle()->setScreen(screens[1]);
    ASSERT_TRUE(eventually(Loop::Qt, [&] { return page.devicePixelRatioF() == 2.0; }));
    shown = shownOnScreen(page);
    EXPECT_GT(res::skinImageDecodes(), decodes) << "the 2x images were never loaded";
    EXPECT_EQ(shown.size(), QSize(400, 200));
    EXPECT_TRUE(showsSkinImage(shown, 176, {}, 2.0));
    EXPECT_TRUE(showsSkinImage(shown, 327, {100, 10}, 2.0));
    EXPECT_EQ(page.size(), QSize(200, 100));
    EXPECT_EQ(tab->size(), QSize(62, 46));

    // Loaded once per scale: painting again decodes nothing.
    const int afterMove = res::skinImageDecodes();
    shownOnScreen(page);
    EXPECT_EQ(res::skinImageDecodes(), afterMove);
}

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform with two screens; the second's density makes its ratio 2.
    const std::filesystem::path config =
        std::filesystem::temp_directory_path() /
        ("vocari-two-screens-" + std::to_string(QCoreApplication::applicationPid()) + ".json");
    std::ofstream(config) << R"({"screens": [
        {"name": "one", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96},
        {"name": "two", "x": 800, "y": 0, "width": 800, "height": 600, "logicalDpi": 192}]})";
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QByteArray(config.c_str()));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove(config);
    return result;
}

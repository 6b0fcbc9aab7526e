// The main window with its real phone page, driven through its window as the system
// drives it: where a press starts a drag, where the logo link's release lands, and what
// painting costs and draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QTest>
#include <QUrl>

#include "resources/SkinResources.h"
#include "support/TestSupport.h"
#include "ui/main/CPhoneProp.h"

namespace vocari::ui {
namespace {

// Where the phone page sits in the window.
constexpr QPoint kPage(9, 119);

class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    std::vector<QUrl> opened;
  public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// A press, a move by (30, 20) and a release, as the window system delivers them.
void dragFrom(CPhoneProp& window, QPoint start) {
    QWindow* handle = window.windowHandle();
    const QPoint end = window.mapToGlobal(start) + QPoint(30, 20);
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    QTest::mouseMove(handle, start + QPoint(30, 20));
    // Where the pointer now is over the window, wherever the window went.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, window.mapFromGlobal(end));
}

TEST(MainWindowSurfaceTest, OnlyTheWindowsOwnSurfaceStartsADrag) {
    const struct {
        const char* name;
        int tab;
        QPoint press;
        bool drags;
    } cases[] = {
        {"a free spot of the title bar", 107, {200, 15}, true},
        {"the phone page's background", 107, kPage + QPoint(100, 60), false},
        {"a label on the phone page", 107, kPage + QPoint(20, 72), false},
        {"a disabled button", 107, kPage + QPoint(180, 260), false},
        {"a page with nothing on it", 109, {100, 250}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPhoneProp window;
        window.move(100, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.selectTab(c.tab);
        const QPoint before = window.pos();
        dragFrom(window, c.press);
        EXPECT_EQ(window.pos(), c.drags ? before + QPoint(30, 20) : before);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST(MainWindowSurfaceTest, LogoLinkOpensTheHomePageAndLetsTheHandGo) {
    test::ScopedEnv home("VOCARI_HOME_PAGE", "https://strona.vocari.test/");
    UrlRecorder recorder;
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QPoint logo = kPage + QPoint(40, 220);
    QTest::mouseMove(window.windowHandle(), logo);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, logo);
    QDesktopServices::unsetUrlHandler("https");

    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QUrl("https://strona.vocari.test/"));
    // Released, the hand over the logo points again rather than grabbing.
    const QCursor cursor = window.page(107)->cursor();
    EXPECT_EQ(cursor.pixmap().toImage(), res::skinCursor(158).pixmap().toImage());
}

TEST(MainWindowSurfaceTest, PaintingDecodesNoImageAndTheStatusBoxEndsAtRow28) {
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage shot = window.grab().toImage();
    const int decodes = res::skinImageDecodes();
    for (int i = 0; i < 3; ++i) shot = window.grab().toImage();
    EXPECT_EQ(res::skinImageDecodes(), decodes);

    // The status box (10, 2)-(W - 10, 29) leaves out its right column and bottom row.
    shot = shot.convertToFormat(QImage::Format_RGB32);
    const QColor outline(192, 192, 192), white(255, 255, 255);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(120, 2))), outline);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(120, 28))), outline);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(120, 29))), white);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(10, 15))), outline);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(245 - 11, 15))), outline);
    EXPECT_EQ(QColor(shot.pixel(kPage + QPoint(245 - 10, 15))), white);
}

}  // namespace
}  // namespace vocari::ui

#include "MainWindowSurfaceTest.moc"

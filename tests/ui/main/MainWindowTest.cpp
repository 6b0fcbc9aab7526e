/*
 * Checks the frameless main window CPhoneProp at the widget level: where its named controls sit
 * and which commands they carry, how its background and rounded shape are painted, which tab is
 * checked and which page shows after clicks, drags and reactivation, and how its close and
 * minimise buttons behave. Controls are found by object name through child(), while pages and tab
 * buttons are reached by tab id through page() and tabButton(). Each test builds its own window,
 * and most show it and wait until it is exposed or active before they grab, click or check
 * visibility.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "resources/SkinResources.h"
#include "ui/Strings.h"
#include "ui/main/CPhoneProp.h"
#include "ui/skin/CImageButton.h"
#include "world/MessageBoxAnswerer.h"

#include "ui/phone/CPropPhone.h"

namespace vocari::ui {
namespace {

using test::MessageBoxAnswerer;
using Answer = MessageBoxAnswerer::Answer;

// A plain stand-in for the banner, so these tests need no web engine.
CPhoneProp::BannerFactory plainBanner() {
    // The factory CPhoneProp calls to build its banner; each call makes a bare QWidget under the
    // given parent, so the window owns and deletes it.
    return [](QWidget* parent) { return new QWidget(parent); };
}

// findChild searches recursively, so it also finds controls on the pages, such as "1003". It
// returns null when no widget has that name.
QWidget* child(CPhoneProp& window, const char* name) {
    return window.findChild<QWidget*>(QString::fromLatin1(name));
}

// The constructor alone fixes the layout: size, title, flags and every geometry are checked before
// the window is ever shown.
TEST(MainWindowTest, ControlsSitWhereTheLayoutPutsThem) {
    CPhoneProp window(plainBanner());
    EXPECT_EQ(window.size(), QSize(264, 444));
    EXPECT_EQ(window.windowTitle(), "Vocari");
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);

    // A command of 0 skips the commandId check, as for the banner. An empty tooltip means the
    // control must have none.
    struct Case {
        const char* name;
        QRect place;
        const char* tooltip;
        int command;
    } cases[] = {
        {"minimiseButton", {231, 5, 13, 13}, "Minimalizuj", 106},
        {"smallCloseButton", {246, 5, 13, 13}, "Zamknij", 2},
        {"largeCloseButton", {185, 418, 73, 21}, "Zamknij", 2},
        {"banner", {17, 29, 230, 33}, "", 0},
        {"phoneTab", {9, 73, 62, 46}, "Vocari", 107},
        {"optionsTab", {71, 73, 62, 46}, "Opcje", 109},
        {"accountTab", {133, 73, 62, 46}, "Konto", 108},
        {"historyTab", {195, 73, 62, 46}, "Historia", 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = child(window, c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.place);
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(c.tooltip));
        if (c.command) {
            // Both close buttons carry command 2, so one handler serves them both.
            EXPECT_EQ(w->property("commandId").toInt(), c.command);
        }
    }
    // Every page fills the same rectangle just below the tab row: the tabs end at y 73 + 46 = 119,
    // and the first tab starts at x 9.
    for (int tab : {107, 108, 109, 110})
        EXPECT_EQ(window.page(tab)->geometry(), QRect(9, 119, 245, 283)) << tab;
}

TEST(MainWindowTest, BackgroundFollowsThePaintingTable) {
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Converting to RGB32 makes every pixel compare as 0xFFRRGGBB, whatever format the grab has;
    // for example, white is 0xFFFFFFFF.
    const QImage shot = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(264, 444));

    // No skin image reaches the rightmost column: it keeps the white fill.
    for (int y = 0; y < 444; ++y) ASSERT_EQ(shot.pixel(263, y), 0xFFFFFFFFu) << "y=" << y;
    // The two grey border lines run from the top bar down to the bottom bar.
    for (int y : {24, 200, 411}) {
        SCOPED_TRACE(y);
        // The right border is in column 262, one column in from the edge, because column 263 stays
        // white as checked above.
        EXPECT_EQ(QColor(shot.pixel(0, y)), QColor(150, 150, 150));
        EXPECT_EQ(QColor(shot.pixel(262, y)), QColor(150, 150, 150));
    }
    // The title is copied as it is.
    const QImage title = res::skinImageData(298).convertToFormat(QImage::Format_RGB32);
    // QImage equality compares size, format and every pixel, so both sides are converted to RGB32.
    // The 123 by 19 region at (7, 3) must match skin image 298 exactly.
    EXPECT_EQ(shot.copy(7, 3, 123, 19), title);

    // Rounded corners: the corner pixels are outside the window's shape.
    const QRegion shape = window.mask();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(263, 0)));
    // A mid-height pixel on each edge lies inside the mask, which shows that only the corners are
    // cut.
    EXPECT_TRUE(shape.contains(QPoint(0, 200)));
    EXPECT_TRUE(shape.contains(QPoint(263, 200)));
}

// The real window with each of its pages, grabbed for review by eye beside the skin's
// contact sheet.
TEST(MainWindowTest, WindowAndPagesGrabbedForReview) {
    CPhoneProp window(plainBanner());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const struct {
        int tab;
        const char* file;
    } shots[] = {{107, "main-window-preview.png"},
                 {108, "account-page-preview.png"},
                 {109, "options-page-preview.png"},
                 {110, "history-page-preview.png"}};
    // mkpath creates the folder and any missing parents, and it also succeeds when the folder
    // already exists.
    const QString dir = QStringLiteral(VOCARI_SKIN_SHOT_DIR);
    QDir().mkpath(dir);
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.file);
        window.selectTab(shot.tab);
        const QImage image = window.grab().toImage();
        ASSERT_FALSE(image.isNull());
        // The window's rightmost column is not covered by any skin piece.
        EXPECT_EQ(image.pixelColor(263, 200), QColor(Qt::white));
        const QString path = dir + "/" + shot.file;
        // A failed save fails the test rather than silently skipping that preview.
        ASSERT_TRUE(image.save(path));
        // The absolute path is printed so the file can be opened straight from the test log.
        std::printf("preview: %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
    }
}

TEST(MainWindowTest, ExactlyOneTabIsCheckedAndItsPageShown) {
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const int tabs[] = {107, 109, 108, 110, 110, 107};  // the same tab twice stays selected
    int expected = 107;
    // check compares all four tabs against expected, so a second checked button or a second
    // visible page fails as well.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int tab : {107, 108, 109, 110}) {
            SCOPED_TRACE(tab);
            EXPECT_EQ(window.tabButton(tab)->isChecked(), tab == expected);
            EXPECT_EQ(window.page(tab)->isVisible(), tab == expected);
        }
    };
    check("at start");
    for (int tab : tabs) {
        QTest::mouseClick(window.tabButton(tab), Qt::LeftButton);
        expected = tab;
        check("after a click");
    }
}

TEST(MainWindowTest, DraggingMovesTheWindowAndShowsTheCheckedPageAgain) {
    // The drag runs once on the options tab and once on the phone tab; only the phone tab also
    // gets the focus check at the end.
    for (int tab : {109, 107}) {
        SCOPED_TRACE(tab);
        CPhoneProp window;
        window.move(100, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::mouseClick(window.tabButton(tab), Qt::LeftButton);
        // The number field takes input once registered; these tests run without telephony.
        child(window, "1003")->setEnabled(true);
        // Something hid the page and took the focus meanwhile; the drag's end undoes it.
        window.page(tab)->hide();
        window.setFocus();

        const QPoint start(200, 15);  // a free spot of the title bar
        const QPoint before = window.pos();
        QTest::mousePress(&window, Qt::LeftButton, {}, start);
        // The move is built by hand so that it carries Qt::LeftButton as held, with a global
        // position (30, 20) past the press point.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(30, 20)),
                         QPointF(window.mapToGlobal(start) + QPoint(30, 20)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &move);
        QTest::mouseRelease(&window, Qt::LeftButton, {}, start + QPoint(30, 20));

        EXPECT_EQ(window.pos(), before + QPoint(30, 20));
        for (int other : {107, 108, 109, 110}) {
            EXPECT_EQ(window.tabButton(other)->isChecked(), other == tab) << other;
            EXPECT_EQ(window.page(other)->isVisible(), other == tab) << other;
        }
        if (tab == 107) {
            // Only with the phone tab shown must the number field "1003" get the focus back after
            // the drag.
            EXPECT_EQ(QApplication::focusWidget(), child(window, "1003"));
        }
    }
}

TEST(MainWindowTest, PhonePageCanCloseTheWindow) {
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* phone = qobject_cast<CPropPhone*>(window.page(107));
    ASSERT_NE(phone, nullptr);
    // The registration failed: the page asks, and the window closes once the page's own
    // work is done.
    emit phone->closeMainWindowRequested();
    // The close is not synchronous: right after the emit the window is still visible, and it has
    // up to two seconds to hide.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
    // Closing on the page's request ends the dialog as rejected.
    EXPECT_EQ(window.result(), QDialog::Rejected);
}

TEST(MainWindowTest, ActivatingTheWindowShowsTheCheckedPageAgain) {
    CPhoneProp window;
    QWidget other;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::mouseClick(window.tabButton(110), Qt::LeftButton);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The window has lost activation to another top-level widget and its page is now hidden;
    // reactivating must bring the page back without changing which tab is checked.
    window.page(110)->hide();

    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(window.page(110)->isVisible());
    EXPECT_TRUE(window.tabButton(110)->isChecked());
}

TEST(MainWindowTest, ClosingDuringACallAsksFirst) {
    struct Case {
        const char* button;
        bool inCall;
        Answer answer;
        // asked says whether a question box must appear, and closes whether the window ends up
        // hidden. Only a call in progress asks: No keeps the window and Yes closes it.
        bool asked;
        bool closes;
    } cases[] = {
        {"largeCloseButton", false, Answer::No, false, true},
        {"smallCloseButton", false, Answer::No, false, true},
        {"largeCloseButton", true, Answer::No, true, false},
        {"smallCloseButton", true, Answer::No, true, false},
        {"largeCloseButton", true, Answer::Yes, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + (c.inCall ? " in a call" : " idle"));
        CPhoneProp window;
        // The lambda captures c by reference, which stays valid because the window is destroyed at
        // the end of the same iteration.
        window.setInCallQuery([&] { return c.inCall; });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        MessageBoxAnswerer answerer({c.answer});

        QTest::mouseClick(child(window, c.button), Qt::LeftButton);
        // The question and the answer run within the click; whatever the click posted
        // (a close) is delivered here.
        QApplication::processEvents();

        EXPECT_EQ(answerer.texts().size(), c.asked ? 1 : 0);
        if (c.asked) {
            // The question is string resource 104, and its caption is the window title.
            EXPECT_EQ(answerer.texts().front(), loadString(104));
            EXPECT_EQ(answerer.captions().front(), "Vocari");
        }
        EXPECT_EQ(window.isVisible(), !c.closes);
        if (c.closes) {
            // However the window closes, with or without the question, the dialog ends as
            // rejected.
            EXPECT_EQ(window.result(), QDialog::Rejected);
        }
    }
}

TEST(MainWindowTest, MinimiseButtonMinimises) {
    CPhoneProp window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(child(window, "minimiseButton"), Qt::LeftButton);
    EXPECT_TRUE(window.isMinimized());
}

}  // namespace
}  // namespace vocari::ui

#include <gtest/gtest.h>

#include <QPalette>
#include <QTest>
#include <memory>

#include "SkinTestSupport.h"
#include "ui/skin/CImageButton.h"

namespace {

using vocari::test::shownOnScreen;
using vocari::test::showsSkinImage;
using vocari::ui::CImageButton;
using Kind = CImageButton::Kind;

// The call button's faces: normal, pressed, hover, disabled.
constexpr int kNormal = 261, kPressed = 259, kHover = 260, kDisabled = 281;

class ImageButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page_ = std::make_unique<QWidget>();
        page_->resize(300, 120);
        page_->setAutoFillBackground(true);
        QPalette pal = page_->palette();
        pal.setColor(QPalette::Window, QColor(40, 40, 40));
        page_->setPalette(pal);
    }

    CImageButton* makeButton(Kind kind, QPoint at, int normal = kNormal, int pressed = kPressed,
                             int hover = kHover, int disabled = kDisabled) {
        auto* b = new CImageButton(kind, page_.get());
        b->setSkin(normal, pressed, hover, disabled);
        b->move(at);
        return b;
    }

    void show() {
        page_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page_.get()));
        // Start every test with the pointer off the buttons; a move to where the
        // pointer already is would not be a move.
        QTest::mouseMove(page_.get(), away());
    }

    // A point on the page that no button covers.
    QPoint away() const { return {290, 110}; }

    bool shows(CImageButton* b, int id) { return showsSkinImage(shownOnScreen(*b), id); }

    std::unique_ptr<QWidget> page_;
};

TEST_F(ImageButtonTest, HoverFaceFollowsThePointer) {
    auto* b = makeButton(Kind::Push, {10, 10});
    show();
    EXPECT_EQ(b->size(), QSize(83, 30));
    EXPECT_TRUE(shows(b, kNormal));
    QTest::mouseMove(b, QPoint(20, 10));
    EXPECT_TRUE(b->isHovering());
    EXPECT_TRUE(shows(b, kHover));
    QTest::mouseMove(page_.get(), away());
    EXPECT_FALSE(b->isHovering());
    EXPECT_TRUE(shows(b, kNormal));
}

TEST_F(ImageButtonTest, MissingFacesFallBackAsTheSkinSays) {
    // No hover image keeps the normal one; no disabled image means the normal one;
    // no image at all fills the button with the button colour.
    auto* noHover = makeButton(Kind::Push, {10, 10}, kNormal, kPressed, CImageButton::kNoImage,
                               CImageButton::kNoImage);
    auto* bare = new CImageButton(Kind::Push, page_.get());
    bare->setGeometry(150, 10, 20, 20);
    show();
    QTest::mouseMove(noHover, QPoint(20, 10));
    EXPECT_TRUE(noHover->isHovering());
    EXPECT_TRUE(shows(noHover, kNormal));
    noHover->setEnabled(false);
    EXPECT_TRUE(shows(noHover, kNormal));
    const QImage shownBare = shownOnScreen(*bare);
    EXPECT_EQ(shownBare.pixelColor(10, 10), bare->palette().color(QPalette::Button));
}

TEST_F(ImageButtonTest, PressedFaceOnlyWhileThePointerIsOverTheButton) {
    auto* b = makeButton(Kind::Push, {10, 10});
    int clicks = 0;
    QObject::connect(b, &QAbstractButton::clicked, b, [&] { ++clicks; });
    show();
    const QPoint inside(20, 10), outside(200, 60);

    QTest::mouseMove(b, inside);
    QTest::mousePress(b, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(shows(b, kPressed));
    QTest::mouseMove(b, outside);
    EXPECT_TRUE(shows(b, kNormal));  // not hover: pressing ended the hover look
    QTest::mouseMove(b, inside);
    EXPECT_TRUE(shows(b, kPressed));
    QTest::mouseMove(b, outside);
    QTest::mouseRelease(b, Qt::LeftButton, {}, outside);
    EXPECT_EQ(clicks, 0);  // released outside: no click
    EXPECT_TRUE(shows(b, kNormal));

    QTest::mousePress(b, Qt::LeftButton, {}, inside);
    QTest::mouseMove(b, outside);
    QTest::mouseMove(b, inside);
    QTest::mouseRelease(b, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(b->isDown());

    // A double click arrives as press, release, double click, release: two clicks.
    QTest::mouseClick(b, Qt::LeftButton, {}, inside);
    QTest::mouseDClick(b, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(b, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks, 3);
}

TEST_F(ImageButtonTest, DisabledFaceWinsOverHoverAndCheck) {
    auto* b = makeButton(Kind::CheckBox, {10, 10});
    show();
    QTest::mouseMove(b, QPoint(20, 10));
    ASSERT_TRUE(shows(b, kHover));
    b->setEnabled(false);
    EXPECT_TRUE(shows(b, kDisabled));
    b->setChecked(true);
    EXPECT_TRUE(shows(b, kDisabled));
    b->setEnabled(true);
    EXPECT_TRUE(shows(b, kPressed));  // checked shows the pressed face
}

TEST_F(ImageButtonTest, CheckBoxTogglesBeforeTheParentHearsTheClick) {
    auto* tab = makeButton(Kind::CheckBox, {10, 10});
    std::vector<bool> seenInHandler;
    QObject::connect(tab, &QAbstractButton::clicked, tab,
                     [&] { seenInHandler.push_back(tab->isChecked()); });
    show();
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(5, 5));
    // A checked tab clicked again becomes unchecked; its owner decides what follows.
    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(seenInHandler, (std::vector<bool>{true, false}));
    QTest::keyClick(tab, Qt::Key_Space);
    EXPECT_TRUE(tab->isChecked());
}

TEST_F(ImageButtonTest, PushButtonNeverStaysChecked) {
    auto* b = makeButton(Kind::Push, {10, 10});
    show();
    b->setChecked(true);
    EXPECT_FALSE(b->isChecked());
    QTest::mouseMove(b, QPoint(5, 5));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(b->isChecked());
    // Pressing ended the hover look; it comes back with the next move.
    EXPECT_TRUE(shows(b, kNormal));
    QTest::mouseMove(b, QPoint(6, 5));
    EXPECT_TRUE(shows(b, kHover));
}

TEST_F(ImageButtonTest, RadioUnchecksTheOtherRadiosOfItsGroup) {
    auto* a = makeButton(Kind::Radio, {0, 0});
    auto* b = makeButton(Kind::Radio, {90, 0});
    auto* c = makeButton(Kind::Radio, {180, 0});
    auto* otherGroup = makeButton(Kind::Radio, {0, 40});
    otherGroup->setGroup(1);
    auto* box = makeButton(Kind::CheckBox, {90, 40});
    show();
    otherGroup->setChecked(true);
    box->setChecked(true);
    a->setChecked(true);
    EXPECT_TRUE(a->isChecked());

    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(a->isChecked());
    EXPECT_TRUE(b->isChecked());
    EXPECT_FALSE(c->isChecked());
    EXPECT_TRUE(otherGroup->isChecked());
    EXPECT_TRUE(box->isChecked());

    // Clicking the checked radio keeps it checked; its owner may still clear it.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(b->isChecked());
    b->setChecked(false);
    EXPECT_FALSE(b->isChecked());

    c->setChecked(true);
    QTest::keyClick(a, Qt::Key_Space);
    EXPECT_TRUE(a->isChecked());
    EXPECT_FALSE(c->isChecked());
}

}  // namespace

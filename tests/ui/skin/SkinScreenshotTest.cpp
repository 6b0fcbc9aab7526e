// Writes pictures for review by eye and prints where they are: every kind of button
// in each of its states on the backdrop it is used on, and the windows and pages
// assembled from the skin as their painters place the pieces.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTest>
#include <cstdio>
#include <functional>

#include "resources/SkinResources.h"
#include "ui/skin/CImageButton.h"

namespace {

using vocari::res::skinImageData;
using vocari::ui::CImageButton;
using Kind = CImageButton::Kind;

// Creates the shot directory on every call so the save succeeds on a fresh build.
// VOCARI_SKIN_SHOT_DIR must be a string literal because it is joined to "/" at compile time.
QString shotPath(const char* name) {
    QDir().mkpath(VOCARI_SKIN_SHOT_DIR);
    return QStringLiteral(VOCARI_SKIN_SHOT_DIR "/") + name;
}

// A surface painted with one colour, or with a skin band stretched over it.
class Backdrop : public QWidget {
  public:
    // Must be set before the widget is shown, because calling an empty std::function throws.
    std::function<void(QPainter&, const QRect&)> paint;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint(p, rect());
    }
};

struct Sample {
    const char* name;
    Kind kind;
    // A 0 in the disabled slot means the button has no disabled face.
    int faces[4];  // normal, pressed, hover, disabled
    std::function<void(QPainter&, const QRect&)> backdrop;
};

void fill(QPainter& p, const QRect& r, QColor c) { p.fillRect(r, c); }

void band(QPainter& p, const QRect& r, int id) {
    p.drawImage(r, skinImageData(id));  // 1-pixel-wide band stretched over the cell
}

TEST(SkinScreenshots, ButtonStatesAreDistinctAndWritten) {
    const auto white = [](QPainter& p, const QRect& r) { fill(p, r, Qt::white); };
    const auto panel = [](QPainter& p, const QRect& r) { fill(p, r, QColor(242, 246, 232)); };
    // title and bottom stretch the 1-pixel-wide bands. body instead stretches a 1 x 46 strip cut
    // from row 5 of band 306.
    const auto title = [](QPainter& p, const QRect& r) { band(p, r, 296); };
    const auto body = [](QPainter& p, const QRect& r) {
        p.drawImage(r, skinImageData(306).copy(0, 5, 1, 46));
    };
    const auto bottom = [](QPainter& p, const QRect& r) { band(p, r, 294); };
    const Sample samples[] = {
        {"call (push)", Kind::Push, {261, 259, 260, 281}, panel},
        {"hang-up (push)", Kind::Push, {219, 221, 220, 282}, panel},
        {"mute (check box)", Kind::CheckBox, {225, 227, 226, 267}, white},
        {"test (push)", Kind::Push, {222, 224, 223, 283}, white},
        {"top-up (push)", Kind::Push, {213, 215, 214, 279}, white},
        {"account (push)", Kind::Push, {254, 256, 255, 335}, white},
        {"price list (radio)", Kind::Radio, {248, 250, 249, 334}, white},
        {"reset (no disabled face)", Kind::Push, {257, 244, 258, 0}, white},
        {"close (push)", Kind::Push, {242, 241, 243, 0}, bottom},
        {"key 5 (push)", Kind::Push, {192, 194, 193, 272}, panel},
        {"key * (push)", Kind::Push, {210, 212, 211, 278}, panel},
        {"phone tab (check box)", Kind::CheckBox, {327, 329, 328, 0}, body},
        {"history tab (check box)", Kind::CheckBox, {321, 323, 322, 0}, body},
        {"small close (push)", Kind::Push, {304, 300, 305, 0}, title},
        {"minimise (push)", Kind::Push, {301, 303, 302, 0}, title},
        {"padlock (push)", Kind::Push, {342, 347, 349, 350}, bottom},
    };
    // The column order of the sheet. Index 3, checked, applies only to the check box and radio
    // kinds.
    const char* states[] = {"normal", "hover", "pressed", "checked", "disabled"};
    const int cellW = 110, cellH = 62, labelW = 170, pad = 8;

    const int rows = static_cast<int>(std::size(samples));
    // 170 + 5 x 110 + 8 = 728 wide and 30 + 16 x 62 = 1022 tall for the 16 samples, below a
    // 30-pixel header row.
    QImage sheet(labelW + 5 * cellW + pad, 30 + rows * cellH, QImage::Format_RGB32);
    sheet.fill(QColor(250, 250, 248));
    QPainter out(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    out.setFont(font);
    out.setPen(QColor(60, 60, 60));
    for (int s = 0; s < 5; ++s) out.drawText(labelW + s * cellW + 4, 18, states[s]);

    for (int row = 0; row < rows; ++row) {
        const Sample& sample = samples[row];
        SCOPED_TRACE(sample.name);
        Backdrop host;
        host.paint = sample.backdrop;
        // A fresh 100 x 50 host per sample, with the button centred in it.
        host.resize(cellW - 10, cellH - 12);
        auto* button = new CImageButton(sample.kind, &host);
        button->setSkin(sample.faces[0], sample.faces[1], sample.faces[2], sample.faces[3]);
        button->move((host.width() - button->width()) / 2, (host.height() - button->height()) / 2);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QPoint inside(button->width() / 2, button->height() / 2);
        // The host's corner (1, 1) mapped into button coordinates, so the mouse can be released
        // away from the button.
        const QPoint outside = button->mapFrom(&host, QPoint(1, 1));

        std::vector<QImage> cells;
        // Each state starts from the same reset: cursor parked on the host corner, button enabled
        // and unchecked, so no state leaks into the next.
        for (int s = 0; s < 5; ++s) {
            const bool checkable = sample.kind != Kind::Push;
            // Push buttons get a null placeholder in the checked column so the indices stay
            // aligned with states.
            if (s == 3 && !checkable) {
                cells.emplace_back();
                continue;
            }
            QTest::mouseMove(&host, QPoint(1, 1));
            button->setEnabled(true);
            button->setChecked(false);
            if (s == 1) QTest::mouseMove(button, inside);
            if (s == 2) {
                QTest::mouseMove(button, inside);
                QTest::mousePress(button, Qt::LeftButton, {}, inside);
            }
            if (s == 3) button->setChecked(true);
            if (s == 4) button->setEnabled(false);
            // Every cell is converted to RGB32 so the comparisons below compare pixels of one
            // format.
            cells.push_back(host.grab().toImage().convertToFormat(QImage::Format_RGB32));
            // The press is released only after the grab, and away from the button.
            if (s == 2) QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
        }
        button->setChecked(false);

        const int y = 30 + row * cellH;
        out.drawText(8, y + cellH / 2, sample.name);
        for (int s = 0; s < 5; ++s) {
            if (!cells[s].isNull()) out.drawImage(labelW + s * cellW, y, cells[s]);
        }
        // Normal, hover and pressed must differ at a glance; a missing disabled face
        // is the normal one by design.
        EXPECT_NE(cells[0], cells[1]);
        EXPECT_NE(cells[0], cells[2]);
        EXPECT_NE(cells[1], cells[2]);
        // The disabled cell is compared only when the sample has its own disabled face.
        if (sample.faces[3] != 0) {
            EXPECT_NE(cells[0], cells[4]);
        }
        if (!cells[3].isNull()) {
            // A checked button must look exactly like a pressed one.
            EXPECT_EQ(cells[3], cells[2]);
        }
    }
    out.end();
    const QString path = shotPath("button-states.png");
    ASSERT_TRUE(sheet.save(path));
    std::printf("button states: %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
    // The contact sheet is a build-time path that is only reported and checked for existence, not
    // written here.
    std::printf("contact sheet: %s\n", VOCARI_CONTACT_SHEET);
    EXPECT_TRUE(QFileInfo::exists(VOCARI_CONTACT_SHEET));
}

}  // namespace

// Writes two pictures for review by eye and prints where they are: every kind of
// button in each of its states on the backdrop it is used on, and the main window
// with the phone page assembled from the skin as the window painters place it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <cstdio>
#include <functional>
#include <memory>

#include "SkinTestSupport.h"
#include "resources/SkinResources.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"

namespace {

using vocari::res::skinImageData;
using vocari::ui::CImageButton;
using vocari::ui::CTransparentStatic;
using vocari::ui::DrawTransparent;
using Kind = CImageButton::Kind;

// Creates the screenshot directory and any missing parents on each call, then appends the file
// name to that directory's path.
QString shotPath(const char* name) {
    QDir().mkpath(VOCARI_SKIN_SHOT_DIR);
    return QStringLiteral(VOCARI_SKIN_SHOT_DIR "/") + name;
}

// A surface painted with one colour, or with a skin band stretched over it.
class Backdrop : public QWidget {
  public:
    // Called unconditionally by paintEvent, so it must be set before the widget is shown; an empty
    // std::function would throw std::bad_function_call on the first paint.
    std::function<void(QPainter&, const QRect&)> paint;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint(p, rect());
    }
};

// One row of the state sheet: the label, the button kind, its four skin faces and the backdrop the
// button is shown on.
struct Sample {
    const char* name;
    Kind kind;
    // The order here differs from the sheet's columns (normal, hover, pressed, checked, disabled);
    // a zero in the last slot means the button has no disabled face.
    int faces[4];  // normal, pressed, hover, disabled
    std::function<void(QPainter&, const QRect&)> backdrop;
};

void fill(QPainter& p, const QRect& r, QColor c) { p.fillRect(r, c); }

// A band image is stretched over the whole cell, so a tall cell repeats one column of pixels from
// it.
void band(QPainter& p, const QRect& r, int id) {
    p.drawImage(r, skinImageData(id));  // 1-pixel-wide band stretched over the cell
}

TEST(SkinScreenshots, ButtonStatesAreDistinctAndWritten) {
    const auto white = [](QPainter& p, const QRect& r) { fill(p, r, Qt::white); };
    const auto panel = [](QPainter& p, const QRect& r) { fill(p, r, QColor(242, 246, 232)); };
    const auto title = [](QPainter& p, const QRect& r) { band(p, r, 296); };
    const auto body = [](QPainter& p, const QRect& r) {
        // Cuts a 1-pixel-wide, 46-pixel-tall column starting at y = 5 from image 306 and stretches
        // that over the cell, rather than using the whole image.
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
    // Column titles; a column's index s is the state taken in the capture loop below.
    const char* states[] = {"normal", "hover", "pressed", "checked", "disabled"};
    // Each cell is 110 x 62 pixels, the label column 170 pixels wide, with an 8-pixel right
    // margin.
    const int cellW = 110, cellH = 62, labelW = 170, pad = 8;

    const int rows = static_cast<int>(std::size(samples));
    // With 16 samples the sheet is 170 + 5 x 110 + 8 = 728 pixels wide and 30 + 16 x 62 = 1022
    // pixels tall; the top 30 pixels hold the column titles.
    QImage sheet(labelW + 5 * cellW + pad, 30 + rows * cellH, QImage::Format_RGB32);
    sheet.fill(QColor(250, 250, 248));
    QPainter out(&sheet);
    QFont font("DejaVu Sans");
    font.setPixelSize(11);
    out.setFont(font);
    out.setPen(QColor(60, 60, 60));
    // Titles sit on baseline 18, 4 pixels inside each state column.
    for (int s = 0; s < 5; ++s) out.drawText(labelW + s * cellW + 4, 18, states[s]);

    for (int row = 0; row < rows; ++row) {
        const Sample& sample = samples[row];
        SCOPED_TRACE(sample.name);
        // A fresh host per row, destroyed at the end of the iteration together with the button it
        // parents.
        Backdrop host;
        host.paint = sample.backdrop;
        // 100 x 50 pixels, leaving a gap of 10 horizontally and 12 vertically between neighbouring
        // cells on the sheet.
        host.resize(cellW - 10, cellH - 12);
        auto* button = new CImageButton(sample.kind, &host);
        button->setSkin(sample.faces[0], sample.faces[1], sample.faces[2], sample.faces[3]);
        // Centres the button in the host using whatever size it has after setSkin.
        button->move((host.width() - button->width()) / 2, (host.height() - button->height()) / 2);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QPoint inside(button->width() / 2, button->height() / 2);
        // The host's corner (1, 1) in button coordinates; the press for the pressed cell is
        // released there, off the button.
        const QPoint outside = button->mapFrom(&host, QPoint(1, 1));

        std::vector<QImage> cells;
        for (int s = 0; s < 5; ++s) {
            // Only check boxes and radios have a checked column; for push buttons, index 3 is
            // filled with a null image so the five indices still line up with the columns.
            const bool checkable = sample.kind != Kind::Push;
            if (s == 3 && !checkable) {
                cells.emplace_back();
                continue;
            }
            // Each state starts from the same baseline: pointer off the button, enabled and
            // unchecked. Otherwise a state left over from the previous column would show in the
            // next one.
            QTest::mouseMove(&host, QPoint(1, 1));
            button->setEnabled(true);
            button->setChecked(false);
            // Hover is produced by moving the pointer to the button's centre.
            if (s == 1) QTest::mouseMove(button, inside);
            // Pressed needs the pointer over the button as well as the held mouse button, so the
            // face is taken while the press is still down.
            if (s == 2) {
                QTest::mouseMove(button, inside);
                QTest::mousePress(button, Qt::LeftButton, {}, inside);
            }
            if (s == 3) button->setChecked(true);
            if (s == 4) button->setEnabled(false);
            // Converted to RGB32 so every cell has the sheet's format and the equality checks
            // below compare the same format.
            cells.push_back(host.grab().toImage().convertToFormat(QImage::Format_RGB32));
            if (s == 2) QTest::mouseRelease(button, Qt::LeftButton, {}, outside);
        }
        // Leaves the check box or radio unchecked after the checked column.
        button->setChecked(false);

        // Row 0 starts at y = 30, just under the title band; row 1 starts at y = 92.
        const int y = 30 + row * cellH;
        out.drawText(8, y + cellH / 2, sample.name);
        for (int s = 0; s < 5; ++s) {
            if (!cells[s].isNull()) out.drawImage(labelW + s * cellW, y, cells[s]);
        }
        // Normal, hover and pressed must differ at a glance; a missing disabled face
        // is the normal one by design.
        EXPECT_NE(cells[0], cells[1]);
        // Index 0 is normal, 1 hover and 2 pressed.
        EXPECT_NE(cells[0], cells[2]);
        EXPECT_NE(cells[1], cells[2]);
        // Index 4 is the disabled capture; only buttons with a disabled face must look different
        // from normal.
        if (sample.faces[3] != 0) {
            EXPECT_NE(cells[0], cells[4]);
        }
        if (!cells[3].isNull()) {
            // A checked button must show exactly the pressed face.
            EXPECT_EQ(cells[3], cells[2]);
        }
    }
    out.end();
    const QString path = shotPath("button-states.png");
    ASSERT_TRUE(sheet.save(path));
    std::printf("button states: %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
    // The contact sheet is a build-time path that this test does not write; the test only prints
    // it and checks that it exists.
    std::printf("contact sheet: %s\n", VOCARI_CONTACT_SHEET);
    EXPECT_TRUE(QFileInfo::exists(VOCARI_CONTACT_SHEET));
}

// The main window's frame, tabs and the phone page, put together from the skin the
// way the window painters and builders place the pieces.
class MainWindowPreview : public QWidget {
  public:
    // The preview's fixed 264 x 444 size sets W and H for paintEvent.
    MainWindowPreview() { setFixedSize(264, 444); }

  protected:
    void paintEvent(QPaintEvent*) override {
        const int W = width(), H = height();
        QPainter p(this);
        // The white fill is what remains visible wherever the skin pieces leave gaps. The bands
        // below are W - 1 wide and the grey lines sit at x = 0 and x = W - 2, so column x = W - 1
        // (263) stays white from y = 25 downwards.
        p.fillRect(rect(), Qt::white);
        // The top pieces are drawn at the corners (0, 0) and (W - 5, 0). Band 296 is stretched
        // between them from x = 4 to x = W - 4 at a height of 24.
        DrawTransparent(p, 0, 0, skinImageData(297));
        DrawTransparent(p, W - 4 - 1, 0, skinImageData(299));
        p.drawImage(QRect(4, 0, W - 8, 24), skinImageData(296));
        p.drawImage(7, 3, skinImageData(298));
        // Image 295 is stretched over rows 24 to 68, and image 306 below it over rows 68 to 412.
        p.drawImage(QRect(0, 24, W - 1, 44), skinImageData(295));
        p.drawImage(QRect(0, 68, W - 1, 344), skinImageData(306));
        p.setPen(QColor(150, 150, 150));
        p.drawLine(0, 25, 0, 411);
        p.drawLine(W - 2, 25, W - 2, 411);
        // The bottom pieces start at H - 32 = 412. Band 294 fills x = 3 to W - 3 between them, and
        // image 319 is placed 11 pixels above that, at y = 401.
        DrawTransparent(p, 0, H - 32, skinImageData(292));
        DrawTransparent(p, W - 3 - 1, H - 32, skinImageData(293));
        p.drawImage(QRect(3, H - 32, W - 6, 32), skinImageData(294));
        DrawTransparent(p, 9, H - 32 - 7 - 4, skinImageData(319));
    }
};

class PhonePagePreview : public QWidget {
  public:
    // Chooses image 317 when true and 318 when false; the test never sets it, so 318 is drawn.
    bool inCall = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        const int W = width(), H = height();
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(192, 192, 192));
        p.setBrush(Qt::white);
        // The half-pixel offsets put the 1-pixel antialiased pen on pixel centres. Antialiasing is
        // switched on for this rounded rectangle only.
        p.drawRoundedRect(QRectF(10.5, 2.5, W - 21, 27), 3.5, 3.5);
        p.setRenderHint(QPainter::Antialiasing, false);
        DrawTransparent(p, 10, 66, skinImageData(314));
        DrawTransparent(p, W - 10 - 7, 66, skinImageData(315));
        // With W = 245, the band covers x = 15 to 228, between the end pieces placed at x = 10 and
        // x = W - 17 = 228.
        p.drawImage(QRect(15, 66, W - 10 - 7 - 15, 40), skinImageData(313));
        DrawTransparent(p, 15, 84, skinImageData(inCall ? 317 : 318));
        DrawTransparent(p, 65, 110, skinImageData(312));
        DrawTransparent(p, 65, H - 43, skinImageData(311));
        // With H = 283, the stretched middle runs from y = 115 to 240 (125 pixels), between pieces
        // placed at y = 110 and y = H - 43 = 240.
        p.drawImage(QRect(65, 115, 169, H - 43 - 115), skinImageData(310));
        DrawTransparent(p, 14, 187, skinImageData(176));
    }
};

TEST(SkinScreenshots, MainWindowAssembledFromTheSkin) {
    MainWindowPreview window;
    // Creates a skinned button as a child of parent, so Qt's parent-child ownership deletes it
    // with the window. Leaving out d passes 0, meaning no disabled face.
    auto button = [](QWidget* parent, Kind kind, QPoint at, int n, int pr, int h, int d = 0) {
        auto* b = new CImageButton(kind, parent);
        b->setSkin(n, pr, h, d);
        b->move(at);
        return b;
    };
    button(&window, Kind::Push, {231, 5}, 301, 303, 302);
    button(&window, Kind::Push, {246, 5}, 304, 300, 305);
    button(&window, Kind::Push, {185, 418}, 242, 241, 243);
    auto* phoneTab = button(&window, Kind::CheckBox, {9, 73}, 327, 329, 328);
    button(&window, Kind::CheckBox, {71, 73}, 330, 320, 331);
    button(&window, Kind::CheckBox, {133, 73}, 324, 326, 325);
    button(&window, Kind::CheckBox, {195, 73}, 321, 323, 322);
    // The phone tab is checked so it shows the face that the first test requires to equal its
    // pressed face.
    phoneTab->setChecked(true);
    auto* banner = new QLabel(&window);
    banner->setGeometry(17, 29, 230, 33);
    QImage bannerImage;
    // The result of loadFromData is not checked; if the data does not decode, the label is given
    // an empty pixmap.
    bannerImage.loadFromData(vocari::res::builtInPage("sbanner.gif"));
    banner->setPixmap(QPixmap::fromImage(bannerImage));

    auto* page = new PhonePagePreview;
    page->setParent(&window);
    // The page is 245 x 283 pixels at (9, 119); W below repeats that width for the children's
    // positions.
    page->setGeometry(9, 119, 245, 283);
    const int W = 245;
    auto* status = new CTransparentStatic(QString::fromUtf8("Stan konta: 12.50 PLN"), page);
    status->setGeometry(20, 9, W - 40, 13);
    status->setAlignment(Qt::AlignCenter);
    QFont small("DejaVu Sans");
    small.setPixelSize(11);
    status->setFont(small);
    button(page, Kind::Push, {10, 35}, 216, 218, 217, 280);
    // With W = 245, this button sits at x = 148.
    button(page, Kind::Push, {W - 97, 35}, 213, 215, 214, 279);
    auto* numberLabel = new CTransparentStatic("Wybierz numer:", page);
    numberLabel->setGeometry(15, 68, 90, 13);
    QFont tiny("DejaVu Sans");
    tiny.setPixelSize(10);
    numberLabel->setFont(tiny);
    auto* field = new QLineEdit("0221234567", page);
    field->setGeometry(40, 86, 190, 18);
    field->setFrame(false);
    field->setAlignment(Qt::AlignRight);
    QFont big("DejaVu Sans");
    big.setPixelSize(14);
    big.setBold(true);
    field->setFont(big);
    field->setStyleSheet("QLineEdit { background: rgb(186, 220, 128); border: none; }");
    button(page, Kind::CheckBox, {10, 115}, 225, 227, 226, 267);
    button(page, Kind::Push, {10, 150}, 222, 224, 223, 283);
    // One row of faces per key, in pad order (normal, pressed, hover, disabled). Row 4 holds the
    // faces the first test shows as key 5, and row 9 those of key *.
    const int keyFaces[12][4] = {{180, 182, 181, 269}, {183, 185, 184, 284}, {186, 188, 187, 270},
                                 {189, 191, 190, 271}, {192, 194, 193, 272}, {195, 197, 196, 273},
                                 {198, 200, 199, 274}, {201, 203, 202, 275}, {204, 206, 205, 276},
                                 {210, 212, 211, 278}, {177, 179, 178, 268}, {207, 209, 208, 277}};
    for (int k = 0; k < 12; ++k) {
        // Three columns 39 pixels apart and rows 33 pixels apart. Key 4 lands at (155, 148) and
        // key 11 at (194, 214).
        button(page, Kind::Push, {116 + (k % 3) * 39, 115 + (k / 3) * 33}, keyFaces[k][0],
               keyFaces[k][1], keyFaces[k][2], keyFaces[k][3]);
    }
    button(page, Kind::Push, {143, 248}, 261, 259, 260, 281);

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // grab renders the window together with all its child widgets, so the shot shows the buttons,
    // labels and field over the painted skin.
    const QImage shot = window.grab().toImage();
    // The rightmost column is not covered by any skin piece.
    EXPECT_EQ(shot.pixelColor(263, 200), QColor(Qt::white));
    const QString path = shotPath("main-window-preview.png");
    ASSERT_TRUE(shot.save(path));
    std::printf("main window preview: %s\n", qPrintable(QFileInfo(path).absoluteFilePath()));
}

}  // namespace

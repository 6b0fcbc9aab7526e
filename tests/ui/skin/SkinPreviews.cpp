/*
 * Builds the skin's windows and pages as live widgets and returns each one as a grabbed image. A
 * Painted widget draws its background through a lambda, placing stretched bands with drawImage and
 * key-coloured pieces with DrawTransparent. Buttons, transparent labels and a line edit are then
 * added as children at fixed positions. Each preview function owns its root widget on the stack
 * and gives every child a parent, so all of them are deleted when it returns, after grabShown has
 * shown and grabbed the root. Coordinates are logical pixels, and many offsets follow from the
 * sizes of the pieces.
 */
#include "SkinPreviews.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <functional>

#include "resources/SkinResources.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"

namespace vocari::test {

namespace {

using res::skinImageData;
using ui::CImageButton;
using ui::CTransparentStatic;
using ui::DrawTransparent;
using Kind = CImageButton::Kind;

// A widget whose background is drawn by a function, like the pages' erase handlers.
class Painted : public QWidget {
  public:
    // The function is moved in and called on every paint with the widget's current width and
    // height.
    explicit Painted(std::function<void(QPainter&, int w, int h)> paint, QWidget* parent = nullptr)
        : QWidget(parent), paint_(std::move(paint)) {}

  protected:
    // Each repaint, including the one a grab performs, calls the stored function with a fresh
    // painter.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paint_(p, width(), height());
    }

  private:
    std::function<void(QPainter&, int, int)> paint_;
};

// Creates a button of the given kind under parent, passes the four faces to setSkin in the order
// the face tables list them, and moves the button to at. d defaults to 0, the value the tables use
// for no disabled face.
CImageButton* button(QWidget* parent, Kind kind, QPoint at, int n, int pr, int h, int d = 0) {
    auto* b = new CImageButton(kind, parent);
    b->setSkin(n, pr, h, d);
    b->move(at);
    return b;
}

// The condensed cut is about as wide as the Tahoma the page layouts were made for.
QFont font(int px, bool bold = false) {
    // Pixel size, rather than point size, keeps the text the same number of pixels whatever the
    // screen's DPI.
    QFont f("DejaVu Sans Condensed");
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

CTransparentStatic* label(QWidget* parent, const char* text, QRect r, int px, bool bold = false) {
    // The text is decoded as UTF-8 so the Polish letters in the literals survive.
    auto* l = new CTransparentStatic(QString::fromUtf8(text), parent);
    l->setGeometry(r);
    l->setFont(font(px, bold));
    return l;
}

// Draws a framed white panel with a caption box sitting on its top edge.
void framedCaption(QPainter& p, QRect frame, const char* caption) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(192, 192, 192));
    p.setBrush(Qt::white);
    // Insetting by half a pixel puts the 1-pixel antialiased pen on pixel centres, so the border
    // stays sharp instead of smearing over two rows.
    p.drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    // Antialiasing is turned off again so the caption box and text below are drawn without it.
    p.setRenderHint(QPainter::Antialiasing, false);
    // The box starts 20 pixels in from the left and runs from 7 above to 6 below the frame's top
    // line. Its white fill hides that stretch of the border behind the caption.
    const QRect box(frame.left() + 20, frame.top() - 7, 80, 13);
    p.fillRect(box, Qt::white);
    p.setFont(font(11));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, QString::fromUtf8(caption));
}

QImage grabShown(QWidget& w) {
    w.show();
    // Returns a null image if the window is never exposed, rather than grabbing an unpainted
    // widget.
    if (!QTest::qWaitForWindowExposed(&w)) return {};
    return w.grab().toImage();
}

}  // namespace

QImage mainWindowPreview() {
    // The outer frame: corners are drawn with DrawTransparent and the bands between them are
    // stretched with drawImage. Pieces are painted in this order, so later ones overlap earlier
    // ones.
    Painted window([](QPainter& p, int W, int H) {
        p.fillRect(0, 0, W, H, Qt::white);
        DrawTransparent(p, 0, 0, skinImageData(297));
        // The right corner is 4 pixels wide and placed one pixel in from the right edge, at x =
        // 259 for the width of 264.
        DrawTransparent(p, W - 4 - 1, 0, skinImageData(299));
        p.drawImage(QRect(4, 0, W - 8, 24), skinImageData(296));
        p.drawImage(7, 3, skinImageData(298));
        // Band 295 (44 tall) and band 306 (344 tall) stack from y 24 to 412, which is where the
        // bottom pieces at H - 32 begin for H = 444.
        p.drawImage(QRect(0, 24, W - 1, 44), skinImageData(295));
        p.drawImage(QRect(0, 68, W - 1, 344), skinImageData(306));
        p.setPen(QColor(150, 150, 150));
        // Grey side lines run down the body between the title band and the bottom band.
        p.drawLine(0, 25, 0, 411);
        p.drawLine(W - 2, 25, W - 2, 411);
        DrawTransparent(p, 0, H - 32, skinImageData(292));
        DrawTransparent(p, W - 3 - 1, H - 32, skinImageData(293));
        p.drawImage(QRect(3, H - 32, W - 6, 32), skinImageData(294));
        // Piece 319 (7 tall) sits 4 pixels above the bottom bar, at y = 444 - 43 = 401.
        DrawTransparent(p, 9, H - 32 - 7 - 4, skinImageData(319));
    });
    // The painter reads W and H from the widget, so this size drives every offset above.
    window.setFixedSize(264, 444);
    // The title-bar buttons sit at y 5. The 13-pixel-wide 304 at x 246 ends at 259, against the
    // right corner.
    button(&window, Kind::Push, {231, 5}, 301, 303, 302);
    button(&window, Kind::Push, {246, 5}, 304, 300, 305);
    button(&window, Kind::Push, {185, 418}, 242, 241, 243);
    // The four 62-pixel-wide tabs sit side by side at x 9, 71, 133 and 195; only the first is
    // checked.
    button(&window, Kind::CheckBox, {9, 73}, 327, 329, 328)->setChecked(true);
    button(&window, Kind::CheckBox, {71, 73}, 330, 320, 331);
    button(&window, Kind::CheckBox, {133, 73}, 324, 326, 325);
    button(&window, Kind::CheckBox, {195, 73}, 321, 323, 322);
    auto* banner = new QLabel(&window);
    // The label matches the banner GIF's 230 x 33 exactly.
    banner->setGeometry(17, 29, 230, 33);
    QImage bannerImage;
    bannerImage.loadFromData(res::builtInPage("sbanner.gif"));
    banner->setPixmap(QPixmap::fromImage(bannerImage));

    // The page width, used by the layout below. The lambda's own W parameter shadows it and
    // receives the same value through setGeometry.
    const int W = 245;
    auto* page = new Painted(
        [](QPainter& p, int W, int H) {
            p.fillRect(0, 0, W, H, Qt::white);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QColor(192, 192, 192));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(10.5, 2.5, W - 21, 27), 3.5, 3.5);
            p.setRenderHint(QPainter::Antialiasing, false);
            // The display strip is two end caps with band 313 stretched between them, filling x 15
            // to W - 17.
            DrawTransparent(p, 10, 66, skinImageData(314));
            DrawTransparent(p, W - 10 - 7, 66, skinImageData(315));
            p.drawImage(QRect(15, 66, W - 10 - 7 - 15, 40), skinImageData(313));
            DrawTransparent(p, 15, 84, skinImageData(317));
            DrawTransparent(p, 65, 110, skinImageData(312));
            DrawTransparent(p, 65, H - 43, skinImageData(311));
            // Band 310 fills the gap between the top piece 312 and the bottom piece 311, from y
            // 115 to H - 43.
            p.drawImage(QRect(65, 115, 169, H - 43 - 115), skinImageData(310));
            DrawTransparent(p, 14, 187, skinImageData(176));
        },
        &window);
    // The page sits inside the window's body, from y 119 to 402.
    page->setGeometry(9, 119, W, 283);
    label(page, "Stan konta: 12.50 PLN", {20, 9, W - 40, 13}, 11)->setAlignment(Qt::AlignCenter);
    button(page, Kind::Push, {10, 35}, 216, 218, 217, 280);
    button(page, Kind::Push, {W - 97, 35}, 213, 215, 214, 279);
    label(page, "Łączenie...", {15, 68, 90, 13}, 10);
    label(page, "Czas:  1:05", {W - 107, 68, 90, 11}, 10)->setAlignment(Qt::AlignRight);
    // A frameless, right-aligned field with a green background, drawn over the display strip.
    auto* field = new QLineEdit("0221234567", page);
    field->setGeometry(40, 86, 190, 18);
    field->setFrame(false);
    field->setAlignment(Qt::AlignRight);
    field->setFont(font(14, true));
    field->setStyleSheet("QLineEdit { background: rgb(186, 220, 128); border: none; }");
    // The mute check box is shown checked and the test button disabled, so that those faces appear
    // in the preview.
    button(page, Kind::CheckBox, {10, 115}, 225, 227, 226, 267)->setChecked(true);
    button(page, Kind::Push, {10, 150}, 222, 224, 223, 283)->setEnabled(false);
    // Each row holds the normal, hover, pressed and disabled ids of one key, passed to button as
    // n, pr, h and d. The rows are listed in the order the keys are placed, not in ascending id
    // order.
    const int keys[12][4] = {{180, 182, 181, 269}, {183, 185, 184, 284}, {186, 188, 187, 270},
                             {189, 191, 190, 271}, {192, 194, 193, 272}, {195, 197, 196, 273},
                             {198, 200, 199, 274}, {201, 203, 202, 275}, {204, 206, 205, 276},
                             {210, 212, 211, 278}, {177, 179, 178, 268}, {207, 209, 208, 277}};
    for (int k = 0; k < 12; ++k) {
        // The keys form three columns 39 apart and four rows 33 apart, starting at (116, 115); for
        // example, k = 4 lands at (155, 148).
        button(page, Kind::Push, {116 + (k % 3) * 39, 115 + (k / 3) * 33}, keys[k][0], keys[k][1],
               keys[k][2], keys[k][3]);
    }
    button(page, Kind::Push, {143, 248}, 219, 221, 220, 282);
    // The grab happens while window still exists, so its children appear in the image.
    return grabShown(window);
}

// 245 x 283, the same size as the page inside the main window.
QImage accountPagePreview() {
    Painted page([](QPainter& p, int W, int H) {
        p.fillRect(0, 0, W, H, Qt::white);
        // An empty caption still draws the white caption box over the frame's top edge.
        framedCaption(p, QRect(10, 2, 137, 27), "");
        framedCaption(p, QRect(10, 85, W - 18, 58), " Połączenia: ");
        DrawTransparent(p, 15, 189, skinImageData(239));
    });
    page.setFixedSize(245, 283);
    // The balance is two labels side by side, with the amount in bold, meeting at x 76 = 20 + 56.
    label(&page, "Stan konta:", {20, 9, 56, 13}, 11);
    label(&page, " 12.50 PLN", {76, 9, 70, 13}, 11, true);
    button(&page, Kind::Push, {155, 2}, 254, 256, 255, 335);
    // Three 73-pixel buttons placed 77 apart, leaving 4 pixels between them.
    button(&page, Kind::Push, {10, 42}, 248, 250, 249, 334);
    button(&page, Kind::Push, {87, 42}, 251, 253, 252, 341);
    button(&page, Kind::Push, {164, 42}, 245, 247, 246, 340);
    label(&page, "Czas ostatniego:", {27, 102, 96, 13}, 11);
    label(&page, "Czas wszystkich:", {27, 120, 96, 13}, 11);
    label(&page, " 1:05", {123, 102, 99, 13}, 11);
    label(&page, "1:12:40", {123, 120, 99, 13}, 11);
    button(&page, Kind::Push, {83, 157}, 257, 244, 258);
    return grabShown(page);
}

QImage historyAndOptionsPreview() {
    // The height is unused because the row layout depends only on the width.
    Painted page([](QPainter& p, int W, int) {
        // The painter's viewport is the whole widget here.
        p.fillRect(p.viewport(), Qt::white);
        // Three history rows as the list draws them, the middle one selected.
        const char* numbers[] = {"0221234567", "0048601234567", "201"};
        const char* lengths[] = {"Czas trwania: 3:12", "Czas trwania: 0:41", "Połączenie trwa: "};
        for (int i = 0; i < 3; ++i) {
            // Each row is 39 pixels tall, starting at y 3; for i = 1, t = 42 and b = 81.
            const int l = 0, t = 3 + i * 39, r = W, b = t + 39;
            const bool selected = i == 1;
            if (selected)
                p.fillRect(QRect(l + 2, t + 1, r - 4 - l, b - 4 - t - 1), QColor(221, 210, 244));
            p.setPen(QColor(160, 160, 160));
            // The separator is a grey line, then a white line, on the row's last two pixels.
            p.drawLine(l, b - 2, r, b - 2);
            p.setPen(Qt::white);
            p.drawLine(l, b - 1, r, b - 1);
            // The third row gets icon 236 and the others get 240.
            DrawTransparent(p, l + 7, t + 3, skinImageData(i == 2 ? 236 : 240));
            const QColor box = selected ? QColor(196, 181, 244) : QColor(238, 240, 216);
            // A tinted box behind the upper line of text, darker on the selected row.
            p.fillRect(QRect(l + 45, t + 4, r - 5 - l - 45, 13), box);
            p.setFont(font(10));
            p.setPen(QColor(108, 111, 61));
            p.drawText(QRect(l + 50, t + 4, r - 65 - l - 50, 13), Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromUtf8(lengths[i]));
            // The right end of the upper line holds a fixed date string in a 55-pixel box ending
            // 10 pixels from the right.
            p.drawText(QRect(r - 65, t + 4, 55, 13), Qt::AlignRight | Qt::AlignVCenter,
                       "16-12-2026");
            p.setFont(font(12, true));
            p.setPen(Qt::black);
            p.drawText(QRect(l + 50, t + 17, 115, b - t - 17), Qt::AlignLeft | Qt::AlignVCenter,
                       numbers[i]);
            p.setFont(font(11));
            // The time text ends in the row index, so each row shows a different value.
            p.drawText(QRect(l + 165, t + 17, r - 10 - l - 165, b - t - 17),
                       Qt::AlignRight | Qt::AlignVCenter, "09:4" + QString::number(i));
        }
        // The options page's volume frame with its two icons.
        framedCaption(p, QRect(10, 158, W - 18, 72), " Głośność: ");
        // Two 16 x 16 icons inside the volume frame, with the labels placed beside them below.
        DrawTransparent(p, 28, 178, skinImageData(231));
        DrawTransparent(p, 140, 178, skinImageData(230));
    });
    page.setFixedSize(245, 240);
    button(&page, Kind::Push, {86, 124}, 336, 339, 338, 337);
    label(&page, "Mikrofon:", {53, 180, 60, 13}, 11);
    label(&page, "Głośnik:", {165, 180, 60, 13}, 11);
    return grabShown(page);
}

// The same title corners and bottom corners as the main window, with 333 in the title and an
// address strip in the bottom bar.
QImage webWindowPreview() {
    Painted window([](QPainter& p, int W, int H) {
        p.fillRect(0, 0, W, H, Qt::white);
        DrawTransparent(p, 0, 0, skinImageData(297));
        DrawTransparent(p, W - 4 - 1, 0, skinImageData(299));
        p.drawImage(QRect(4, 0, W - 8, 24), skinImageData(296));
        p.drawImage(7, 3, skinImageData(333));
        DrawTransparent(p, 0, H - 32, skinImageData(292));
        DrawTransparent(p, W - 3 - 1, H - 32, skinImageData(293));
        p.drawImage(QRect(3, H - 32, W - 6, 32), skinImageData(294));
        // The strip is 346 at x 29, then the caps 343 at 40 and 344 at 337, with band 345
        // stretched from 42 to 338 between them.
        DrawTransparent(p, 29, H - 29, skinImageData(346));
        DrawTransparent(p, 40, H - 25, skinImageData(343));
        p.drawImage(QRect(42, H - 25, 338 - 42, 19), skinImageData(345));
        DrawTransparent(p, 337, H - 25, skinImageData(344));
        p.setFont(font(11));
        p.setPen(QColor(203, 160, 3));
        // The address text is clipped to a 290-pixel box starting at x 45.
        p.drawText(QRect(45, H - 25, 290, 19), Qt::AlignLeft | Qt::AlignVCenter,
                   "https://konto.vocari.example ... ");
        p.setPen(QColor(150, 150, 150));
        p.drawLine(0, 24, 0, H - 19);
        p.drawLine(W - 2, 24, W - 2, H - 19);
        // The content area is filled last, from below the title to the bottom bar, between the
        // grey lines at x 0 and W - 2.
        p.fillRect(QRect(2, 24, W - 5, H - 24 - 32), QColor(212, 223, 183));
    });
    window.setFixedSize(600, 180);
    // These must equal the fixed size above: the constants place the children, while the painter
    // reads the real size.
    const int W = 600, H = 180;
    // The 73 x 21 close button ends 6 pixels from the right edge, at x 594.
    button(&window, Kind::Push, {W - 79, H - 26}, 242, 241, 243);
    auto* lock = button(&window, Kind::Push, {7, H - 25}, 342, 347, 349, 350);
    // The padlock button is resized to 17 x 18 after setSkin.
    lock->resize(17, 18);
    // Title-bar buttons 15 pixels apart near the right edge, positioned for the wider frame.
    button(&window, Kind::Push, {W - 18, 5}, 304, 300, 305);
    button(&window, Kind::Push, {W - 33, 5}, 301, 303, 302);
    return grabShown(window);
}

}  // namespace vocari::test

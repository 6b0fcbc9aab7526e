#include "ui/phone/CPropPhone.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>
#include <utility>

#include "resources/SkinResources.h"
#include "settings/BuildSettings.h"
#include "telephony/PhoneCommands.h"
#include "ui/phone/NumberRules.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"

namespace vocari::ui {

namespace {

using Kind = CImageButton::Kind;

constexpr QRgb kNumberBoxColour = qRgb(186, 220, 128);
constexpr QRgb kOutlineColour = qRgb(192, 192, 192);

struct ButtonPlace {
    int id;
    int x, y;
    int normal, pressed, hover, disabled;
    const char* toolTip;
};

// The dial pad in the order of dialKeys_: 1 to 9, then *, 0, #.
struct DialKeyPlace {
    int id;
    char key;
    int normal, pressed, hover, disabled;
};
constexpr DialKeyPlace kDialKeys[12] = {
    {1043, '1', 180, 182, 181, 269}, {1044, '2', 183, 185, 184, 284},
    {1045, '3', 186, 188, 187, 270}, {1009, '4', 189, 191, 190, 271},
    {1015, '5', 192, 194, 193, 272}, {1016, '6', 195, 197, 196, 273},
    {1010, '7', 198, 200, 199, 274}, {1017, '8', 201, 203, 202, 275},
    {1018, '9', 204, 206, 205, 276}, {1012, '*', 210, 212, 211, 278},
    {1019, '0', 177, 179, 178, 268}, {1020, '#', 207, 209, 208, 277},
};
constexpr int kDialPadLeft = 116, kDialPadTop = 115, kDialPadPitchX = 39, kDialPadPitchY = 33;

// The digit of the main keyboard's key that was pressed with Shift, or -1. The key's
// position says it on X11 and Wayland (evdev codes 10 to 19 for 1 to 0); without one,
// the symbols that the usual layouts put above the digits do.
int mainKeyboardDigit(const QKeyEvent& event) {
    const quint32 code = event.nativeScanCode();
    if (code >= 10 && code <= 19) return static_cast<int>(code - 9) % 10;
    static constexpr std::pair<int, int> kShifted[] = {
        {Qt::Key_ParenRight, 0},  {Qt::Key_Exclam, 1},    {Qt::Key_At, 2},
        {Qt::Key_NumberSign, 3},  {Qt::Key_Dollar, 4},    {Qt::Key_Percent, 5},
        {Qt::Key_AsciiCircum, 6}, {Qt::Key_Ampersand, 7}, {Qt::Key_Asterisk, 8},
        {Qt::Key_ParenLeft, 9},
    };
    for (const auto& [key, digit] : kShifted)
        if (event.key() == key) return digit;
    return -1;
}

// Keys that keep their usual meaning on the page: Tab and Shift+Tab move the focus (the
// main window decides where to), and Space presses the button that has the focus.
bool passesThrough(const QObject* watched, const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    if ((event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab) &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier)))
        return true;
    const auto* button = qobject_cast<const QAbstractButton*>(watched);
    return event.key() == Qt::Key_Space && button != nullptr && button->hasFocus();
}

// The logo link reacts a little inside the logo's own edges.
bool onLogo(QPoint p) { return p.x() > 14 && p.x() < 66 && p.y() > 195 && p.y() < 244; }

// Tahoma-sized text needs the condensed cut to fit the page's boxes.
QFont pageFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans Condensed"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

ImageButtonSpec buttonAt(Kind kind, const ButtonPlace& place) {
    return {kind,
            QString::number(place.id),
            {place.normal, place.pressed, place.hover, place.disabled},
            QString::fromUtf8(place.toolTip),
            QRect(place.x, place.y, 0, 0),
            std::nullopt};
}

CTransparentStatic* makeLabel(QWidget* parent, int id, const QRect& geometry, int pixelSize) {
    auto* label = new CTransparentStatic(parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(geometry);
    label->setFont(pageFont(pixelSize));
    return label;
}

}  // namespace

CPropPhone::CPropPhone(QWidget* parent)
    : QWidget(parent),
      panelMiddle_(310, this),
      panelBottom_(311, this),
      panelTop_(312, this),
      boxMiddle_(313, this),
      boxLeft_(314, this),
      boxRight_(315, this),
      iconInCall_(317, this),
      iconIdle_(318, this),
      logo_(176, this),
      pointingHand_(res::skinCursor(158, devicePixelRatioF())),
      grabbingHand_(res::skinCursor(157, devicePixelRatioF())),
      cursorScale_(res::skinScaleFor(devicePixelRatioF())),
      beep_([] { QApplication::beep(); }) {
    setObjectName(QStringLiteral("133"));
    resize(kWidth, kHeight);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    createControls();

    callButton_->setEnabled(false);
    hangUpButton_->setEnabled(false);
    testButton_->setEnabled(false);
    numberField_->setText(number_);
    numberField_->setEnabled(false);
    state_.setDialPromptPending();
    callButton_->show();
    hangUpButton_->hide();
    muteButton_->setEnabled(false);
    setDialPadEnabled(false);
    accountButton_->setEnabled(false);
    topUpButton_->setEnabled(false);

    connect(&pollTimer_, &QTimer::timeout, this, &CPropPhone::poll);
    pollTimer_.start(100);
    // A new registration state is shown at once, not at the next round of the timer:
    // the balance appears as soon as the worker has it.
    PhoneSetRegistrationListener(
        [this] { QMetaObject::invokeMethod(this, &CPropPhone::poll, Qt::QueuedConnection); });
    setFocus();
    raise();
}

void CPropPhone::createControls() {
    const int W = kWidth;
    status_ = makeLabel(this, 1021, {20, 9, W - 40, 13}, 11);
    status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    status_->hide();
    accountButton_ = makeImageButton(
        this, buttonAt(Kind::Push, {1039, 10, 35, 216, 218, 217, 280, "Moje Konto"}));
    topUpButton_ = makeImageButton(
        this, buttonAt(Kind::Push, {1033, W - 97, 35, 213, 215, 214, 279, "Doładuj"}));
    numberLabel_ = makeLabel(this, 1036, {15, 68, 90, 13}, 10);
    numberLabel_->setText(QStringLiteral("Wybierz numer:"));
    callTime_ = makeLabel(this, 1034, {W - 107, 68, 90, 11}, 10);
    callTime_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    callTime_->setText(QStringLiteral("Czas:"));
    callTime_->hide();

    numberField_ = new QLineEdit(this);
    numberField_->setObjectName(QStringLiteral("1003"));
    numberField_->setGeometry(40, 86, 190, 18);
    numberField_->setFrame(false);
    numberField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    numberField_->setFont(pageFont(kNumberFontSize, true));
    numberField_->setTextMargins(0, 0, 0, 0);
    QPalette palette = numberField_->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, QColor(kNumberBoxColour));
        palette.setColor(group, QPalette::Window, QColor(kNumberBoxColour));
        palette.setColor(group, QPalette::Text, Qt::black);
    }
    numberField_->setPalette(palette);
    connect(numberField_, &QLineEdit::textChanged, this, &CPropPhone::filterNumberField);
    connect(numberField_, &QLineEdit::textChanged, this, &CPropPhone::fitNumberField);

    muteButton_ = makeImageButton(
        this, buttonAt(Kind::CheckBox, {1007, 10, 115, 225, 227, 226, 267, "Wycisz"}));
    testButton_ = makeImageButton(
        this, buttonAt(Kind::Push, {1005, 10, 150, 222, 224, 223, 283, "Test połączenia"}));
    for (int k = 0; k < 12; ++k) {
        const DialKeyPlace& place = kDialKeys[k];
        const char toolTip[2] = {place.key, '\0'};
        dialKeys_[k] = makeImageButton(
            this, buttonAt(Kind::Push, {place.id, kDialPadLeft + k % 3 * kDialPadPitchX,
                                        kDialPadTop + k / 3 * kDialPadPitchY, place.normal,
                                        place.pressed, place.hover, place.disabled, toolTip}));
        connect(dialKeys_[k], &QAbstractButton::clicked, this,
                [this, key = QString(QChar::fromLatin1(place.key))] { appendKey(key); });
    }
    callButton_ =
        makeImageButton(this, buttonAt(Kind::Push, {1040, 143, 248, 261, 259, 260, 281, "Połącz"}));
    hangUpButton_ = makeImageButton(
        this, buttonAt(Kind::Push, {1041, 143, 248, 219, 221, 220, 282, "Rozłącz"}));

    connect(callButton_, &QAbstractButton::clicked, this, [this] { dialOrHangUp(false); });
    connect(hangUpButton_, &QAbstractButton::clicked, this, [this] { dialOrHangUp(false); });
    connect(testButton_, &QAbstractButton::clicked, this, &CPropPhone::startTestCall);
    connect(muteButton_, &QAbstractButton::clicked, this, &CPropPhone::toggleMute);
    connect(accountButton_, &QAbstractButton::clicked, this, [] { OpenWebService("myAccount"); });
    connect(topUpButton_, &QAbstractButton::clicked, this, [] { OpenWebService("myPayment"); });

    // Keys meant for any control are the page's: the controls never see them.
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

void CPropPhone::setNumberToDial(const QString& number) {
    number_ = number;
    numberField_->setText(number);
}

void CPropPhone::setDialPadEnabled(bool on) {
    state_.setDialPadEnabled(on);
    for (CImageButton* key : dialKeys_) key->setEnabled(on);
}

bool CPropPhone::fieldEditable() const { return state_.dialPadEnabled() && !testCall_; }

void CPropPhone::focusNumberField() {
    numberField_->setFocus();
    numberField_->end(false);
}

void CPropPhone::appendKey(const QString& key) {
    state_.clearEndReason();
    if (!fieldEditable()) return;
    if (state_.inCall()) {
        PhoneSendDtmf(key.toStdString());
        return;
    }
    if (clearOnNextKey_) {
        clearOnNextKey_ = false;
        numberField_->clear();
    }
    numberLabel_->setText(QStringLiteral("Wybierz numer:"));
    if (key.size() != 1 || !isDialCharacter(key[0])) return;
    numberField_->setFocus();
    if (numberField_->text().size() >= kMaxNumberLength) {
        if (beep_) beep_();
        return;
    }
    // Replaces the selection, if any, and leaves the caret after the key.
    numberField_->insert(key);
}

void CPropPhone::filterNumberField() {
    if (testCall_) return;
    const QString text = numberField_->text();
    const QString kept = filterDialCharacters(text);
    if (kept == text) return;
    const int caret = filterDialCharacters(text.left(numberField_->cursorPosition())).size();
    numberField_->setText(kept);
    numberField_->setCursorPosition(caret);
}

void CPropPhone::fitNumberField() {
    // A number too long for the field at full size is set smaller rather than scrolled
    // out of sight at its start: a 25-digit number shows whole. The room left for text is
    // the field less the line edit's own two-pixel margins and the caret.
    const QString text = numberField_->text();
    const int room = numberField_->width() - 6;
    QFont font = pageFont(kNumberFontSize, true);
    while (font.pixelSize() > kSmallestNumberFontSize &&
           QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPixelSize(font.pixelSize() - 1);
    if (font.pixelSize() != numberField_->font().pixelSize()) numberField_->setFont(font);
}

void CPropPhone::deleteInField(bool backward) {
    if (!fieldEditable() || numberField_->text().isEmpty()) return;
    // Both delete a selection and leave the caret where it began.
    if (backward) {
        numberField_->backspace();
    } else {
        numberField_->del();
    }
}

void CPropPhone::moveInField(bool right, bool shift) {
    if (!fieldEditable()) return;
    FieldSelection current{numberField_->cursorPosition(), numberField_->cursorPosition(),
                           selectionAnchor_};
    if (numberField_->hasSelectedText()) {
        current.start = numberField_->selectionStart();
        current.end = numberField_->selectionEnd();
    }
    const FieldSelection next =
        moveSelection(current, static_cast<int>(numberField_->text().size()), right, shift);
    selectionAnchor_ = next.anchor;
    if (next.start == next.end) {
        numberField_->setCursorPosition(next.start);
    } else {
        numberField_->setSelection(next.start, next.end - next.start);
    }
}

bool CPropPhone::clipboardKey(const QKeyEvent& event) {
    if (event.matches(QKeySequence::Copy)) {
        numberField_->copy();
    } else if (event.matches(QKeySequence::SelectAll)) {
        numberField_->selectAll();
    } else if (event.matches(QKeySequence::Paste)) {
        // The field's own paste, as from its menu: the number filter then keeps only
        // what can be dialled.
        if (fieldEditable()) numberField_->paste();
    } else if (event.matches(QKeySequence::Cut)) {
        if (fieldEditable()) numberField_->cut();
    } else {
        return false;
    }
    return true;
}

void CPropPhone::keyDown(const QKeyEvent& event) {
    // Why the last call ended stays in the status line until the next key.
    state_.clearEndReason();
    if (clipboardKey(event)) return;
    const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
    const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
    const int key = event.key();
    if (shift && !keypad) {
        // With Shift the layout reports the symbol printed above a main-keyboard digit;
        // the key still types its digit, except 3 and 8, which give "#" and "*".
        if (const int digit = mainKeyboardDigit(event); digit >= 0) {
            appendKey(digit == 3   ? QStringLiteral("#")
                      : digit == 8 ? QStringLiteral("*")
                                   : QString(QChar(u'0' + digit)));
            return;
        }
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            dialOrHangUp(false);
            return;
        case Qt::Key_Backspace:
            deleteInField(true);
            return;
        case Qt::Key_Delete:
            deleteInField(false);
            return;
        case Qt::Key_Right:
        case Qt::Key_Down:
            moveInField(true, shift);
            return;
        case Qt::Key_Left:
        case Qt::Key_Up:
            moveInField(false, shift);
            return;
        // Shift+8 and the pad's multiply key.
        case Qt::Key_Asterisk:
            appendKey(QStringLiteral("*"));
            return;
        // Shift+3 as the keyboard layout reports it.
        case Qt::Key_NumberSign:
            appendKey(QStringLiteral("#"));
            return;
        // The plus-and-equals key, shifted or not, and the pad's add key.
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            appendKey(QStringLiteral("+"));
            return;
        default:
            break;
    }
    if (key < Qt::Key_0 || key > Qt::Key_9) return;
    // A layout that still reports the digit with Shift held: the symbols printed above
    // 3 and 8 on the main keyboard.
    if (shift && !keypad && key == Qt::Key_3) {
        appendKey(QStringLiteral("#"));
    } else if (shift && !keypad && key == Qt::Key_8) {
        appendKey(QStringLiteral("*"));
    } else {
        appendKey(QString(QChar(u'0' + (key - Qt::Key_0))));
    }
}

bool CPropPhone::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto& key = *static_cast<QKeyEvent*>(event);
            if (passesThrough(watched, key)) return false;
            keyDown(key);
            return true;
        }
        case QEvent::KeyRelease:
            return static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

void CPropPhone::toggleMute() {
    muted_ = !muted_;
    PhoneSetSilenceThreshold(muted_);
}

void CPropPhone::paintEvent(QPaintEvent*) {
    const int W = width(), H = height();
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    // The status box: a rounded outline around the background colour.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QColor(kOutlineColour));
    p.setBrush(Qt::white);
    // (10, 2)-(W - 10, 29) with the right and bottom edges left out, as rectangles
    // always were: the outline's pixel centres lie half a pixel inside.
    p.drawRoundedRect(QRectF(10.5, 2.5, W - 21, 26), 3.5, 3.5);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double ratio = devicePixelRatioF();
    const QImage& boxRight = boxRight_.at(ratio);
    const int boxRightWidth = res::logicalSize(boxRight).width();
    // The number box: two ends and a stretched middle.
    DrawTransparent(p, 10, 66, boxLeft_.at(ratio));
    DrawTransparent(p, W - 10 - boxRightWidth, 66, boxRight);
    p.drawImage(QRect(15, 66, W - 10 - boxRightWidth - 15, 40), boxMiddle_.at(ratio));
    DrawTransparent(p, 15, 84, (state_.inCall() ? iconInCall_ : iconIdle_).at(ratio));
    // The dial-pad panel: top, bottom, and the middle stretched between them.
    DrawTransparent(p, 65, 110, panelTop_.at(ratio));
    DrawTransparent(p, 65, H - 43, panelBottom_.at(ratio));
    p.drawImage(QRect(65, 115, 169, H - 43 - 115), panelMiddle_.at(ratio));
    DrawTransparent(p, 14, 187, logo_.at(ratio));
}

void CPropPhone::followCursorScale() {
    const double scale = res::skinScaleFor(devicePixelRatioF());
    if (scale == cursorScale_) return;
    cursorScale_ = scale;
    pointingHand_ = res::skinCursor(158, scale);
    grabbingHand_ = res::skinCursor(157, scale);
}

void CPropPhone::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    logoPressed_ = true;
    followCursorScale();
    if (onLogo(event->position().toPoint())) setCursor(grabbingHand_);
    // The press is the page's own: it does not reach the main window (which would drag
    // and take the release away from the logo).
    event->accept();
}

void CPropPhone::mouseMoveEvent(QMouseEvent* event) {
    followCursorScale();
    if (onLogo(event->position().toPoint())) {
        setCursor(logoPressed_ ? grabbingHand_ : pointingHand_);
    } else {
        unsetCursor();
    }
    QWidget::mouseMoveEvent(event);
}

void CPropPhone::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const bool inside = onLogo(event->position().toPoint());
        if (inside) {
            const QUrl home(QString::fromStdString(settings::homePage()));
            // Only a web address: the setting comes from the environment.
            if (home.isValid() && (home.scheme() == u"https" || home.scheme() == u"http")) {
                QDesktopServices::openUrl(home);
            }
            setCursor(pointingHand_);
        }
        logoPressed_ = false;
    }
    QWidget::mouseReleaseEvent(event);
}

void CPropPhone::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusNumberField();
}

}  // namespace vocari::ui

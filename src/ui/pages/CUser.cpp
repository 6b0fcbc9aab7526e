/*
 * Builds the account page and keeps it current. The constructor places the balance label, the
 * captions and two call-length labels, four web-account buttons that each pass their command to
 * OpenWebService, and a reset button. A 100 ms timer runs refresh. Refresh asks balanceText for
 * the balance and shows cycling dots while it is unknown. It also enables the web buttons once the
 * registration has left the none and pending states. The call lengths come from the settings store
 * each time the page is shown, and the reset button zeroes both stored values and the labels.
 */
#include "ui/pages/CUser.h"

#include <QPainter>

#include "resources/SkinResources.h"
#include "settings/SettingsStore.h"
#include "telephony/PhoneCommands.h"
#include "telephony/PhoneTypes.h"
#include "telephony/history/CallDuration.h"
#include "ui/main/SharedColours.h"
#include "ui/pages/DialogUnits.h"
#include "ui/pages/PageStyle.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "ui/skin/DrawTransparent.h"

namespace vocari::ui {
namespace {

// With dotCount_ / 5 in refresh, each dot phase lasts five rounds, that is 500 ms.
constexpr int kRefreshPeriodMs = 100;
constexpr QPoint kLogoAt{15, 189};

// One button: its dialog id, which becomes its objectName, its place, the skin image ids for its
// four states, its tool tip and its command.
struct ButtonPlace {
    int id;
    QRect place;
    int normal, pressed, hover, disabled;
    const char* toolTip;
    const char* command;  // web-account page; none for the reset button
};

// The four web-account buttons, then "Wyzeruj", which is never disabled.
constexpr ButtonPlace kButtons[5] = {
    {1039, {155, 2, 82, 27}, 254, 256, 255, 335, "Moje Konto", "myAccount"},
    {1014, {10, 42, 73, 21}, 248, 250, 249, 334, "Cennik", "myPriceList"},
    {1013, {87, 42, 73, 21}, 251, 253, 252, 341, "Doładuj", "myPayment"},
    {1051, {164, 42, 73, 21}, 245, 247, 246, 340, "Biling", "myBilling"},
    {1036, {83, 157, 73, 21}, 257, 244, 258, CImageButton::kNoImage, "Wyzeruj", nullptr},
};

// The trailing field is left empty for every button on this page.
ImageButtonSpec buttonAt(const ButtonPlace& at) {
    return {CImageButton::Kind::Push,
            QString::number(at.id),
            {at.normal, at.pressed, at.hover, at.disabled},
            QString::fromUtf8(at.toolTip),
            at.place,
            std::nullopt};
}

CTransparentStatic* makeLabel(QWidget* parent, int id, const char* text, const QRect& place,
                              const QFont& font) {
    auto* label = new CTransparentStatic(QString::fromUtf8(text), parent);
    label->setObjectName(QString::number(id));
    label->setGeometry(place);
    label->setFont(font);
    return label;
}

// Example: a stored 4294967295 is passed on as -1.
QString lengthText(uint32_t seconds) {
    // The store keeps a 32-bit number; the length is shown as the signed value it holds.
    return QString::fromStdString(telephony::formatCallDuration(static_cast<int32_t>(seconds)));
}

}  // namespace

CUser::CUser(QWidget* parent)
    : QWidget(parent), logo_(239, this), normalFont_(pageFont(11)), boldFont_(pageFont(11, true)) {
    setObjectName(QStringLiteral("104"));
    resize(kWidth, kHeight);
    setFont(normalFont_);
    usePageColours(*this);
    // paintEvent covers the whole rectangle, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    balance_ = makeLabel(this, 1021, "", {76, 9, 70, 13}, boldFont_);
    // Set here so the label holds " " or the balance before the timer's first round.
    balance_->setText(balanceText());
    // Built from inclusive corner points: the balance frame is 137 by 28 pixels, and the calls
    // frame, (10, 85) to (236, 142), is 227 by 58.
    balanceFrame_ = QRect(QPoint(10, 2), QPoint(147 - 1, 29 - 1));
    callsFrame_ = QRect(QPoint(10, 85), QPoint(kWidth - 8 - 1, 143 - 1));

    const QString caption = QStringLiteral("Stan konta:");
    // The caption's font shrinks until the text fits its 56-pixel box.
    makeLabel(this, 1028, "Stan konta:", {20, 9, 56, 13}, fittedFont(normalFont_, caption, 56));
    makeLabel(this, 1022, "Czas ostatniego:", dialogRect(18, 63, 64, 8), dialogFont());
    makeLabel(this, 1023, "Czas wszystkich:", dialogRect(18, 74, 64, 8), dialogFont());
    lastLength_ = makeLabel(this, 1024, "00:00:00", dialogRect(82, 63, 66, 8), dialogFont());
    totalLength_ = makeLabel(this, 1025, "00:00:00", dialogRect(82, 74, 66, 8), dialogFont());

    // Only the first four entries of kButtons fill webButtons_; each click lambda holds its own
    // copy of the command.
    for (std::size_t i = 0; i < webButtons_.size(); ++i) {
        webButtons_[i] = makeImageButton(this, buttonAt(kButtons[i]));
        const std::string command = kButtons[i].command;
        connect(webButtons_[i], &QAbstractButton::clicked, this,
                [command] { OpenWebService(command); });
    }
    // The reset button is kept out of webButtons_, so refresh does not disable it.
    CImageButton* reset = makeImageButton(this, buttonAt(kButtons[4]));
    connect(reset, &QAbstractButton::clicked, this, &CUser::resetCallLengths);

    connect(&timer_, &QTimer::timeout, this, &CUser::refresh);
    timer_.start(kRefreshPeriodMs);
    // Comes last because it filters only the children that exist at this point.
    PageKeySwallower::install(*this);
}

QString CUser::balanceText() {
    // Until the worker has its engine there is no balance to show, and asking would hold
    // the window up behind the engine's loading.
    const std::string balance = PhoneIsReady() ? PhoneGetBalance() : std::string();
    // "-1" counts as unknown, like an empty answer.
    waitingForBalance_ = balance.empty() || balance == "-1";
    if (waitingForBalance_) return QStringLiteral(" ");
    return QStringLiteral(" %1 PLN").arg(QString::fromStdString(balance));
}

void CUser::refresh() {
    QString text = balanceText();
    if (waitingForBalance_) {
        // A space and then none to three dots, each for half a second.
        text += QString(dotCount_ / 5, u'.');
        // Trace: dotCount_ 0 to 4 gives no dots, 5 to 9 one, 15 to 19 three; the step from 19 to
        // 20 gives 20 / 5 == 4 and wraps to 0.
        ++dotCount_;
        if (dotCount_ / 5 == 4) dotCount_ = 0;
    }
    balance_->setText(text);
    balance_->show();

    const int registration = PhoneGetRegistrationState();
    // Any other registration state enables the four buttons.
    const bool open = registration != RegistrationNone && registration != RegistrationPending;
    for (CImageButton* button : webButtons_) button->setEnabled(open);
}

void CUser::showCallLengths(uint32_t last, uint32_t total) {
    lastLength_->setText(lengthText(last));
    totalLength_->setText(lengthText(total));
}

void CUser::resetCallLengths() {
    const settings::SettingsStore store;
    // Both values are written before the labels change, so the next showEvent reads zeros.
    store.writeDword(settings::values::kLastCallDuration, 0);
    store.writeDword(settings::values::kTotalCallDuration, 0);
    showCallLengths(0, 0);
}

void CUser::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const settings::SettingsStore store;
    uint32_t last = 0, total = 0;
    // A failed read shows that length as zero.
    if (!store.readDword(settings::values::kLastCallDuration, last)) last = 0;
    if (!store.readDword(settings::values::kTotalCallDuration, total)) total = 0;
    showCallLengths(last, total);
}

void CUser::paintEvent(QPaintEvent*) {
    // Drawn off screen and copied in one step, so the frames never flicker.
    QImage canvas = deviceCanvas(this);
    {
        QPainter p(&canvas);
        p.fillRect(rect(), backgroundColour());
        drawRoundFrame(p, balanceFrame_);
        drawRoundFrame(p, callsFrame_);
        drawFrameCaption(p, callsFrame_, QStringLiteral(" Połączenia: "), normalFont_);
        // The logo image chosen for this widget's pixel ratio.
        DrawTransparent(p, kLogoAt.x(), kLogoAt.y(), logo_.at(this));
    }
    QPainter(this).drawImage(0, 0, canvas);
}

}  // namespace vocari::ui

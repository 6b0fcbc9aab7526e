/*
 * Builds the history page's list and "Wyczyść" button, loads the history when the page is made and
 * saves it after each clear and on destruction. The list is attached to the history, and
 * setPhonePage also hands it to the phone page so new calls land in it. A double-click on a row
 * (callAgainRequested) or Enter runs callAgain, which hands the selected number to the phone page
 * and then either leaves the question for the end of a call or asks at once and dials on Yes.
 */
#include "ui/pages/CPropHistory.h"

#include <QKeyEvent>

#include "telephony/history/CallHistory.h"
#include "ui/main/AskUser.h"
#include "ui/pages/DialogUnits.h"
#include "ui/pages/HistoryListBox.h"
#include "ui/pages/PageStyle.h"
#include "ui/phone/CPropPhone.h"
#include "ui/skin/CImageButton.h"

namespace vocari::ui {
namespace {

constexpr int kCallAgainQuestion = 105;

}  // namespace

CPropHistory::CPropHistory(QWidget* parent) : CPropHistory(telephony::callHistory(), parent) {}

CPropHistory::CPropHistory(telephony::CallHistory& history, QWidget* parent)
    : QWidget(parent), history_(history) {
    history_.load();

    setObjectName(QStringLiteral("106"));
    resize(kWidth, kHeight);
    setFont(dialogFont());
    usePageColours(*this);
    setAutoFillBackground(true);

    list_ = new HistoryListBox(this);
    list_->setObjectName(QStringLiteral("1054"));
    list_->setGeometry(dialogRect(0, 3, 163, 144));
    history_.attachListBox(*list_);
    connect(list_, &HistoryListBox::callAgainRequested, this, &CPropHistory::callAgain);

    clearButton_ = new CImageButton(CImageButton::Kind::Push, this);
    clearButton_->setObjectName(QStringLiteral("1036"));
    clearButton_->move(dialogX(57), dialogY(155));
    clearButton_->setSkin(336, 339, 338, 337);
    clearButton_->setToolTip(QStringLiteral("Wyczyść"));
    connect(clearButton_, &QAbstractButton::clicked, this, [this] {
        history_.clear(list_);
        history_.save();
    });

    // Filtering both the page and the list catches Enter and Escape wherever the focus sits;
    // Escape is eaten here rather than passed on to the window.
    installEventFilter(this);
    list_->installEventFilter(this);
}

CPropHistory::~CPropHistory() {
    if (phone_) phone_->setHistoryListBox(nullptr);
    history_.detachListBox();
    history_.save();
}

void CPropHistory::setPhonePage(CPropPhone* phone, std::function<void()> showPhonePage,
                                std::function<bool(int)> askUser) {
    // Unhooks the list from any previous phone page first, so at most one phone page writes into
    // it.
    if (phone_) phone_->setHistoryListBox(nullptr);
    phone_ = phone;
    showPhonePage_ = std::move(showPhonePage);
    askUser_ = std::move(askUser);
    if (phone_) phone_->setHistoryListBox(list_);
}

void CPropHistory::callAgain() {
    if (!phone_) return;
    const telephony::HistoryRecord* record = list_->recordAt(list_->currentEntry());
    if (record == nullptr) return;
    // During a call the number waits for its end, and is offered then.
    phone_->handOverNumber(QString::fromStdString(record->number));
    if (phone_->inCall()) {
        phone_->askAfterCall();
        return;
    }
    if (showPhonePage_) showPhonePage_();
    // Tests can supply askUser_; otherwise the question opens over the window, placed by the phone
    // page's number field on screen.
    const bool yes = askUser_
                         ? askUser_(kCallAgainQuestion)
                         : AskUser(window(), kCallAgainQuestion, phone_->numberFieldScreenRect());
    // The question is modal: the page may have gone meanwhile.
    if (yes && phone_) phone_->dialHandedOver();
}

void CPropHistory::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Focus goes to the list so Enter reaches the filter at once and the arrow keys move through
    // the rows.
    list_->setFocus();
}

bool CPropHistory::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                callAgain();
                return true;
            case Qt::Key_Escape:
                return true;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vocari::ui

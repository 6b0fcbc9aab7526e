// The call flow of the phone page: the poll, dialling, the test call and the
// bookkeeping at the end of a call.
#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <thread>

#include "settings/AudioSettings.h"
#include "telephony/PhoneCommands.h"
#include "telephony/PhoneTypes.h"
#include "ui/main/AskUser.h"
#include "ui/main/StartupTrace.h"
#include "ui/main/UiTrace.h"
#include "ui/phone/CPropPhone.h"
#include "ui/phone/NumberRules.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"

namespace vocari::ui {

namespace {

// The service's free echo extension.
constexpr char kTestCallNumber[] = "201";
const QString kTestCallText = QStringLiteral("Test usługi");
constexpr int kDialQuestion = 105;

using telephony::PageControl;

QString callTimeText(int64_t seconds) {
    return QString::fromStdString(telephony::PhonePageState::callTimeText(seconds));
}

}  // namespace

CPropPhone::~CPropPhone() {
    PhoneSetRegistrationListener({});
    pollTimer_.stop();
    finishCall();
    if (!state_.inCall()) return;
    PhoneHangUp();
    // The engine needs a moment to release the call before the program goes on to stop
    // the worker; a few reads are enough to let the hang-up through.
    for (int round = 0; round < 3; ++round) {
        const int state = PhoneGetCallState();
        // No call state is 1; the test is kept as the shutdown wait has always read, so
        // only Idle ends the wait early.
        if (state == CallIdle || state == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void CPropPhone::repaintCallIcon() { update(QRect(15, 84, 21, 21).adjusted(-5, -5, 5, 5)); }

void CPropPhone::applyEnabled(const telephony::PhonePageView& view) {
    const std::pair<PageControl, QWidget*> controls[] = {
        {PageControl::Test, testButton_},        {PageControl::Call, callButton_},
        {PageControl::HangUp, hangUpButton_},    {PageControl::Mute, muteButton_},
        {PageControl::Account, accountButton_},  {PageControl::TopUp, topUpButton_},
        {PageControl::NumberField, numberField_}};
    for (const auto& [control, widget] : controls) {
        if (view.decides(control)) widget->setEnabled(view.isEnabled(control));
    }
    if (view.decides(PageControl::DialPad)) setDialPadEnabled(view.isEnabled(PageControl::DialPad));
}

void CPropPhone::applyCallLayout(const telephony::PhonePageView& view) {
    const int state = *view.callLayout;
    // Keep the keyboard on the page when the focused control goes away, so that Enter
    // still hangs up.
    QWidget* focus = QApplication::focusWidget();
    const bool focusHere = focus == nullptr || focus == this || isAncestorOf(focus);
    applyEnabled(view);
    if (state == CallConnecting || state == CallConnected) {
        if (state == CallConnecting) callTime_->setText(callTimeText(0));
        callTime_->show();
        hangUpButton_->show();
        callButton_->hide();
        numberLabel_->setText(QStringLiteral("Wybrany numer:"));
        if (focusHere && isVisible()) hangUpButton_->setFocus();
    } else {
        callButton_->show();
        hangUpButton_->hide();
        numberLabel_->setText(QStringLiteral("Ostatni numer:"));
    }
    repaintCallIcon();
}

void CPropPhone::dialOrHangUp(bool isTest) {
    if (state_.inCall()) {
        clearOnNextKey_ = true;
        PhoneHangUp();
        focusNumberField();
        return;
    }
    number_ = numberField_->text();
    if (number_.isEmpty()) return;
    testCall_ = isTest;
    state_.clearEndReason();
    settings::applyAudioSettings();

    std::string dialString;
    if (number_ == kTestCallText) {
        dialString = kTestCallNumber;
    } else {
        if (!number_.startsWith(u'#')) {
            number_ = normaliseNumber(number_);
            numberField_->setText(number_);
        }
        dialString = number_.toStdString();
    }

    if (PhoneDial(dialString)) {
        // Only a call that started is one for the history.
        startHistoryEntry();
        state_.callDialled();
        hangUpButton_->setFocus();
    } else {
        // No client, or the engine refused the call: no call will end, so the page
        // stays ready and says why nothing happens.
        state_.dialRefused();
        if (testCall_) {
            numberField_->setText(savedNumber_);
            savedNumber_.clear();
            testCall_ = false;
        }
        focusNumberField();
    }
    traceTexts();
}

void CPropPhone::handOverNumber(const QString& number) {
    if (state_.inCall()) {
        if (!number.isEmpty()) heldNumber_ = number;
        return;
    }
    number_ = number;
    numberField_->setText(number);
    // A number to dial, not the last one called, and typing goes on from it.
    numberLabel_->setText(QStringLiteral("Wybierz numer:"));
    clearOnNextKey_ = false;
    traceTexts();
}

void CPropPhone::askAfterCall() {
    if (state_.inCall()) {
        askAfterCall_ = true;
    } else {
        state_.setDialPromptPending();
    }
}

void CPropPhone::dialHandedOver() {
    if (state_.inCall()) {
        heldNumber_ = numberField_->text();
        askAfterCall_ = true;
        return;
    }
    dialOrHangUp(false);
}

QRect CPropPhone::numberFieldScreenRect() const {
    return QRect(numberField_->mapToGlobal(QPoint(0, 0)), numberField_->size());
}

void CPropPhone::offerHeldNumber() {
    if (!heldNumber_) return;
    const QString number = *heldNumber_;
    heldNumber_.reset();
    handOverNumber(number);
    if (askAfterCall_) state_.setDialPromptPending();
    askAfterCall_ = false;
}

void CPropPhone::traceTexts() {
    if (!uiTraceEnabled()) return;
    const std::pair<const char*, QString> texts[3] = {
        {"status", status_->isVisible() ? status_->text() : QString()},
        {"label", numberLabel_->text()},
        {"number", numberField_->text()}};
    for (size_t i = 0; i < 3; ++i) {
        if (texts[i].second == tracedTexts_[i]) continue;
        tracedTexts_[i] = texts[i].second;
        traceUi(texts[i].first, texts[i].second);
    }
}

void CPropPhone::startTestCall() {
    savedNumber_ = numberField_->text();
    testCall_ = true;
    numberField_->setText(kTestCallText);
    dialOrHangUp(true);
}

void CPropPhone::startHistoryEntry() {
    if (number_ == kTestCallText) return;
    bookkeeping_.start(historyListBox_, number_.toStdString(), clock_.wallTime());
}

void CPropPhone::finishCall() {
    if (!state_.inCall() || testCall_) return;
    bookCall();
}

void CPropPhone::bookCall() {
    int64_t connected = -1;
    if (state_.callStartTime() != -1) {
        connected = std::max<int64_t>(0, clock_.seconds() - state_.callStartTime());
        callTime_->setText(callTimeText(connected));
    }
    // A history emptied during the call gets a new entry, except for the test call.
    const std::string number = number_ == kTestCallText ? std::string() : number_.toStdString();
    bookkeeping_.finish(historyListBox_, connected, number, clock_.wallTime());
}

void CPropPhone::poll() {
    telephony::PhonePageInputs in;
    in.registration = PhoneGetRegistrationState();
    in.callState = [] { return PhoneGetCallState(); };
    in.balance = [] { return PhoneGetBalance(); };
    in.seconds = [this] { return clock_.seconds(); };
    in.endCause = [] { return PhoneGetCallEndCause(); };
    in.silence = [] { return PhoneGetCallSilence(); };
    in.noAudioDevice = [] { return PhoneHasNoAudioDevice(); };
    in.haveNumber = !number_.isEmpty();
    const telephony::PhonePageView view = state_.poll(in);

    if (view.registered) markStartup("registered");
    if (view.callLayout) {
        applyCallLayout(view);
    } else {
        applyEnabled(view);
    }
    if (view.callEnded) {
        if (testCall_) {
            numberField_->setText(savedNumber_);
            savedNumber_.clear();
        } else {
            bookCall();
        }
        clearOnNextKey_ = true;
        testCall_ = false;
        offerHeldNumber();
    }
    if (view.closeWindow) emit closeMainWindowRequested();
    if (view.hangUp) PhoneHangUp();
    if (view.focusNumberField) focusNumberField();
    if (view.balanceShown) markStartup("balance shown");

    if (view.callTime) {
        status_->setText(QString::fromStdString(*view.status));
        callTime_->setText(QString::fromStdString(*view.callTime));
        callTime_->show();
        numberLabel_->setText(QStringLiteral("Wybrany numer:"));
        traceTexts();
        return;
    }
    if (view.status) {
        const QString text = QString::fromStdString(*view.status);
        if (status_->text() != text) status_->setText(text);
        status_->show();
    }
    traceTexts();
    if (view.offerDial) {
        const bool yes = askUser_ ? askUser_(kDialQuestion)
                                  : AskUser(window(), kDialQuestion, numberFieldScreenRect());
        if (yes) {
            emit showPhonePageRequested();
            dialHandedOver();
        }
    }
}

}  // namespace vocari::ui

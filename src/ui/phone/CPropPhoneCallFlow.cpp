// The call flow of the phone page: the poll, dialling, the test call and the
// bookkeeping at the end of a call.
#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "settings/AudioSettings.h"
#include "settings/SettingsStore.h"
#include "telephony/PhoneCommands.h"
#include "telephony/PhoneTypes.h"
#include "telephony/history/CallHistory.h"
#include "ui/main/AskUser.h"
#include "ui/main/StartupTrace.h"
#include "ui/phone/CPropPhone.h"
#include "ui/phone/CallDuration.h"
#include "ui/phone/NumberRules.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"

namespace vocari::ui {

namespace {

// The service's free echo extension.
constexpr char kTestCallNumber[] = "201";
const QString kTestCallText = QStringLiteral("Test usługi");
constexpr int kDialQuestion = 105;

QString minutesAndSeconds(const char* format, int64_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return QString::fromUtf8(text);
}

QString callTimeText(int64_t seconds) { return minutesAndSeconds("Czas: %2d:%02d", seconds); }

}  // namespace

CPropPhone::~CPropPhone() {
    PhoneSetRegistrationListener({});
    pollTimer_.stop();
    finishCall();
    if (!inCall_) return;
    PhoneHangUp();
    // The engine needs a moment to release the call before the program goes on to stop
    // the worker; a few reads are enough to let the hang-up through.
    for (int round = 0; round < 3; ++round) {
        const int state = PhoneGetCallState();
        if (state == CallIdle || state == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

QString CPropPhone::dots() {
    const QString text(dotCounter_ / 5, u'.');
    ++dotCounter_;
    if (dotCounter_ / 5 == 4) dotCounter_ = 0;
    return text;
}

void CPropPhone::repaintCallIcon() { update(QRect(15, 84, 21, 21).adjusted(-5, -5, 5, 5)); }

void CPropPhone::setCallUi(int state) {
    if (state == lastCallUi_) return;
    lastCallUi_ = state;
    switch (state) {
        case CallIdle:
        case CallEnded:
            testButton_->setEnabled(true);
            numberField_->setEnabled(true);
            callButton_->setEnabled(true);
            hangUpButton_->setEnabled(false);
            callButton_->show();
            hangUpButton_->hide();
            numberLabel_->setText(QStringLiteral("Ostatni numer:"));
            setDialPadEnabled(true);
            break;
        case CallConnecting:
        case CallConnected: {
            // Keep the keyboard on the page when the focused control goes away, so that
            // Enter still hangs up.
            QWidget* focus = QApplication::focusWidget();
            const bool focusHere = focus == nullptr || focus == this || isAncestorOf(focus);
            if (state == CallConnecting) {
                callTime_->setText(callTimeText(0));
                callTime_->show();
            } else {
                callTime_->show();
            }
            testButton_->setEnabled(false);
            numberField_->setEnabled(false);
            callButton_->setEnabled(false);
            hangUpButton_->setEnabled(true);
            hangUpButton_->show();
            callButton_->hide();
            numberLabel_->setText(QStringLiteral("Wybrany numer:"));
            setDialPadEnabled(state == CallConnected);
            if (focusHere && isVisible()) hangUpButton_->setFocus();
            break;
        }
        default:
            return;
    }
    repaintCallIcon();
}

void CPropPhone::dialOrHangUp(bool isTest) {
    if (inCall_) {
        clearOnNextKey_ = true;
        PhoneHangUp();
        focusNumberField();
        return;
    }
    number_ = numberField_->text();
    if (number_.isEmpty()) return;
    testCall_ = isTest;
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
        startHistoryEntry();
        numberField_->setText(number_);
    }

    if (PhoneDial(dialString)) {
        callStartTime_ = -1;
        inCall_ = true;
    } else if (testCall_) {
        // Nothing was dialled, so no end of call will put the number back.
        numberField_->setText(savedNumber_);
        savedNumber_.clear();
        testCall_ = false;
    }
    hangUpButton_->setFocus();
}

void CPropPhone::startTestCall() {
    savedNumber_ = numberField_->text();
    testCall_ = true;
    numberField_->setText(kTestCallText);
    dialOrHangUp(true);
}

void CPropPhone::startHistoryEntry() {
    if (number_ == kTestCallText) return;
    const std::time_t now = clock_.wallTime();
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[20];
    if (std::strftime(stamp, sizeof stamp, "%H:%M %d-%m-%Y", &local) == 0) stamp[0] = '\0';
    const std::string text = stamp;
    const auto blank = text.find(' ');
    const std::string time = text.substr(0, blank);
    const std::string date = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    currentHistoryEntry_ = telephony::callHistory().add(
        historyListBox_, false, number_.toStdString(), "Połączenie trwa: ", date, time, "unknown");
}

void CPropPhone::finishCall() {
    if (!inCall_ || testCall_) return;
    const settings::SettingsStore store;
    int64_t duration = 0;
    if (callStartTime_ == -1) {
        store.writeDword(settings::values::kLastCallDuration, 0);
    } else {
        duration = std::max<int64_t>(0, clock_.seconds() - callStartTime_);
        uint32_t total = 0;
        if (!store.readDword(settings::values::kTotalCallDuration, total)) total = 0;
        store.writeDword(settings::values::kTotalCallDuration,
                         total + static_cast<uint32_t>(duration));
        store.writeDword(settings::values::kLastCallDuration, static_cast<uint32_t>(duration));
        callTime_->setText(callTimeText(duration));
    }
    auto& history = telephony::callHistory();
    // The history page may have cleared the list during the call: the entry is gone.
    if (currentHistoryEntry_ != nullptr && !history.contains(currentHistoryEntry_)) {
        currentHistoryEntry_ = nullptr;
    }
    if (history.count() == 0) startHistoryEntry();
    if (currentHistoryEntry_ != nullptr) {
        const int32_t seconds = static_cast<int32_t>(std::min<int64_t>(duration, INT32_MAX));
        currentHistoryEntry_->durationText = "Czas trwania: " + formatCallDuration(seconds);
        currentHistoryEntry_ = nullptr;
    }
}

void CPropPhone::poll() {
    const int registration = PhoneGetRegistrationState();
    if (registration == RegistrationRegistered) markStartup("registered");
    if (registration == RegistrationNone || registration == RegistrationPending) {
        testButton_->setEnabled(false);
        callButton_->setEnabled(false);
        hangUpButton_->setEnabled(false);
        muteButton_->setEnabled(false);
        setDialPadEnabled(false);
        accountButton_->setEnabled(false);
        topUpButton_->setEnabled(false);
        numberField_->setEnabled(false);
        status_->setText(QStringLiteral("Inicjowanie") + dots() + QStringLiteral("      "));
        status_->show();
        return;
    }
    if (registration == RegistrationFailed) {
        emit closeMainWindowRequested();
        return;
    }
    if (registration != RegistrationRegistered) return;

    const int callState = PhoneGetCallState();
    QString text;
    if (callState == CallConnecting) {
        text = QStringLiteral("Łączenie") + dots();
        setCallUi(CallConnecting);
    } else if (callState == CallConnected) {
        setCallUi(CallConnected);
        inCall_ = true;
        if (callStartTime_ == -1) callStartTime_ = clock_.seconds();
        text = callTimeText(std::max<int64_t>(0, clock_.seconds() - callStartTime_));
    } else {
        if (callState == CallEnded && inCall_) {
            setCallUi(CallEnded);
            if (testCall_) {
                numberField_->setText(savedNumber_);
                savedNumber_.clear();
            } else {
                finishCall();
            }
            inCall_ = false;
            clearOnNextKey_ = true;
            testCall_ = false;
            focusNumberField();
        }
        const std::string balance = PhoneGetBalance();
        if (balance != "-1" && !balance.empty()) {
            text = QStringLiteral("Stan konta: %1 PLN").arg(QString::fromStdString(balance));
            markStartup("balance shown");
        } else {
            text = QStringLiteral("Stan konta: ") + dots();
        }
        hangUpButton_->setEnabled(true);
        callButton_->setEnabled(true);
        testButton_->setEnabled(true);
        numberField_->setEnabled(true);
        if (!dialPadEnabled_) {
            muteButton_->setEnabled(true);
            setDialPadEnabled(true);
            accountButton_->setEnabled(true);
            topUpButton_->setEnabled(true);
            focusNumberField();
        }
    }

    if (callState == CallConnected) {
        status_->setText(QStringLiteral("Połączono ..."));
        callTime_->setText(text);
        callTime_->show();
        numberLabel_->setText(QStringLiteral("Wybrany numer:"));
        return;
    }
    if (status_->text() != text) status_->setText(text);
    status_->show();
    if (dialPromptPending_) {
        dialPromptPending_ = false;
        if (!number_.isEmpty()) {
            const bool yes = askUser_ ? askUser_(kDialQuestion) : AskUser(window(), kDialQuestion);
            if (yes) {
                emit showPhonePageRequested();
                dialOrHangUp(false);
            }
        }
    }
}

}  // namespace vocari::ui

#include "telephony/PhonePageState.h"

#include <algorithm>
#include <cstdio>

#include "telephony/PhoneTypes.h"

namespace vocari::telephony {

std::string PhonePageState::callTimeText(int64_t seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "Czas: %2d:%02d", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return text;
}

std::string PhonePageState::endReasonText(int cause) {
    switch (cause) {
        case 17:  // user busy
            return "Numer zajęty";
        case 1:   // unallocated number
        case 3:   // no route to destination (Asterisk: no such extension)
        case 22:  // number changed
        case 28:  // invalid number format
            return "Nie ma takiego numeru";
        case 21:  // call rejected
            return "Połączenie odrzucone";
        case 34:  // no circuit available: congestion
        case 42:  // switching equipment congestion
            return "Brak wolnych łączy";
        case 27:  // destination out of order
        case 38:  // network out of order: the engine lost the server
            return kConnectionLostText;
        default:
            return {};
    }
}

bool PhonePageState::connectionLost(PhonePageView& view, const PhonePageInputs& in) {
    if (!inCall_ || !in.silence) return false;
    const int silent = in.silence();
    if (silent >= kGiveUpAfterMs && !givenUp_) {
        givenUp_ = true;
        view.hangUp = true;
    }
    return silent >= kLostAfterMs || givenUp_;
}

std::string PhonePageState::dots() {
    const std::string text(static_cast<size_t>(dotCounter_ / 5), '.');
    ++dotCounter_;
    if (dotCounter_ / 5 == 4) dotCounter_ = 0;
    return text;
}

void PhonePageState::layout(PhonePageView& view, int callState) {
    if (callState == lastLayout_) return;
    lastLayout_ = callState;
    view.callLayout = callState;
    const bool calling = callState == CallConnecting || callState == CallConnected;
    set(view, PageControl::Test, !calling);
    set(view, PageControl::NumberField, !calling);
    set(view, PageControl::Call, !calling);
    set(view, PageControl::HangUp, calling);
    // Keys during a call are tones, and only a connected call takes them.
    dialPadEnabled_ = callState != CallConnecting;
    set(view, PageControl::DialPad, dialPadEnabled_);
}

PhonePageView PhonePageState::poll(const PhonePageInputs& in) {
    PhonePageView view;
    if (in.registration == RegistrationRegistered) view.registered = true;
    if (in.registration == RegistrationNone || in.registration == RegistrationPending) {
        for (PageControl c : {PageControl::Test, PageControl::Call, PageControl::HangUp,
                              PageControl::Mute, PageControl::DialPad, PageControl::Account,
                              PageControl::TopUp, PageControl::NumberField}) {
            set(view, c, false);
        }
        dialPadEnabled_ = false;
        view.status = "Inicjowanie" + dots() + "      ";
        return view;
    }
    if (in.registration == RegistrationFailed) {
        // The worker has given up and its client, with any call it held, is gone: there
        // is no call left to ask about before closing.
        if (inCall_) {
            inCall_ = false;
            view.callEnded = true;
        }
        // Once: the close may wait on a question, and a poll runs meanwhile.
        view.closeWindow = !closeRequested_;
        closeRequested_ = true;
        return view;
    }
    if (in.registration != RegistrationRegistered) return view;

    const int callState = in.callState();
    if (callState == CallConnecting) {
        const bool lost = connectionLost(view, in);
        view.status = (lost ? kConnectionLostText : "Łączenie") + dots();
        layout(view, CallConnecting);
    } else if (callState == CallConnected) {
        layout(view, CallConnected);
        inCall_ = true;
        if (callStartTime_ == -1) callStartTime_ = in.seconds();
        const bool lost = connectionLost(view, in);
        // A lost connection says more than lost sound: without it nothing is heard
        // either way.
        if (lost)
            view.status = kConnectionLostText + dots();
        else if (in.noAudioDevice && in.noAudioDevice())
            view.status = kNoAudioDeviceText;
        else
            view.status = "Połączono ...";
        view.callTime = callTimeText(std::max<int64_t>(0, in.seconds() - callStartTime_));
        return view;
    } else {
        if (callState == CallEnded && inCall_) {
            layout(view, CallEnded);
            view.callEnded = true;
            view.focusNumberField = true;
            inCall_ = false;
            endReason_ =
                givenUp_ ? kConnectionLostText : endReasonText(in.endCause ? in.endCause() : 0);
            givenUp_ = false;
        }
        const std::string balance = in.balance();
        if (!endReason_.empty()) {
            view.status = endReason_;
        } else if (balance != "-1" && !balance.empty()) {
            view.status = "Stan konta: " + balance + " PLN";
            view.balanceShown = true;
        } else {
            view.status = "Stan konta: " + dots();
        }
        set(view, PageControl::HangUp, true);
        set(view, PageControl::Call, true);
        set(view, PageControl::Test, true);
        set(view, PageControl::NumberField, true);
        if (!dialPadEnabled_) {
            set(view, PageControl::Mute, true);
            set(view, PageControl::DialPad, true);
            set(view, PageControl::Account, true);
            set(view, PageControl::TopUp, true);
            dialPadEnabled_ = true;
            view.focusNumberField = true;
        }
    }

    // Never over a call: a number offered meanwhile waits for its end.
    if (dialPromptPending_ && !inCall_) {
        dialPromptPending_ = false;
        view.offerDial = in.haveNumber;
    }
    return view;
}

}  // namespace vocari::telephony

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
        view.closeWindow = true;
        return view;
    }
    if (in.registration != RegistrationRegistered) return view;

    const int callState = in.callState();
    if (callState == CallConnecting) {
        view.status = "Łączenie" + dots();
        layout(view, CallConnecting);
    } else if (callState == CallConnected) {
        layout(view, CallConnected);
        inCall_ = true;
        if (callStartTime_ == -1) callStartTime_ = in.seconds();
        view.status = "Połączono ...";
        view.callTime = callTimeText(std::max<int64_t>(0, in.seconds() - callStartTime_));
        return view;
    } else {
        if (callState == CallEnded && inCall_) {
            layout(view, CallEnded);
            view.callEnded = true;
            view.focusNumberField = true;
            inCall_ = false;
        }
        const std::string balance = in.balance();
        if (balance != "-1" && !balance.empty()) {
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

    if (dialPromptPending_) {
        dialPromptPending_ = false;
        view.offerDial = in.haveNumber;
    }
    return view;
}

}  // namespace vocari::telephony

#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vocari::telephony {

// What one poll of the phone page reads. The readers are called only when the page's
// rules need them, and at most as often as before: the call state is a queue that a
// read consumes, and the balance is only of interest between calls.
struct PhonePageInputs {
    int registration = 0;                  // PhoneGetRegistrationState
    std::function<int()> callState;        // PhoneGetCallState
    std::function<std::string()> balance;  // PhoneGetBalance; "-1" or empty: not known
    std::function<int64_t()> seconds;      // a clock that never jumps
    std::function<int()> endCause;         // PhoneGetCallEndCause, when a call has ended
    std::function<int()> silence;          // PhoneGetCallSilence, ms; -1 unknown
    std::function<bool()> noAudioDevice;   // PhoneHasNoAudioDevice
    bool haveNumber = false;               // the number field holds a number to dial
};

// The controls whose enabled state the poll decides.
enum class PageControl { Test, Call, HangUp, Mute, DialPad, Account, TopUp, NumberField };
inline constexpr int kPageControlCount = 8;

// What the page applies after one poll, in this order: the call layout (with the
// enabled states), the end of a call, the focus, the texts, the dial question.
struct PhonePageView {
    std::array<std::optional<bool>, kPageControlCount> enabled{};  // unset: left as it is
    // The call area changes to this call state's layout (CallIdle and CallEnded show the
    // call button, CallConnecting and CallConnected the hang-up button).
    std::optional<int> callLayout;
    bool callEnded = false;               // the dialled call is over: bookkeeping, number back
    bool closeWindow = false;             // the registration failed (said once)
    bool hangUp = false;                  // the call's server is gone for good: end it
    bool focusNumberField = false;        // the page has just become usable
    std::optional<std::string> status;    // the status line (UTF-8)
    std::optional<std::string> callTime;  // the call time, shown while connected
    bool offerDial = false;               // ask whether to dial the field's number
    bool registered = false;              // start-up milestones
    bool balanceShown = false;

    bool isEnabled(PageControl c) const { return enabled[static_cast<int>(c)].value_or(false); }
    bool decides(PageControl c) const { return enabled[static_cast<int>(c)].has_value(); }
};

// The phone page's display rules: from the registration, the call state and the
// balance to the texts and enabled controls of the page. Plain data, UI thread only
// (like the page that owns it), so the rules are tested without widgets.
class PhonePageState {
  public:
    PhonePageView poll(const PhonePageInputs& in);

    // The page dialled a call and the engine took it.
    void callDialled() {
        inCall_ = true;
        callStartTime_ = -1;
        endReason_.clear();
    }
    // The engine refused the dial: the page stays idle and says so.
    void dialRefused() { endReason_ = kDialRefusedText; }
    // A key was pressed: the reason the last call ended gives way to the balance.
    void clearEndReason() { endReason_.clear(); }
    // Start-up: ask once, at the first poll that finds the phone registered.
    void setDialPromptPending() { dialPromptPending_ = true; }
    // The page turned the dial pad on or off by itself (at construction).
    void setDialPadEnabled(bool on) { dialPadEnabled_ = on; }

    bool inCall() const { return inCall_; }
    bool dialPadEnabled() const { return dialPadEnabled_; }
    // Clock seconds when the call was first seen connected; -1 = not (yet) connected.
    int64_t callStartTime() const { return callStartTime_; }

    // "Czas: m:ss", as the call time shows a call's length.
    static std::string callTimeText(int64_t seconds);
    // What the status line says of a call's end with the engine's cause (Q.850); empty
    // for an ordinary end.
    static std::string endReasonText(int cause);

    // A call's peer not heard from for this long is taken for lost, and after the
    // second limit the call is ended; a shorter outage goes by with the call kept.
    static constexpr int kLostAfterMs = 3000;
    static constexpr int kGiveUpAfterMs = 15000;
    static constexpr char kConnectionLostText[] = "Utracono połączenie";
    static constexpr char kDialRefusedText[] = "Nie można połączyć";
    // A connected call whose sound devices have all gone: it goes on, silent.
    static constexpr char kNoAudioDeviceText[] = "Brak urządzenia dźwiękowego";

  private:
    std::string dots();
    void layout(PhonePageView& view, int callState);
    // While a call is under way: whether its peer has gone silent, and ending it when
    // that has lasted too long.
    bool connectionLost(PhonePageView& view, const PhonePageInputs& in);
    static void set(PhonePageView& view, PageControl c, bool on) {
        view.enabled[static_cast<int>(c)] = on;
    }

    bool inCall_ = false;         // a dialled call is under way
    int64_t callStartTime_ = -1;  // see callStartTime()
    int dotCounter_ = 0;          // 0..19, animates the dots of waiting texts
    bool dialPadEnabled_ = false;
    bool dialPromptPending_ = false;
    int lastLayout_ = -1;          // the call layout last applied; -1 none
    std::string endReason_;        // shown instead of the balance until the next key
    bool givenUp_ = false;         // this call was ended here for its lost connection
    bool closeRequested_ = false;  // the failed registration's close was asked for
};

}  // namespace vocari::telephony

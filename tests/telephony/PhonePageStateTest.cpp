// The phone page's display rules without widgets: what one poll shows for each
// registration and call state, and a call from dialling to its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "telephony/PhonePageState.h"
#include "telephony/PhoneTypes.h"

namespace vocari::telephony {
namespace {

using C = PageControl;

// The telephony side as the page reads it; counts the reads of the call-state queue.
struct World {
    int registration = RegistrationRegistered;
    std::vector<int> callStates;  // consumed one per read; CallIdle when empty
    std::string balance = "-1";
    int64_t now = 1000;
    bool haveNumber = false;
    int endCause = 0;
    std::vector<int> silences;  // consumed one per read; -1 (unknown) when empty
    bool noAudioDevice = false;
    int callStateReads = 0;
    int balanceReads = 0;
    int endCauseReads = 0;

    PhonePageInputs inputs() {
        PhonePageInputs in;
        in.registration = registration;
        in.callState = [this] {
            ++callStateReads;
            if (callStates.empty()) return static_cast<int>(CallIdle);
            const int state = callStates.front();
            callStates.erase(callStates.begin());
            return state;
        };
        in.balance = [this] {
            ++balanceReads;
            return balance;
        };
        in.seconds = [this] { return now; };
        in.endCause = [this] {
            ++endCauseReads;
            return endCause;
        };
        in.silence = [this] {
            if (silences.empty()) return -1;
            const int ms = silences.front();
            silences.erase(silences.begin());
            return ms;
        };
        in.noAudioDevice = [this] { return noAudioDevice; };
        in.haveNumber = haveNumber;
        return in;
    }
};

// "+" on, "-" off, "." left as it is; in the order of PageControl.
std::string enabledPattern(const PhonePageView& view) {
    std::string pattern;
    for (int i = 0; i < kPageControlCount; ++i) {
        const auto c = static_cast<C>(i);
        pattern += !view.decides(c) ? '.' : view.isEnabled(c) ? '+' : '-';
    }
    return pattern;
}

TEST(PhonePageStateTest, FirstPollOfEachRegistrationAndCallState) {
    //                    Test Call HangUp Mute DialPad Account TopUp NumberField
    const struct {
        const char* name;
        int registration;
        int callState;
        const char* balance;
        const char* enabled;
        const char* status;
        bool closes;
        bool readsCallState;
        bool readsBalance;
    } cases[] = {
        {"no registration yet", RegistrationNone, CallIdle, "5.00", "--------", "Inicjowanie      ",
         false, false, false},
        {"registering", RegistrationPending, CallIdle, "5.00", "--------", "Inicjowanie      ",
         false, false, false},
        {"registration failed", RegistrationFailed, CallIdle, "5.00", "........", nullptr, true,
         false, false},
        {"registered, balance known", RegistrationRegistered, CallIdle, "12.50", "++++++++",
         "Stan konta: 12.50 PLN", false, true, true},
        {"registered, balance not yet known", RegistrationRegistered, CallIdle, "-1", "++++++++",
         "Stan konta: ", false, true, true},
        {"registered, empty balance", RegistrationRegistered, CallIdle, "", "++++++++",
         "Stan konta: ", false, true, true},
        // Connecting is seen before any dial only after a restart of the page; the call
        // area follows the engine all the same.
        {"registered, connecting", RegistrationRegistered, CallConnecting, "12.50", "--+.-..-",
         "Łączenie", false, true, false},
        {"registered, connected", RegistrationRegistered, CallConnected, "12.50", "--+.+..-",
         "Połączono ...", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.registration = c.registration;
        world.callStates = {c.callState};
        world.balance = c.balance;
        PhonePageState state;
        const PhonePageView view = state.poll(world.inputs());
        EXPECT_EQ(enabledPattern(view), c.enabled);
        EXPECT_EQ(view.closeWindow, c.closes);
        EXPECT_EQ(view.status.value_or("<none>"), c.status ? c.status : "<none>");
        EXPECT_EQ(world.callStateReads, c.readsCallState ? 1 : 0);
        EXPECT_EQ(world.balanceReads, c.readsBalance ? 1 : 0);
        EXPECT_EQ(view.registered, c.registration == RegistrationRegistered);
        EXPECT_EQ(view.balanceShown, std::string(c.balance) == "12.50" && c.readsBalance);
    }
}

TEST(PhonePageStateTest, WaitingTextsGrowADotEveryFivePollsUpToThree) {
    World world;
    world.registration = RegistrationPending;
    PhonePageState state;
    std::vector<std::string> seen;
    for (int i = 0; i < 21; ++i) seen.push_back(*state.poll(world.inputs()).status);
    const std::string base = "Inicjowanie";
    const std::string pad = "      ";
    EXPECT_EQ(seen[0], base + pad);
    EXPECT_EQ(seen[4], base + pad);
    EXPECT_EQ(seen[5], base + "." + pad);
    EXPECT_EQ(seen[10], base + ".." + pad);
    EXPECT_EQ(seen[19], base + "..." + pad);
    EXPECT_EQ(seen[20], base + pad);
}

TEST(PhonePageStateTest, ControlsThatOnlyRegistrationEnablesAreSetOnceAndFocusTheField) {
    World world;
    PhonePageState state;
    const PhonePageView first = state.poll(world.inputs());
    EXPECT_EQ(enabledPattern(first), "++++++++");
    EXPECT_TRUE(first.focusNumberField);
    const PhonePageView second = state.poll(world.inputs());
    EXPECT_EQ(enabledPattern(second), "+++....+");
    EXPECT_FALSE(second.focusNumberField);
    // Losing the registration takes everything away again, and its return gives it back.
    world.registration = RegistrationPending;
    EXPECT_EQ(enabledPattern(state.poll(world.inputs())), "--------");
    world.registration = RegistrationRegistered;
    EXPECT_EQ(enabledPattern(state.poll(world.inputs())), "++++++++");
}

TEST(PhonePageStateTest, ACallFromDiallingToItsEnd) {
    World world;
    world.balance = "10.00";
    PhonePageState state;
    state.poll(world.inputs());
    state.callDialled();
    EXPECT_TRUE(state.inCall());

    world.callStates = {CallConnecting};
    PhonePageView view = state.poll(world.inputs());
    EXPECT_EQ(view.callLayout, CallConnecting);
    EXPECT_EQ(enabledPattern(view), "--+.-..-");
    EXPECT_FALSE(state.dialPadEnabled());
    // Still connecting: the layout stays, nothing is decided again.
    world.callStates = {CallConnecting};
    view = state.poll(world.inputs());
    EXPECT_FALSE(view.callLayout.has_value());
    EXPECT_EQ(enabledPattern(view), "........");

    world.callStates = {CallConnected};
    view = state.poll(world.inputs());
    EXPECT_EQ(view.callLayout, CallConnected);
    EXPECT_EQ(enabledPattern(view), "--+.+..-");  // keys send tones now
    EXPECT_EQ(view.callTime, "Czas:  0:00");
    EXPECT_EQ(state.callStartTime(), 1000);
    EXPECT_FALSE(view.offerDial);

    world.now += 65;
    world.callStates = {CallConnected};
    view = state.poll(world.inputs());
    EXPECT_EQ(view.callTime, "Czas:  1:05");
    EXPECT_EQ(view.status, "Połączono ...");
    EXPECT_EQ(world.balanceReads, 1);  // never during the call

    world.callStates = {CallEnded};
    view = state.poll(world.inputs());
    EXPECT_TRUE(view.callEnded);
    EXPECT_TRUE(view.focusNumberField);
    EXPECT_EQ(view.callLayout, CallEnded);
    EXPECT_EQ(enabledPattern(view), "+++.+..+");
    EXPECT_FALSE(view.callTime.has_value());
    EXPECT_EQ(view.status, "Stan konta: 10.00 PLN");
    EXPECT_FALSE(state.inCall());
    EXPECT_EQ(state.callStartTime(), 1000);  // for the bookkeeping of this poll

    // The queue's Ended of a call the page did not dial, or a second one, ends nothing.
    world.callStates = {CallEnded};
    EXPECT_FALSE(state.poll(world.inputs()).callEnded);
}

TEST(PhonePageStateTest, ACallThatNeverConnectsKeepsNoStartTime) {
    World world;
    PhonePageState state;
    state.poll(world.inputs());
    state.callDialled();
    world.callStates = {CallConnecting};
    state.poll(world.inputs());
    world.callStates = {CallEnded};
    const PhonePageView view = state.poll(world.inputs());
    EXPECT_TRUE(view.callEnded);
    EXPECT_EQ(view.callLayout, CallEnded);
    EXPECT_EQ(enabledPattern(view), "+++.+..+");
    EXPECT_EQ(state.callStartTime(), -1);
}

TEST(PhonePageStateTest, TheDialQuestionComesOnceAtTheFirstRegisteredPollWithANumber) {
    const struct {
        const char* name;
        bool haveNumber;
        int callState;
        bool asks;
        bool asksAtTheNextPoll;
    } cases[] = {
        {"a number, idle", true, CallIdle, true, false},
        {"no number", false, CallIdle, false, false},
        {"a number, a call connecting", true, CallConnecting, true, false},
        // A connected call's poll ends before the question, and the question never
        // comes over a call: it waits for the call's end.
        {"a number, a call connected", true, CallConnected, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.haveNumber = c.haveNumber;
        PhonePageState state;
        state.setDialPromptPending();
        world.registration = RegistrationPending;
        EXPECT_FALSE(state.poll(world.inputs()).offerDial);
        world.registration = RegistrationRegistered;
        world.callStates = {c.callState};
        EXPECT_EQ(state.poll(world.inputs()).offerDial, c.asks);
        EXPECT_EQ(state.poll(world.inputs()).offerDial, c.asksAtTheNextPoll);
        EXPECT_FALSE(state.poll(world.inputs()).offerDial);
    }
}

// Why a call ended (or a dial never started) stays in the status line, in place of the
// balance, until the next key; an ordinary end shows the balance at once.
TEST(PhonePageStateTest, TheReasonACallEndedStaysUntilTheNextKey) {
    const struct {
        const char* name;
        int cause;     // the engine's, when the call ends
        bool refused;  // the engine refused the dial instead
        const char* says;
    } cases[] = {
        {"busy", 17, false, "Numer zajęty"},
        {"congestion", 34, false, "Brak wolnych łączy"},
        {"rejected", 21, false, "Połączenie odrzucone"},
        {"unallocated number", 1, false, "Nie ma takiego numeru"},
        {"no route (no such extension)", 3, false, "Nie ma takiego numeru"},
        {"server stopped answering", 38, false, "Utracono połączenie"},
        {"the engine refused the dial", 0, true, "Nie można połączyć"},
        {"hung up normally", 16, false, "Stan konta: 10.00 PLN"},
        {"no cause", 0, false, "Stan konta: 10.00 PLN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.balance = "10.00";
        world.endCause = c.cause;
        PhonePageState state;
        state.poll(world.inputs());
        if (c.refused) {
            state.dialRefused();
        } else {
            state.callDialled();
            world.callStates = {CallConnecting};
            state.poll(world.inputs());
            EXPECT_EQ(world.endCauseReads, 0);
            world.callStates = {CallEnded};
        }
        EXPECT_EQ(state.poll(world.inputs()).status, c.says);
        EXPECT_EQ(state.poll(world.inputs()).status, c.says);
        EXPECT_EQ(world.endCauseReads, c.refused ? 0 : 1);
        state.clearEndReason();
        EXPECT_EQ(state.poll(world.inputs()).status, "Stan konta: 10.00 PLN");
    }
}

// A peer silent for three seconds is reported lost and the call kept; heard again, the
// call goes on; silent for fifteen, the call is ended (once) and its end says why.
TEST(PhonePageStateTest, ASilentPeerIsReportedThenTheCallIsGivenUp) {
    World world;
    world.balance = "10.00";
    PhonePageState state;
    state.poll(world.inputs());
    state.callDialled();
    world.callStates = {CallConnecting};
    world.silences = {3000};
    PhonePageView view = state.poll(world.inputs());
    EXPECT_EQ(view.status, "Utracono połączenie");  // the first of the waiting dots: none
    EXPECT_FALSE(view.hangUp);

    const struct {
        int silence;
        const char* status;  // without the waiting dots
        bool hangsUp;
    } steps[] = {
        {200, "Połączono ...", false},        {2999, "Połączono ...", false},
        {3000, "Utracono połączenie", false}, {14999, "Utracono połączenie", false},
        {900, "Połączono ...", false},        {15000, "Utracono połączenie", true},
        {-1, "Utracono połączenie", false},  // hung up: the engine has no call any more
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.silence);
        world.callStates = {CallConnected};
        world.silences = {step.silence};
        view = state.poll(world.inputs());
        ASSERT_TRUE(view.status.has_value());
        EXPECT_EQ(view.status->rfind(step.status, 0), 0u) << *view.status;
        EXPECT_EQ(view.hangUp, step.hangsUp);
        EXPECT_TRUE(view.callTime.has_value());  // the call goes on meanwhile
    }
    // Ended by the page's own hang-up (the engine's cause: cleared here).
    world.endCause = 16;
    world.callStates = {CallEnded};
    view = state.poll(world.inputs());
    EXPECT_TRUE(view.callEnded);
    EXPECT_EQ(view.status, "Utracono połączenie");

    // The next call starts afresh.
    state.clearEndReason();
    state.callDialled();
    world.callStates = {CallConnected};
    world.silences = {100};
    EXPECT_EQ(state.poll(world.inputs()).status, "Połączono ...");
}

// A connected call whose sound devices have gone says so in the status line, as long as
// it lasts and without asking anything; a lost connection says more and wins; the
// devices back, the line is the connected one again.
TEST(PhonePageStateTest, ACallWithoutSoundDevicesSaysSoInTheStatusLine) {
    World world;
    PhonePageState state;
    state.poll(world.inputs());
    state.callDialled();
    const struct {
        bool noAudioDevice;
        int silence;
        const char* status;  // without the waiting dots
    } steps[] = {
        {false, 100, "Połączono ..."},
        {true, 100, "Brak urządzenia dźwiękowego"},
        {true, 100, "Brak urządzenia dźwiękowego"},
        {true, 3000, "Utracono połączenie"},
        {false, 100, "Połączono ..."},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.status);
        world.callStates = {CallConnected};
        world.silences = {step.silence};
        world.noAudioDevice = step.noAudioDevice;
        const PhonePageView view = state.poll(world.inputs());
        ASSERT_TRUE(view.status.has_value());
        EXPECT_EQ(view.status->rfind(step.status, 0), 0u) << *view.status;
        EXPECT_FALSE(view.hangUp);
        EXPECT_FALSE(view.closeWindow);
        EXPECT_TRUE(view.callTime.has_value());
    }
}

// The worker gave up: the page's call went with the client, so the close request is
// not held up by a question about it, and it is made once, however many polls follow.
TEST(PhonePageStateTest, AFailedRegistrationEndsThePagesCallAndAsksToCloseOnce) {
    World world;
    PhonePageState state;
    state.poll(world.inputs());
    state.callDialled();
    world.callStates = {CallConnected};
    state.poll(world.inputs());

    world.registration = RegistrationFailed;
    PhonePageView view = state.poll(world.inputs());
    EXPECT_TRUE(view.closeWindow);
    EXPECT_TRUE(view.callEnded);
    EXPECT_FALSE(state.inCall());
    for (int i = 0; i < 3; ++i) {
        view = state.poll(world.inputs());
        EXPECT_FALSE(view.closeWindow);
        EXPECT_FALSE(view.callEnded);
    }
}

}  // namespace
}  // namespace vocari::telephony

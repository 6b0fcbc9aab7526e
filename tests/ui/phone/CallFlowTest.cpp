// The phone page's call flow: dialling with the normalisation, the states of a call,
// the service test call, the end-of-call bookkeeping and the shutdown.
#include "PhonePageHarness.h"
#include "settings/SettingsStore.h"

namespace vocari::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Settings names of the last call's length and of the running total, both in seconds as the 3725
// and 3825 values below show.
constexpr char kLast[] = "LastCallDuration";
constexpr char kTotal[] = "TotalCallDuration";

// A fresh store reads the config folder the harness set in XDG_CONFIG_HOME; nullopt means the
// value was never written, which the test-call case tells apart from a stored zero.
std::optional<uint32_t> stored(const char* name) {
    uint32_t value = 0;
    if (!settings::SettingsStore().readDword(name, value)) return std::nullopt;
    return value;
}

// Reads the process-wide history the page writes to, which is why each test begins from a cleared
// one.
telephony::HistoryRecord* historyRecord(std::size_t index) {
    return telephony::callHistory().record(index);
}

class CallFlowTest : public PhonePageTest {
  protected:
    // Types the number into the field and presses Enter.
    void dial(const QString& number) {
        // clearCalls comes after setText, so engine_.calls() afterwards holds only what Enter
        // caused.
        field()->setText(number);
        engine_.clearCalls();
        QTest::keyClick(field(), Qt::Key_Return);
    }
    void reachConnected() {
        // The fake engine delivers the answered state, but the page only takes it in when polled,
        // so pollUntil keeps calling poll.
        engineReports(kAnswered);
        ASSERT_TRUE(pollUntil([this] { return status() == "Połączono ..."; }));
    }
    void hangUpAndSeeTheEnd() {
        engine_.clearCalls();
        // 1041 is the hang-up button; the engine is told to drop the call, yet the page leaves the
        // call only once the engine reports the slot free, and the end-of-call bookkeeping waits
        // for that.
        QTest::mouseClick(button(1041), Qt::LeftButton);
        EXPECT_THAT(engine_.calls(), Contains("iaxc_dump_call()"));
        engineReports(IAXC_CALL_STATE_FREE);
        ASSERT_TRUE(pollUntil([this] { return !page_->inCall(); }));
    }
};

TEST_F(CallFlowTest, NumbersAreNormalisedBeforeDiallingAndRecordedAsDialled) {
    startReady();
    const struct {
        const char* typed;
        const char* dialled;
    } cases[] = {
        {"+48221234567", "0221234567"},     {"221234567", "0221234567"},
        {"48601234567", "0601234567"},      {"4412345678", "004412345678"},
        {"1012345678", "1012345678"},       {"12345", "12345"},
        {"#+48221234567", "#+48221234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case needs a fresh page and an empty history so that exactly one dial and one
        // record belong to it.
        makePage();  // the page of the case before ends its call here
        telephony::callHistory().clear(nullptr);
        // The field is disabled while the page cannot dial, so this waits until the new page is
        // ready.
        ASSERT_TRUE(pollUntil([this] { return field()->isEnabled(); }));
        dial(QString::fromLatin1(c.typed));
        // The dial string joins the account 200 and the host voip.test that SetUp exported,
        // followed by the normalised number.
        EXPECT_THAT(
            engineCallsStartingWith("iaxc_call("),
            ElementsAre(std::string("iaxc_call(200:derived-200@voip.test/") + c.dialled + ")"));
        // The field shows the number as dialled, not as typed, and the history stores the same
        // form.
        EXPECT_EQ(field()->text().toStdString(), c.dialled);
        ASSERT_EQ(telephony::callHistory().count(), 1u);
        EXPECT_EQ(historyRecord(0)->number, c.dialled);
        EXPECT_TRUE(page_->inCall());
    }
}

TEST_F(CallFlowTest, EnterDialsOnlyANumberAndHangsUpACall) {
    startReady();
    // Enter on an empty field dials nothing and leaves no record.
    dial("");
    EXPECT_THAT(engineCallsStartingWith("iaxc_call("), IsEmpty());
    EXPECT_FALSE(page_->inCall());
    EXPECT_EQ(telephony::callHistory().count(), 0u);

    dial("601234567");
    ASSERT_TRUE(page_->inCall());
    // Still ringing: the dial keys are off, Enter is not.
    engineReports(kRinging);
    ASSERT_TRUE(pollUntil([this] { return status().startsWith("Łączenie"); }));
    ASSERT_TRUE(allDialKeysEnabled(false));
    engine_.clearCalls();
    // Enter reaching the hang-up button while still ringing hangs up: the dump is the only engine
    // call.
    QTest::keyClick(button(1041), Qt::Key_Return);
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_dump_call()"));
}

// A dial the engine refuses (no free slot, a server name that does not resolve) leaves
// the page ready, says so until the next key, makes no history entry, and the next
// press dials again instead of hanging up a call that never was.
TEST_F(CallFlowTest, ADialTheEngineRefusesLeavesThePageReady) {
    startReady();
    // Makes the fake engine's iaxc_call fail.
    engine_.setCallResult(-1);
    pressKeys("601234567");
    QTest::mouseClick(button(1040), Qt::LeftButton);
    EXPECT_FALSE(page_->inCall());
    ASSERT_TRUE(pollUntil([this] { return status() == "Nie można połączyć"; }));
    EXPECT_EQ(telephony::callHistory().count(), 0u);
    // The dial button stays shown, so the next press dials instead of hanging up.
    EXPECT_TRUE(button(1040)->isVisible());

    engine_.setCallResult(0);
    engine_.clearCalls();
    QTest::mouseClick(button(1040), Qt::LeftButton);
    EXPECT_THAT(engineCallsStartingWith("iaxc_call("), testing::SizeIs(1));
    EXPECT_THAT(engineCallsStartingWith("iaxc_dump"), IsEmpty());
    EXPECT_TRUE(page_->inCall());
    EXPECT_EQ(telephony::callHistory().count(), 1u);
    // The press that dialled also took the message away.
    EXPECT_TRUE(pollUntil([this] { return !status().startsWith("Nie można"); }));
}

TEST_F(CallFlowTest, ConnectedCallIsTimedStoredAndRecorded) {
    // A total of 100 is preset so the end of the call adds to it: 100 + 3725 = 3825.
    settings::SettingsStore().writeDword(kTotal, 100);
    startReady();
    pressKeys("221234567");
    engine_.clearCalls();
    QTest::mouseClick(button(1040), Qt::LeftButton);
    EXPECT_THAT(engineCallsStartingWith("iaxc_call("),
                ElementsAre("iaxc_call(200:derived-200@voip.test/0221234567)"));
    ASSERT_EQ(telephony::callHistory().count(), 1u);
    const telephony::HistoryRecord* entry = historyRecord(0);
    EXPECT_FALSE(entry->incoming);
    EXPECT_EQ(entry->number, "0221234567");
    // Until the call ends the record holds this text, and the end replaces it with the length.
    // Time and date come from wallTime_ through the page's clock, read in UTC.
    EXPECT_EQ(entry->durationText, "Połączenie trwa: ");
    EXPECT_EQ(entry->time, "12:15");
    EXPECT_EQ(entry->date, "01-01-2026");
    EXPECT_EQ(entry->callerId, "unknown");

    engineReports(kRinging);
    ASSERT_TRUE(pollUntil([this] { return status().startsWith("Łączenie"); }));
    EXPECT_EQ(callTime(), "Czas:  0:00");
    EXPECT_TRUE(control(1034)->isVisible());
    EXPECT_EQ(numberLabel(), "Wybrany numer:");
    EXPECT_TRUE(button(1041)->isVisible());
    EXPECT_TRUE(button(1041)->isEnabled());
    EXPECT_FALSE(button(1040)->isVisible());
    EXPECT_FALSE(button(1005)->isEnabled());
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_TRUE(allDialKeysEnabled(false));
    saveShot(*page_, "connecting");

    reachConnected();
    EXPECT_TRUE(allDialKeysEnabled(true));
    engine_.clearCalls();
    pressKeys("5#");
    EXPECT_THAT(engine_.calls(), ElementsAre("iaxc_send_dtmf(5)", "iaxc_send_dtmf(#)"));
    EXPECT_EQ(field()->text(), "0221234567");
    // 3725 s is 62 min 5 s: the page's timer keeps counting minutes past 59, while the history
    // uses the hour form "1:02:05".
    seconds_ += 3725;
    page_->poll();
    EXPECT_EQ(callTime(), "Czas: 62:05");
    EXPECT_EQ(status(), "Połączono ...");
    saveShot(*page_, "connected");

    hangUpAndSeeTheEnd();
    EXPECT_EQ(numberLabel(), "Ostatni numer:");
    EXPECT_EQ(callTime(), "Czas: 62:05");
    EXPECT_EQ(status(), "Stan konta: 9.98 PLN");
    EXPECT_TRUE(button(1040)->isVisible());
    EXPECT_FALSE(button(1041)->isVisible());
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_EQ(stored(kTotal), 3825u);
    EXPECT_EQ(stored(kLast), 3725u);
    EXPECT_EQ(historyRecord(0)->durationText, "Czas trwania: 1:02:05");
    saveShot(*page_, "ended");

    // The next key starts a new number.
    pressKeys("7");
    // The first key after a call replaces the last number instead of adding to it.
    EXPECT_EQ(field()->text(), "7");
    EXPECT_EQ(numberLabel(), "Wybierz numer:");
}

TEST_F(CallFlowTest, CallThatNeverConnectedStoresZeroAndLeavesTheTotal) {
    settings::SettingsStore().writeDword(kTotal, 100);
    settings::SettingsStore().writeDword(kLast, 50);
    startReady();
    dial("601234567");
    engineReports(kRinging);
    ASSERT_TRUE(pollUntil([this] { return status().startsWith("Łączenie"); }));
    // Forty seconds of ringing do not count: last becomes 0, replacing the 50, and the total stays
    // 100.
    seconds_ += 40;
    hangUpAndSeeTheEnd();
    EXPECT_EQ(stored(kLast), 0u);
    EXPECT_EQ(stored(kTotal), 100u);
    EXPECT_EQ(historyRecord(0)->durationText, "Czas trwania:  0:00");
    EXPECT_EQ(callTime(), "Czas:  0:00");
}

TEST_F(CallFlowTest, HistoryClearedDuringTheCallGetsAFreshEntry) {
    startReady();
    dial("601234567");
    reachConnected();
    // The record made at dialling is gone, so the end of the call adds a new one.
    telephony::callHistory().clear(nullptr);
    seconds_ += 65;
    wallTime_ += 120;
    hangUpAndSeeTheEnd();
    ASSERT_EQ(telephony::callHistory().count(), 1u);
    EXPECT_EQ(historyRecord(0)->number, "0601234567");
    // The new record takes the wall time at hang-up: 12:15 plus the 120 s added gives 12:17.
    EXPECT_EQ(historyRecord(0)->time, "12:17");
    EXPECT_EQ(historyRecord(0)->durationText, "Czas trwania:  1:05");
    // No total before: both counters become the call's length.
    EXPECT_EQ(stored(kTotal), 65u);
    EXPECT_EQ(stored(kLast), 65u);
}

TEST_F(CallFlowTest, TestCallDialsTheEchoServiceAndLeavesNoTrace) {
    startReady();
    pressKeys("601234567");
    engine_.clearCalls();
    // 1005 is the test-call button: it dials 201 whatever the field holds and puts the label in
    // its place.
    QTest::mouseClick(button(1005), Qt::LeftButton);
    EXPECT_THAT(engineCallsStartingWith("iaxc_call("),
                ElementsAre("iaxc_call(200:derived-200@voip.test/201)"));
    EXPECT_EQ(field()->text(), "Test usługi");
    reachConnected();
    EXPECT_EQ(field()->text(), "Test usługi");
    // Keys neither send tones nor edit the field while the test call lasts.
    engine_.clearCalls();
    pressKeys("5");
    QTest::keyClick(button(1041), Qt::Key_Backspace);
    QTest::keyClick(button(1041), Qt::Key_9);
    EXPECT_THAT(engineCallsStartingWith("iaxc_send_dtmf"), IsEmpty());
    EXPECT_EQ(field()->text(), "Test usługi");
    seconds_ += 20;
    hangUpAndSeeTheEnd();
    // The typed number comes back after the test call, and nothing is recorded or stored.
    EXPECT_EQ(field()->text(), "601234567");
    EXPECT_EQ(telephony::callHistory().count(), 0u);
    // nullopt here means neither counter was written at all, not written as zero.
    EXPECT_EQ(stored(kLast), std::nullopt);
    EXPECT_EQ(stored(kTotal), std::nullopt);

    // The restored number dials normally afterwards.
    engine_.clearCalls();
    // The restored number is normalised like any typed one, to "0601234567".
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_THAT(engineCallsStartingWith("iaxc_call("),
                ElementsAre("iaxc_call(200:derived-200@voip.test/0601234567)"));
}

TEST_F(CallFlowTest, ClosingDuringACallHangsUpAndKeepsItsLength) {
    startReady();
    dial("601234567");
    reachConnected();
    seconds_ += 30;
    engine_.clearCalls();
    // Destroying the page during a call hangs up, stores the 30 seconds and fills in the record's
    // length without any free state from the engine.
    page_.reset();
    EXPECT_THAT(engine_.calls(), Contains("iaxc_dump_call()"));
    EXPECT_EQ(stored(kLast), 30u);
    EXPECT_EQ(historyRecord(0)->durationText, "Czas trwania:  0:30");
}

}  // namespace
}  // namespace vocari::test

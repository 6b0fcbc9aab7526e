// The phone page as a window: its states before and after registration, the dial
// keys, the keyboard, the number field's rules, the buttons and the logo link.
#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QUrl>
#include <tuple>

#include "PhonePageHarness.h"
#include "resources/SkinResources.h"

namespace vocari::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// With a start-up number but no running engine, the page moves from the created state to the
// starting state on its first poll, and nothing is asked while starting.
TEST_F(PhonePageTest, CreatedThenStartingWithDotsThatChangeEveryHalfSecond) {
    makePage(QStringLiteral("601234567"));
    // Created: everything waits for the first poll.
    EXPECT_FALSE(control(1021)->isVisible());
    EXPECT_EQ(field()->text(), "601234567");
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_TRUE(button(1040)->isVisible());
    EXPECT_FALSE(button(1040)->isEnabled());
    EXPECT_FALSE(button(1041)->isVisible());
    EXPECT_EQ(numberLabel(), "Wybierz numer:");
    EXPECT_FALSE(control(1034)->isVisible());
    // The four buttons and every dial key stay disabled until a poll sees a ready registration;
    // 1040 is shown but greyed, and 1041 stays hidden.
    for (int id : {1005, 1007, 1039, 1033}) EXPECT_FALSE(button(id)->isEnabled()) << id;
    EXPECT_TRUE(allDialKeysEnabled(false));
    saveShot(*page_, "created");

    // No worker yet: the registration reads 0, ten polls a second.
    std::vector<std::string> texts;
    for (int tick = 0; tick < 22; ++tick) {
        page_->poll();
        texts.push_back(status().toStdString());
    }
    const std::string base = "Inicjowanie", blanks = "      ";
    for (int tick = 0; tick < 22; ++tick) {
        // The dot count is tick % 20 / 5: ticks 0–4 give no dot, 5–9 give one, 10–14 two and 15–19
        // three, then ticks 20 and 21 wrap back to none. At ten polls a second each count lasts
        // half a second, and the six trailing blanks never change.
        EXPECT_EQ(texts[tick], base + std::string(tick % 20 / 5, '.') + blanks) << tick;
    }
    EXPECT_TRUE(control(1021)->isVisible());
    EXPECT_FALSE(field()->isEnabled());
    EXPECT_FALSE(button(1040)->isEnabled());
    EXPECT_TRUE(allDialKeysEnabled(false));
    // A number was handed over, yet no question appears while the page is only starting.
    EXPECT_THAT(questions_, IsEmpty());
    saveShot(*page_, "starting");
}

TEST_F(PhonePageTest, ReadyShowsTheBalanceAndEnablesTheControls) {
    startReady();
    // The balance text comes from the registration set up by startReady.
    EXPECT_EQ(status(), "Stan konta: 9.99 PLN");
    EXPECT_TRUE(field()->isEnabled());
    EXPECT_TRUE(allDialKeysEnabled(true));
    for (int id : {1005, 1007, 1039, 1033, 1040}) EXPECT_TRUE(button(id)->isEnabled()) << id;
    EXPECT_TRUE(button(1040)->isVisible());
    EXPECT_FALSE(button(1041)->isVisible());
    // No number was handed over: nothing to ask.
    EXPECT_THAT(questions_, IsEmpty());
    saveShot(*page_, "ready");
}

TEST_F(PhonePageTest, StartUpNumberIsOfferedOnceWhenRegistered) {
    // Each round builds a new page, because the start-up question is asked once per page;
    // questions_ is cleared so only this round's questions count.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        answerYes_ = yes;
        questions_.clear();
        makePage(QStringLiteral("601234567"));
        // Stops any engine left from the previous round, so the first poll below still sees the
        // starting state.
        PhoneStop();
        QSignalSpy shown(page_.get(), &ui::CPropPhone::showPhonePageRequested);
        page_->poll();  // still starting: no question yet
        EXPECT_THAT(questions_, IsEmpty());
        startRegistered();
        // Registration's own engine calls are dropped so only a dial caused by the answer is
        // recorded.
        engine_.clearCalls();
        // Five polls give the page several chances to ask; ElementsAre(105) with one entry proves
        // it asks exactly once.
        for (int tick = 0; tick < 5; ++tick) page_->poll();
        EXPECT_THAT(questions_, ElementsAre(105));
        if (yes) {
            EXPECT_EQ(shown.count(), 1);
            EXPECT_THAT(engineCallsStartingWith("iaxc_call("),
                        ElementsAre("iaxc_call(200:derived-200@voip.test/0601234567)"));
            EXPECT_TRUE(page_->inCall());
        } else {
            EXPECT_EQ(shown.count(), 0);
            EXPECT_THAT(engineCallsStartingWith("iaxc_call("), IsEmpty());
            // Declining leaves the start-up number in the field.
            EXPECT_EQ(field()->text(), "601234567");
        }
    }
}

TEST_F(PhonePageTest, FailedRegistrationAsksTheMainWindowToClose) {
    // The engine is made to reject registration, which the page later reads as registration state
    // 3.
    engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_REJ);
    QSignalSpy close(page_.get(), &ui::CPropPhone::closeMainWindowRequested);
    PhoneStart(200, kAbcd, 0, 0, 0);
    // The engine reports asynchronously, so the test waits for state 3 before the one poll that
    // must ask the window to close.
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 3; }));
    page_->poll();
    EXPECT_EQ(close.count(), 1);
    EXPECT_FALSE(field()->isEnabled());
}

TEST_F(PhonePageTest, DialKeysAndKeyboardBuildTheNumber) {
    startReady();
    pressKeys("1");  // the first key after start-up empties the field
    using K = Qt::Key;
    const struct {
        const char* name;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        const char* text;
    } cases[] = {
        {"main keyboard digits", {{K::Key_1, {}}, {K::Key_3, {}}, {K::Key_0, {}}}, "130"},
        {"pad digits", {{K::Key_7, Qt::KeypadModifier}, {K::Key_9, Qt::KeypadModifier}}, "79"},
        {"Shift with 3 and 8",
         {{K::Key_3, Qt::ShiftModifier}, {K::Key_8, Qt::ShiftModifier}},
         "#*"},
        {"Shift with the other main-keyboard digits types the digits",
         {{K::Key_Percent, Qt::ShiftModifier},
          {K::Key_Exclam, Qt::ShiftModifier},
          {K::Key_ParenRight, Qt::ShiftModifier}},
         "510"},
        {"symbols as the layout reports them",
         {{K::Key_NumberSign, Qt::ShiftModifier}, {K::Key_Asterisk, Qt::ShiftModifier}},
         "#*"},
        {"pad multiply and add",
         {{K::Key_Asterisk, Qt::KeypadModifier}, {K::Key_Plus, Qt::KeypadModifier}},
         "*+"},
        {"the plus-and-equals key", {{K::Key_Equal, {}}, {K::Key_Plus, Qt::ShiftModifier}}, "++"},
        {"letters and other keys do nothing",
         {{K::Key_A, {}}, {K::Key_Space, {}}, {K::Key_Minus, {}}, {K::Key_Tab, {}}, {K::Key_5, {}}},
         "5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from "9" with the caret at the end, so accepted keys append and the
        // result is "9" plus the case text. The start-up clearing was already used up by the key
        // pressed above.
        field()->setText("9");
        field()->end(false);
        for (const auto& [key, modifiers] : c.keys) {
            // Keys are stored as int so that keypad and Shift pairs fit one table; they are cast
            // back for keyClick.
            QTest::keyClick(field(), static_cast<Qt::Key>(key), modifiers);
        }
        EXPECT_EQ(field()->text().toStdString(), std::string("9") + c.text);
    }
    // A layout with other symbols above the digits (Shift+7 is "/" in German): the key's
    // position decides.
    field()->setText("9");
    field()->end(false);
    for (const auto& [symbol, text, scanCode] :
         {std::tuple{K::Key_Slash, "/", 16u}, std::tuple{K::Key_section, "\u00a7", 12u}}) {
        QKeyEvent press(QEvent::KeyPress, symbol, Qt::ShiftModifier, scanCode, 0, 0,
                        QString::fromUtf8(text));
        QApplication::sendEvent(field(), &press);
    }
    // The slash press with scan code 16 added "7" and the section press with scan code 12 added
    // "#", even though their symbols were "/" and "§".
    EXPECT_EQ(field()->text(), "97#");

    // The first accepted key after start-up or a call empties the field first.
    makePage(QStringLiteral("555"));
    // Polls until registration is ready, which is when the field becomes enabled.
    pollUntil([this] { return field()->isEnabled(); });
    pressKeys("12#");
    EXPECT_EQ(field()->text(), "12#");
    EXPECT_EQ(numberLabel(), "Wybierz numer:");
    // The caret sits after the three characters typed into the emptied field.
    EXPECT_EQ(field()->cursorPosition(), 3);
}

TEST_F(PhonePageTest, KeysEditTheFieldAtTheCaretAndReplaceTheSelection) {
    startReady();
    pressKeys("1");
    const struct {
        const char* name;
        std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
        const char* text;
        int caret;
    } cases[] = {
        {"backspace removes the character before the caret",
         {{Qt::Key_Left, {}}, {Qt::Key_Backspace, {}}},
         "12346",
         4},
        {"delete removes the one after", {{Qt::Key_Left, {}}, {Qt::Key_Delete, {}}}, "12345", 5},
        {"up and down move like left and right",
         {{Qt::Key_Up, {}},
          {Qt::Key_Up, {}},
          {Qt::Key_Down, {}},
          {Qt::Key_Up, {}},
          {Qt::Key_Delete, {}}},
         "12346",
         4},
        {"shift+right selects the next character and a key replaces it",
         {{Qt::Key_Home, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Right, Qt::ShiftModifier},
          {Qt::Key_Right, Qt::ShiftModifier},
          {Qt::Key_0, {}}},
         "03456",
         1},
        {"shift+left shrinks it again",
         {{Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Right, Qt::ShiftModifier},
          {Qt::Key_Right, Qt::ShiftModifier},
          {Qt::Key_Left, Qt::ShiftModifier},
          {Qt::Key_Backspace, {}}},
         "12356",
         3},
        {"backspace at the start does nothing",
         {{Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Left, {}},
          {Qt::Key_Backspace, {}}},
         "123456",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from "123456" with the caret at 6.
        field()->setText("123456");
        field()->end(false);
        for (const auto& [key, modifiers] : c.keys) QTest::keyClick(field(), key, modifiers);
        // For example, in the Up/Down case Up, Up moves the caret to 4, Down to 5 and Up back to
        // 4, so Delete removes the '5'. In the shift+left case the caret goes to 3, two
        // Shift+Right select "45", and Shift+Left shrinks that to "4", which Backspace removes to
        // give "12356" with the caret at 3.
        EXPECT_EQ(field()->text().toStdString(), c.text);
        EXPECT_EQ(field()->cursorPosition(), c.caret);
    }
}

TEST_F(PhonePageTest, TwentySixthCharacterBeepsEvenOverASelection) {
    startReady();
    pressKeys("1");
    // Twenty-five characters fill the field to its limit.
    const QString full(25, u'7');
    field()->setText(full);
    field()->end(false);
    // A 26th character is refused, and beeps_ counts the beep.
    pressKeys("8");
    EXPECT_EQ(field()->text(), full);
    EXPECT_EQ(beeps_, 1);
    // Even with five characters selected, which would shorten the text, a key on a full field is
    // refused.
    field()->setSelection(3, 5);
    QTest::keyClick(field(), Qt::Key_8);
    EXPECT_EQ(field()->text(), full);
    EXPECT_EQ(beeps_, 2);
    // One shorter: the key replaces the selection.
    field()->setText(full.left(24));
    field()->setSelection(3, 5);
    pressKeys("8");
    // 24 characters minus the 5 selected leaves 3 before and 16 after the selection, with the new
    // "8" between them: 20 in all.
    EXPECT_EQ(field()->text(), QString(3, u'7') + "8" + QString(16, u'7'));
    EXPECT_EQ(beeps_, 2);
}

TEST_F(PhonePageTest, PastedTextKeepsOnlyDialCharacters) {
    startReady();
    field()->setText("+48 22 123 45 67");
    // Spaces are stripped and the leading '+' is kept.
    EXPECT_EQ(field()->text(), "+48221234567");
    field()->setText("0601");
    field()->setCursorPosition(2);
    // Only "22123" survives the filter and is inserted at position 2, giving "06" + "22123" +
    // "01". The caret ends after it at 2 + 5 = 7.
    field()->insert("(22) 12-3");
    EXPECT_EQ(field()->text(), "062212301");
    EXPECT_EQ(field()->cursorPosition(), 7);
}

TEST_F(PhonePageTest, ButtonsMuteAndOpenTheAccountPages) {
    startReady();
    engine_.clearCalls();
    QTest::mouseClick(button(1007), Qt::LeftButton);
    EXPECT_TRUE(button(1007)->isChecked());
    QTest::mouseClick(button(1007), Qt::LeftButton);
    EXPECT_FALSE(button(1007)->isChecked());
    // Checking 1007 sets the silence threshold to 0, and unchecking it sets it to -99.
    EXPECT_THAT(engineCallsStartingWith("iaxc_set_silence_threshold"),
                ElementsAre("iaxc_set_silence_threshold(0)", "iaxc_set_silence_threshold(-99)"));

    QTest::mouseClick(button(1039), Qt::LeftButton);
    QTest::mouseClick(button(1033), Qt::LeftButton);
    // 1039 and 1033 each send one account command to webCommands_, in click order.
    EXPECT_THAT(webCommands_, ElementsAre("myAccount", "myPayment"));
}

TEST_F(PhonePageTest, ShownPageFocusesTheFieldWithTheCaretAtTheEnd) {
    startReady();
    // The page among the main window's other pages.
    QWidget window;
    new QLineEdit(&window);  // holds the focus before the page is shown
    // The page is hidden and reparented so that showing it behaves like switching to it inside the
    // main window.
    page_->hide();
    page_->setParent(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field()->setText("601234567");
    // The caret is put at the start so the check below proves that showing moves it to the end (9
    // = text length).
    field()->setCursorPosition(0);
    page_->show();
    EXPECT_EQ(QApplication::focusWidget(), field());
    EXPECT_EQ(field()->cursorPosition(), 9);
    page_->hide();
    // Detaching the page keeps the stack-allocated window's destructor from deleting page_, which
    // the unique_ptr still owns.
    page_->setParent(nullptr);
}

// Records the addresses the page asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT

  public:
    // URLs in the order the desktop handler passed them.
    std::vector<QUrl> opened;

  public slots:
    // Its name must match the "open" given to setUrlHandler, which calls it with each https URL.
    void open(const QUrl& url) { opened.push_back(url); }
};

TEST_F(PhonePageTest, LogoOpensTheHomePageOnlyOnAReleaseInsideIt) {
    ScopedEnv home("VOCARI_HOME_PAGE", "https://strona.vocari.test/");
    UrlRecorder recorder;
    // Routing https to the recorder captures the opens without starting a browser.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    // inside lies on the logo and outside off it; edge lies on the logo but within its outer ten
    // pixels.
    const QPoint inside(40, 220), outside(100, 60), edge(14, 220);
    const struct {
        const char* name;
        QPoint press, release;
        bool opens;
    } cases[] = {
        {"press and release on the logo", inside, inside, true},
        {"released elsewhere", inside, outside, false},
        {"pressed elsewhere, released on the logo", outside, inside, true},
        {"the logo's outer ten pixels do not count", edge, edge, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.opened.clear();
        QTest::mousePress(page_.get(), Qt::LeftButton, {}, c.press);
        QTest::mouseRelease(page_.get(), Qt::LeftButton, {}, c.release);
        EXPECT_EQ(recorder.opened.size(), c.opens ? 1u : 0u);
        if (c.opens && !recorder.opened.empty()) {
            EXPECT_EQ(recorder.opened[0], QUrl("https://strona.vocari.test/"));
        }
    }
    // Removes the handler so later tests do not route https to the destroyed recorder.
    QDesktopServices::unsetUrlHandler("https");

    // Over the logo the cursor is a hand, grabbing while the button is down.
    const auto cursorIs = [this](int id) {
        // Cursors are compared by their pixels and a hot spot of (7, 0), since QCursor has no
        // identity to compare.
        return page_->cursor().pixmap().toImage() == res::skinCursor(id).pixmap().toImage() &&
               page_->cursor().hotSpot() == QPoint(7, 0);
    };
    QTest::mouseMove(page_.get(), inside);
    EXPECT_TRUE(cursorIs(158));
    QTest::mousePress(page_.get(), Qt::LeftButton, {}, inside);
    EXPECT_TRUE(cursorIs(157));
    QTest::mouseMove(page_.get(), outside);
    // Moving off the logo with the button still down brings back the arrow.
    EXPECT_EQ(page_->cursor().shape(), Qt::ArrowCursor);
}

}  // namespace
}  // namespace vocari::test

#include "PhonePageTest.moc"

// The options, history and account pages on the offscreen platform, over the real
// command interface and the fake engine: where every control sits, and how each page
// reacts to the user and to the engine.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>

#include "PhonePageHarness.h"
#include "app/core/PhoneAudioCommands.h"
#include "settings/AudioSettings.h"
#include "settings/SettingsStore.h"
#include "ui/pages/CPropHistory.h"
#include "ui/pages/CPropOptions.h"
#include "ui/pages/CUser.h"
#include "ui/pages/HistoryListBox.h"

namespace vocari::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// id is the numeric object name that expectLayout looks up, and geometry is in the parent's
// coordinates.
struct Place {
    int id;
    QRect geometry;
    const char* text;  // label or box text, or a button's tooltip; null for none
};

// Picks what a Place's text is compared with: a CTransparentStatic's text, a QCheckBox's text, or
// otherwise the widget's tooltip.
QString textOf(QWidget* w) {
    if (auto* label = qobject_cast<ui::CTransparentStatic*>(w)) return label->text();
    if (auto* box = qobject_cast<QCheckBox*>(w)) return box->text();
    return w->toolTip();
}

// Each place is checked under its own trace. A missing widget makes ASSERT_NE return from this
// helper, so the places listed after it go unchecked in that run.
void expectLayout(QWidget& page, const std::vector<Place>& places) {
    for (const Place& place : places) {
        SCOPED_TRACE(place.id);
        auto* w = page.findChild<QWidget*>(QString::number(place.id));
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), place.geometry);
        if (place.text) {
            EXPECT_EQ(textOf(w), QString::fromUtf8(place.text));
        }
    }
}

// Pixels of the page's own drawing: frames, the gaps their captions cut, icons.
struct Pixel {
    int x, y;
    QRgb colour;  // 0 for "anything but white"
};
// Grabs the page once and masks out alpha so only RGB is compared. A colour of 0 means the pixel
// only has to differ from white, so pure black can never be asserted exactly. For example, {150,
// 208, kSilver} requires the volume frame's top line at y 208 to be exactly (192, 192, 192).
void expectPixels(QWidget& page, const std::vector<Pixel>& pixels) {
    const QImage shot = page.grab().toImage();
    for (const Pixel& px : pixels) {
        SCOPED_TRACE(std::to_string(px.x) + "," + std::to_string(px.y));
        const QRgb got = shot.pixel(px.x, px.y) & 0xFFFFFFu;
        if (px.colour == 0) {
            EXPECT_NE(got, 0xFFFFFFu);
        } else {
            EXPECT_EQ(got, px.colour & 0xFFFFFFu);
        }
    }
}

// qRgb sets alpha to 0xFF, so these constants are masked the same way as grabbed pixels before
// they are compared.
constexpr QRgb kSilver = qRgb(192, 192, 192), kWhite = qRgb(255, 255, 255);

// A frame's caption cuts its top line: no pixel of the line between x0 and x1.
void expectCaptionGap(QWidget& page, int y, int x0, int x1) {
    const QImage shot = page.grab().toImage();
    // The range x0 to x1 is inclusive, and any colour other than silver passes. For example, 45 to
    // 95 checks 51 pixels of the frame's top line.
    for (int x = x0; x <= x1; ++x) {
        EXPECT_NE(shot.pixel(x, y) & 0xFFFFFFu, kSilver & 0xFFFFFFu) << x << "," << y;
    }
}

// The phone page harness (fake engine, scripted account, settings in a temporary
// folder) with the audio settings reaching the phone commands, as the program has them.
class PagesTest : public PhonePageTest {
  protected:
    void SetUp() override {
        PhonePageTest::SetUp();
        // The global audio settings are cleared before they are wired to the phone commands, so no
        // value left by an earlier test reaches the engine.
        settings::audioSettings() = {};
        app::connectAudioSettingsToPhone();
    }
    void TearDown() override {
        // The pages are destroyed first, while the harness still exists. Then the globals are
        // cleared and the audio commands emptied, and only after that is the harness torn down.
        pages_.clear();
        settings::audioSettings() = {};
        settings::setAudioCommands({});
        PhonePageTest::TearDown();
    }

    // The returned reference stays valid until TearDown: moving the unique_ptr into pages_ does
    // not move the page itself.
    template <typename Page>
    Page& make() {
        auto page = std::make_unique<Page>();
        Page& made = *page;
        page->show();
        pages_.push_back(std::move(page));
        return made;
    }

    // A missing or differently typed widget records a failure naming the id but returns null
    // rather than ending the test.
    template <typename T = QWidget>
    T* in(QWidget& page, int id) {
        auto* found = page.findChild<T*>(QString::number(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }

    // Each call makes a fresh store, and values written through one are read back through another,
    // including by the pages.
    static settings::SettingsStore store() { return settings::SettingsStore{}; }
    std::vector<std::unique_ptr<QWidget>> pages_;
};

TEST_F(PagesTest, OptionsPageLayout) {
    auto& page = make<ui::CPropOptions>();
    EXPECT_EQ(page.objectName(), "137");
    expectLayout(page, {
                           {1050, {12, 3, 111, 13}, "Urządzenie wejściowe:"},
                           {1006, {11, 21, 228, 21}, nullptr},
                           {1049, {12, 47, 111, 13}, "Urządzenie wyjściowe:"},
                           {1015, {11, 65, 228, 21}, nullptr},
                           {1048, {15, 99, 38, 13}, "Kodek:"},
                           {1028, {51, 94, 188, 21}, nullptr},
                           {1029, {15, 127, 125, 16}, "Filtr przeciwszumowy"},
                           {1031, {15, 150, 171, 16}, "Aktywna kontrola wzmocnienia"},
                           {1030, {15, 172, 107, 16}, "Filtr przeciw echu"},
                           {1037, {57, 228, 53, 15}, "Mikrofon:"},
                           {1038, {170, 228, 53, 15}, "Głośnik:"},
                           {1024, {30, 242, 93, 28}, nullptr},
                           {1022, {137, 242, 89, 28}, nullptr},
                       });
    // The volume frame (10, 208)-(237, 280), its caption, and the two icons 25 pixels
    // left of and 2 above their labels.
    expectPixels(page, {{150, 208, kSilver},
                        {10, 250, kSilver},
                        {236, 250, kSilver},
                        {150, 279, kSilver},
                        {150, 209, kWhite},
                        {145 + 8, 226 + 8, 0},
                        {32 + 8, 226 + 8, 0}});
    // The volume frame's caption cuts its top line from x 45 to x 95.
    expectCaptionGap(page, 208, 45, 95);
    EXPECT_EQ(in<QSlider>(page, 1024)->maximum(), 100);
    saveShot(page, "options");
}

TEST_F(PagesTest, HistoryPageLayout) {
    auto& page = make<ui::CPropHistory>();
    EXPECT_EQ(page.objectName(), "106");
    // The list fills the page's full width, with the clear button centred below it.
    expectLayout(page, {{1054, {0, 5, 245, 234}, nullptr}, {1036, {86, 252, 73, 21}, "Wyczyść"}});
}

TEST_F(PagesTest, AccountPageLayout) {
    auto& page = make<ui::CUser>();
    EXPECT_EQ(page.objectName(), "104");
    expectLayout(page, {
                           {1028, {20, 9, 56, 13}, "Stan konta:"},
                           {1021, {76, 9, 70, 13}, nullptr},
                           {1039, {155, 2, 82, 27}, "Moje Konto"},
                           {1014, {10, 42, 73, 21}, "Cennik"},
                           {1013, {87, 42, 73, 21}, "Doładuj"},
                           {1051, {164, 42, 73, 21}, "Biling"},
                           {1022, {27, 102, 96, 13}, "Czas ostatniego:"},
                           {1023, {27, 120, 96, 13}, "Czas wszystkich:"},
                           {1024, {123, 102, 99, 13}, nullptr},
                           {1025, {123, 120, 99, 13}, nullptr},
                           {1036, {83, 157, 73, 21}, "Wyzeruj"},
                       });
    // The balance value is bold; its label is not.
    EXPECT_TRUE(in<QWidget>(page, 1021)->font().bold());
    EXPECT_FALSE(in<QWidget>(page, 1028)->font().bold());
    // The balance frame (10, 2)-(147, 29), the calls frame (10, 85)-(237, 143) with its
    // caption, the logo at (15, 189).
    expectPixels(page, {{100, 2, kSilver},
                        {146, 15, kSilver},
                        {120, 28, kSilver},
                        {200, 85, kSilver},
                        {236, 110, kSilver},
                        {200, 142, kSilver},
                        {15 + 105, 189 + 44, 0}});
    expectCaptionGap(page, 85, 45, 95);
    saveShot(page, "account");
}

TEST_F(PagesTest, OptionsListsTheEngineDevicesAndSelectsTheStoredOnes) {
    // Headset and HEADSET differ only in letter case and are both input and output devices, so
    // both appear in both lists.
    engine_.setDevices({{"Mic A", IAXC_AD_INPUT, 1},
                        {"Headset", IAXC_AD_INPUT | IAXC_AD_OUTPUT, 2},
                        {"HEADSET", IAXC_AD_INPUT | IAXC_AD_OUTPUT, 3},
                        {"Speaker B", IAXC_AD_OUTPUT, 4}},
                       1, 4, 4);
    startRegistered();
    struct Case {
        const char* storedIn;
        const char* storedOut;
        int inputRow, outputRow;
    } cases[] = {
        // Nothing stored: "[domyślne]".
        {nullptr, nullptr, 0, 0},
        // Letter case does not matter; of two equal names the later one is chosen.
        {"headset", "speaker b", 3, 3},
        // A device that is gone shows "[domyślne]"; the stored name stays.
        {"Old USB", "Mic A", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedIn ? c.storedIn : "none");
        // Removing the store's file gives each case an empty store, so nothing from the previous
        // case is read.
        std::filesystem::remove(store().path());
        if (c.storedIn) store().writeString("AudioInDevice", c.storedIn);
        if (c.storedOut) store().writeString("AudioOutDevice", c.storedOut);
        // Clearing the global settings makes the new page take its values from the store again.
        settings::audioSettings() = {};
        auto& page = make<ui::CPropOptions>();
        auto* input = in<QComboBox>(page, 1006);
        auto* output = in<QComboBox>(page, 1015);
        std::vector<QString> inputs, outputs;
        for (int i = 0; i < input->count(); ++i) inputs.push_back(input->itemText(i));
        for (int i = 0; i < output->count(); ++i) outputs.push_back(output->itemText(i));
        // Row 0 is "[domyślne]", followed by the devices in the engine's order, filtered by
        // direction: Speaker B is output-only, so it is missing from the inputs, and Mic A is
        // input-only, so it is missing from the outputs.
        EXPECT_THAT(inputs, ElementsAre("[domyślne]", "Mic A", "Headset", "HEADSET"));
        EXPECT_THAT(outputs, ElementsAre("[domyślne]", "Headset", "HEADSET", "Speaker B"));
        // In the second case "headset" matches input rows 2 and 3, and the later one, row 3, wins;
        // "speaker b" matches output row 3.
        EXPECT_EQ(input->currentIndex(), c.inputRow);
        EXPECT_EQ(output->currentIndex(), c.outputRow);
        std::string stored;
        EXPECT_EQ(store().readString("AudioInDevice", stored), c.storedIn != nullptr);
        EXPECT_EQ(stored, c.storedIn ? c.storedIn : "");
        // The engine reports sound devices: the sliders follow its levels.
        EXPECT_TRUE(page.followsLevels());
    }

    // A choice is stored at once and reaches the engine with the next applyAudioSettings.
    auto& page = *static_cast<ui::CPropOptions*>(pages_.back().get());
    engine_.clearCalls();
    // The output goes to row 3 and back to row 0, so only the last choice is stored, and that
    // choice is stored as the text "[domyślne]". Codec row 1 is stored as Quality 1.
    in<QComboBox>(page, 1006)->setCurrentIndex(2);
    in<QComboBox>(page, 1015)->setCurrentIndex(3);
    in<QComboBox>(page, 1015)->setCurrentIndex(0);
    in<QComboBox>(page, 1028)->setCurrentIndex(1);
    // Choosing a row only writes to the store; the engine hears nothing until applyAudioSettings.
    EXPECT_THAT(engineCallsStartingWith("iaxc_audio_devices_set"), IsEmpty());
    EXPECT_THAT(engineCallsStartingWith("iaxc_set_formats"), IsEmpty());
    std::string name;
    uint32_t quality = 0;
    EXPECT_TRUE(store().readString("AudioInDevice", name));
    EXPECT_EQ(name, "Headset");
    EXPECT_TRUE(store().readString("AudioOutDevice", name));
    EXPECT_EQ(name, "[domyślne]");
    EXPECT_TRUE(store().readDword("Quality", quality));
    EXPECT_EQ(quality, 1u);
    settings::applyAudioSettings();
    EXPECT_THAT(engineCallsStartingWith("iaxc_audio_devices_set"),
                ElementsAre("iaxc_audio_devices_set(2,4,4)", "iaxc_audio_devices_set(2,4,4)"));
    EXPECT_THAT(engineCallsStartingWith("iaxc_set_formats"), ElementsAre("iaxc_set_formats(2,2)"));
}

// The engine lists the sound devices while the program logs in. The options page,
// hidden behind the phone page, leaves the list alone until the login is decided, so
// building the window never waits for it; then it fills itself.
TEST_F(PagesTest, HiddenOptionsAskForTheDevicesOnceTheLoginIsDecided) {
    engine_.setDevices({{"Mic A", IAXC_AD_INPUT, 1}, {"Speaker B", IAXC_AD_OUTPUT, 4}}, 1, 4, 4);
    // With reply 0 the phone becomes ready but stays in registration state 1, so the login is
    // still undecided.
    engine_.setRegistrationReply(0);  // the server has not answered yet
    PhoneStart(200, kAbcd, 0, 0, 0);
    ASSERT_TRUE(eventually([] { return PhoneIsReady() && PhoneGetRegistrationState() == 1; }));

    // The page is built but never shown, just like the options page hidden behind the phone page.
    ui::CPropOptions page;
    auto* input = in<QComboBox>(page, 1006);
    // Five rounds of the page's own watch for the engine go by.
    auto* watch = page.findChild<QTimer*>(QStringLiteral("engineWait"));
    ASSERT_NE(watch, nullptr);
    // Counting the engineWait timeouts waits for real rounds of the page's timer rather than for a
    // fixed time.
    QSignalSpy rounds(watch, &QTimer::timeout);
    ASSERT_TRUE(eventually(Loop::Qt, [&] { return rounds.count() >= 5; }));
    EXPECT_EQ(input->count(), 0);
    EXPECT_THAT(engineCallsStartingWith("iaxc_audio_devices_get"), IsEmpty());

    // An acknowledged registration decides the login. The list then holds "[domyślne]" and Mic A,
    // which makes two rows.
    engine_.post({fakeRegistration(1, IAXC_REGISTRATION_REPLY_ACK)});
    EXPECT_TRUE(eventually([&] {
        QCoreApplication::processEvents();
        return input->count() == 2;
    }));
    EXPECT_EQ(input->itemText(1), "Mic A");
}

TEST_F(PagesTest, OptionsFirstStartAndTheFilterMask) {
    startRegistered();
    // A stored mask with bit 4 (echo cancellation without suppression).
    store().writeDword("Filters", 4 | 1);
    auto& page = make<ui::CPropOptions>();
    // With no Quality stored, the codec box shows its SPEEX entry, one of four.
    EXPECT_EQ(in<QComboBox>(page, 1028)->currentText(), "małe zużycie pasma (SPEEX)");
    EXPECT_EQ(in<QComboBox>(page, 1028)->count(), 4);
    // Of the stored mask 5, bit 1 checks 1029. Bit 4 belongs to no box, and bits 2 (1031) and 8
    // (1030) are absent.
    EXPECT_TRUE(in<QCheckBox>(page, 1029)->isChecked());
    EXPECT_FALSE(in<QCheckBox>(page, 1030)->isChecked());
    EXPECT_FALSE(in<QCheckBox>(page, 1031)->isChecked());

    struct Click {
        int box;
        int mask;
    } clicks[] = {{1031, 1 + 2}, {1030, 1 + 2 + 8}, {1029, 2 + 8}, {1031, 8}};
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.box);
        engine_.clearCalls();
        QTest::mouseClick(in<QCheckBox>(page, click.box), Qt::LeftButton);
        // At once, and the stored bit 4 is gone with the first click.
        EXPECT_THAT(engineCallsStartingWith("iaxc_set_filters"),
                    ElementsAre("iaxc_set_filters(" + std::to_string(click.mask) + ")"));
        // Each click sends its filter call at once and stores the same mask.
        uint32_t stored = 0;
        EXPECT_TRUE(store().readDword("Filters", stored));
        EXPECT_EQ(stored, uint32_t(click.mask));
    }
}

TEST_F(PagesTest, SlidersFollowEngineLevelsOfTwoPercentAndSetThem) {
    engine_.setDevices({{"Mic", IAXC_AD_INPUT | IAXC_AD_OUTPUT, 1}}, 1, 1, 1);
    startRegistered();
    auto& page = make<ui::CPropOptions>();
    ASSERT_TRUE(page.followsLevels());
    auto* mic = in<QSlider>(page, 1024);
    auto* speaker = in<QSlider>(page, 1022);
    struct Step {
        float input, output;
        int micShown, speakerShown;
    } steps[] = {
        {0.50f, 0.25f, 50, 25},  // first reading
        {0.51f, 0.26f, 50, 25},  // 1 percent: not shown
        {0.53f, 0.28f, 53, 28},  // 2 percent from the last reading
        {1.50f, 0.0f, 100, 0},   // beyond the range: clamped by the slider
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.micShown);
        // Each level is set 0.001 above the step's value, so for example 0.53 reads as at least 53
        // percent.
        engine_.setLevels(step.input + 0.001f, step.output + 0.001f);
        // followLevels is called directly, which gives exactly one reading per step.
        page.followLevels();
        EXPECT_EQ(mic->value(), step.micShown);
        EXPECT_EQ(speaker->value(), step.speakerShown);
    }
    // A moved slider sets the engine's level.
    engine_.clearCalls();
    // The mic was clamped to 100; one page step down gives 90, which is sent as 0.9. The speaker
    // goes from 0 up to 10, sent as 0.1, so a page step is 10.
    mic->triggerAction(QAbstractSlider::SliderPageStepSub);
    speaker->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_THAT(engineCallsStartingWith("iaxc_input_level_set"),
                ElementsAre("iaxc_input_level_set(0.9)"));
    EXPECT_THAT(engineCallsStartingWith("iaxc_output_level_set"),
                ElementsAre("iaxc_output_level_set(0.1)"));
}

TEST_F(PagesTest, WithoutASoundDeviceNoLevelIsFollowed) {
    startRegistered();
    auto& page = make<ui::CPropOptions>();
    EXPECT_FALSE(page.followsLevels());
    // With no devices, only the "[domyślne]" row is listed.
    EXPECT_EQ(in<QComboBox>(page, 1006)->count(), 1);
}

TEST_F(PagesTest, AccountBalanceDotsButtonsAndCallLengths) {
    // 3600 seconds shows as "1:00:00". Under an hour, 59 seconds shows as " 0:59", with a leading
    // space.
    store().writeDword("LastCallDuration", 3600);
    store().writeDword("TotalCallDuration", 59);
    auto& page = make<ui::CUser>();
    auto* balance = in<ui::CTransparentStatic>(page, 1021);
    // Not started: no balance, so a space and zero to three dots, each for half a second.
    for (int tick = 0; tick < 22; ++tick) {
        page.refresh();
        EXPECT_EQ(balance->text(), " " + QString(tick % 20 / 5, u'.')) << tick;
    }
    const int webButtons[4] = {1039, 1014, 1013, 1051};
    // The four web buttons stay disabled before the phone starts.
    for (int id : webButtons) EXPECT_FALSE(in<QWidget>(page, id)->isEnabled()) << id;
    EXPECT_EQ(in<ui::CTransparentStatic>(page, 1024)->text(), "1:00:00");
    EXPECT_EQ(in<ui::CTransparentStatic>(page, 1025)->text(), " 0:59");
    saveShot(page, "account-waiting");

    startRegistered();
    page.refresh();
    EXPECT_EQ(balance->text(), " 9.99 PLN");
    for (int id : webButtons) {
        auto* button = in<ui::CImageButton>(page, id);
        EXPECT_TRUE(button->isEnabled()) << id;
        // Each click sends exactly one web command, in button order.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_THAT(webCommands_, ElementsAre("myAccount", "myPriceList", "myPayment", "myBilling"));

    QTest::mouseClick(in<QWidget>(page, 1036), Qt::LeftButton);
    EXPECT_EQ(in<ui::CTransparentStatic>(page, 1024)->text(), " 0:00");
    EXPECT_EQ(in<ui::CTransparentStatic>(page, 1025)->text(), " 0:00");
    // Both start at 1, so reading 0 proves that the reset was written to the store.
    uint32_t last = 1, total = 1;
    EXPECT_TRUE(store().readDword("LastCallDuration", last));
    EXPECT_TRUE(store().readDword("TotalCallDuration", total));
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(total, 0u);
    saveShot(page, "account-registered");
}

TEST_F(PagesTest, FailedRegistrationStillOpensTheWebAccount) {
    engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_REJ);
    PhoneStart(200, kAbcd, 0, 0, 0);
    // State 3 follows the rejected registration.
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 3; }));
    auto& page = make<ui::CUser>();
    page.refresh();
    EXPECT_TRUE(in<QWidget>(page, 1039)->isEnabled());
    EXPECT_EQ(in<ui::CTransparentStatic>(page, 1021)->text(), " ");
}

TEST_F(PagesTest, EnterAndEscapeNeitherPressButtonsNorCloseTheWindow) {
    startRegistered();
    // The main window is a dialog: Escape would close it, Enter would press its default.
    QDialog window;
    bool pressed = false;
    // A default button makes any Enter that reaches the dialog set pressed.
    auto* fallback = new QPushButton(&window);
    fallback->setDefault(true);
    QObject::connect(fallback, &QPushButton::clicked, fallback, [&] { pressed = true; });
    // The focused targets are the codec box, the account page's reset button and the history list.
    std::vector<std::pair<QWidget*, int>> pages = {{new ui::CPropOptions(&window), 1028},
                                                   {new ui::CUser(&window), 1036},
                                                   {new ui::CPropHistory(&window), 1054}};
    window.show();
    for (auto [page, focused] : pages) {
        SCOPED_TRACE(page->objectName().toStdString());
        QWidget* target = in<QWidget>(*page, focused);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(target, key);
            EXPECT_TRUE(window.isVisible());
            EXPECT_FALSE(pressed);
        }
    }
}

// The history page with the phone page beside it, as the main window has them.
class HistoryPageTest : public PagesTest {
  protected:
    void SetUp() override {
        PagesTest::SetUp();
        history_ = &make<ui::CPropHistory>();
        // The first callback counts each time the phone page is shown. The second records the
        // question id and answers with answerYes_.
        history_->setPhonePage(
            page_.get(), [this] { ++phonePageShown_; },
            [this](int id) {
                questions_.push_back(id);
                return answerYes_;
            });
        list_ = history_->listBox();
    }

    void addCalls(const std::vector<std::string>& numbers) {
        for (const auto& number : numbers) {
            // Every entry gets the same duration, date and time, so only the number tells the rows
            // apart.
            telephony::callHistory().add(list_, false, number, "Czas trwania:  0:07", "01-01-2026",
                                         "12:15", "unknown");
        }
    }
    // visualItemRect is in viewport coordinates, so clicks are sent to the viewport.
    QPoint rowCentre(int row) const { return list_->visualItemRect(list_->item(row)).center(); }

    ui::CPropHistory* history_ = nullptr;
    ui::HistoryListBox* list_ = nullptr;
    int phonePageShown_ = 0;
};

TEST_F(HistoryPageTest, RowsNewestFirstAndTheCurrentEntryFollowsReleasesAndArrows) {
    addCalls({"601000001", "601000002", "601000003", "601000004", "601000005", "601000006",
              "601000007"});
    ASSERT_EQ(list_->count(), 7);
    EXPECT_EQ(list_->recordAt(0)->number, "601000007");
    EXPECT_EQ(list_->recordAt(6)->number, "601000001");
    // Rows are 39 pixels high, and there is no current entry until a row is released on.
    EXPECT_EQ(list_->visualItemRect(list_->item(1)).height(), 39);
    EXPECT_EQ(list_->currentEntry(), -1);
    saveShot(*history_, "history");

    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, rowCentre(2));
    EXPECT_EQ(list_->currentEntry(), 2);
    QTest::keyClick(list_, Qt::Key_Down);
    QTest::keyClick(list_, Qt::Key_Down);
    // Two Downs from row 2 reach row 4, and one Up returns to row 3.
    EXPECT_EQ(list_->currentEntry(), 4);
    QTest::keyClick(list_, Qt::Key_Up);
    EXPECT_EQ(list_->currentEntry(), 3);
    saveShot(*history_, "history-selected");

    // Below the last row counts as the last row.
    list_->clear();
    addCalls({"601000008"});
    // The single 39-pixel row ends well above y 200.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, QPoint(100, 200));
    EXPECT_EQ(list_->currentEntry(), 0);
}

TEST_F(HistoryPageTest, EnterCallsTheCurrentEntryAgainOnlyWhenThereIsOne) {
    startReady();
    // Empty: Enter does nothing.
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_THAT(questions_, IsEmpty());

    addCalls({"601000001", "601000002"});
    // Row 1 is "601000001", the older of the two numbers.
    QTest::mouseClick(list_->viewport(), Qt::LeftButton, {}, rowCentre(1));
    answerYes_ = false;
    QTest::keyClick(list_, Qt::Key_Return);
    // Answering No to question 105 shows the phone page once and fills in the number, but starts
    // no call.
    EXPECT_THAT(questions_, ElementsAre(105));
    EXPECT_EQ(phonePageShown_, 1);
    EXPECT_EQ(field()->text(), "601000001");
    EXPECT_FALSE(page_->inCall());

    // Cleared: the current entry names no row any more.
    QTest::mouseClick(in<QWidget>(*history_, 1036), Qt::LeftButton);
    // Clearing empties the list and the global history together.
    EXPECT_EQ(list_->count(), 0);
    EXPECT_EQ(telephony::callHistory().count(), 0u);
    questions_.clear();
    QTest::keyClick(list_, Qt::Key_Return);
    EXPECT_THAT(questions_, IsEmpty());
}

}  // namespace
}  // namespace vocari::test

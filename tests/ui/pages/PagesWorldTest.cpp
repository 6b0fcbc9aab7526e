// The options, history and account pages over the real engine, the local account
// service and IAX2 server, and virtual sound devices: what the user picks reaches the
// wire, the history outlives a restart, and the balance follows a billed call.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/core/PhoneAudioCommands.h"
#include "settings/AudioSettings.h"
#include "settings/SettingsStore.h"
#include "support/Eventually.h"
#include "support/WireCapture.h"
#include "telephony/PhoneCommands.h"
#include "telephony/history/CallDuration.h"
#include "telephony/history/CallHistory.h"
#include "ui/pages/CPropHistory.h"
#include "ui/pages/CPropOptions.h"
#include "ui/pages/CUser.h"
#include "ui/pages/HistoryListBox.h"
#include "ui/phone/CPropPhone.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "vocari/iaxc.h"
#include "world/LocalWorld.h"

extern bool virtualAudioStarted;

namespace vocari::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

void saveShot(QWidget& page, const QString& name) {
    const QString dir = QStringLiteral(VOCARI_PAGES_SHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(page.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

template <typename T = QWidget>
T* in(QWidget& page, int id) {
    auto* found = page.findChild<T*>(QString::number(id));
    EXPECT_NE(found, nullptr) << id;
    return found;
}

// The engine module the command interface loaded, for what the commands do not read back.
int engineFilters() {
    const std::string path = std::string(VOCARI_BIN_DIR) + "/libvocari.so";
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return -1;
    auto* get = reinterpret_cast<int (*)()>(::dlsym(module, "iaxc_get_filters"));
    const int filters = get ? get() : -1;
    ::dlclose(module);
    return filters;
}

class PagesWorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(virtualAudioStarted) << "the virtual sound devices did not start";
        settings::audioSettings() = {};
        telephony::callHistory().clear(nullptr);
        app::connectAudioSettingsToPhone();
        setWebServiceHooks(
            {[this](const std::string& command) { webCommands_.push_back(command); }, {}});
    }
    void TearDown() override {
        phone_.reset();
        PhoneStop();
        settings::setAudioCommands({});
        settings::audioSettings() = {};
        setWebServiceHooks({});
    }

    void startRegistered() {
        const auto& k = LocalWorld::kFirstKeys;
        PhoneStart(200, k[0], k[1], k[2], k[3]);
        ASSERT_TRUE(eventually(Loop::Qt, [] { return PhoneGetRegistrationState() == 2; }));
    }

    void makePhonePage() {
        phone_ = std::make_unique<ui::CPropPhone>();
        phone_->setAskUser([](int) { return false; });
        phone_->show();
        ASSERT_TRUE(eventually(Loop::Qt, [this] { return status().startsWith("Stan konta: "); }));
    }
    QString status() { return in<ui::CTransparentStatic>(*phone_, 1021)->text(); }

    // Dials from the phone page and waits until the call is connected.
    void callAndWaitConnected(const std::string& number) {
        phone_->setNumberToDial(QString::fromStdString(number));
        phone_->dialOrHangUp(false);
        ASSERT_TRUE(phone_->inCall());
        waitConnected();
    }
    void waitConnected() {
        ASSERT_TRUE(eventually(Loop::Qt, [this] { return status() == "Połączono ..."; }))
            << status().toStdString();
    }
    void hangUpAndWaitIdle() {
        phone_->dialOrHangUp(false);
        ASSERT_TRUE(eventually(Loop::Qt, [this] { return !phone_->inCall(); }));
        ASSERT_TRUE(eventually(Loop::Qt, [this] { return status().startsWith("Stan konta: "); }));
    }

    TempDir config_;
    ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().string()};
    LocalWorld world_{300};
    settings::SettingsStore store_;
    std::unique_ptr<ui::CPropPhone> phone_;
    std::vector<std::string> webCommands_;
};

TEST_F(PagesWorldTest, OptionsReachTheEngineAndTheWire) {
    const std::string tshark = findTshark();
    ASSERT_FALSE(tshark.empty()) << "tshark is needed to see the codec on the wire";
    startRegistered();
    ui::CPropOptions options;
    options.show();
    // The engine's own device lists, behind "[domyślne]".
    auto* input = in<QComboBox>(options, 1006);
    auto* output = in<QComboBox>(options, 1015);
    EXPECT_EQ(input->itemText(0), "[domyślne]");
    EXPECT_EQ(output->itemText(0), "[domyślne]");
    const int mic = input->findText("vocari_mic");
    const int speaker = output->findText("vocari_speaker");
    ASSERT_GT(mic, 0);
    ASSERT_GT(speaker, 0);
    EXPECT_EQ(input->findText("vocari_speaker"), -1);
    EXPECT_TRUE(options.followsLevels());

    input->setCurrentIndex(mic);
    output->setCurrentIndex(speaker);
    in<QComboBox>(options, 1028)->setCurrentIndex(1);  // GSM
    std::string stored;
    EXPECT_TRUE(store_.readString("AudioInDevice", stored));
    EXPECT_EQ(stored, "vocari_mic");
    EXPECT_TRUE(store_.readString("AudioOutDevice", stored));
    EXPECT_EQ(stored, "vocari_speaker");

    TempDir captureDir;
    Capture capture(tshark, world_.iax().port(), captureDir.path().string());
    ASSERT_NO_FATAL_FAILURE(capture.start());
    makePhonePage();
    callAndWaitConnected("1001");

    // During the call: a new codec waits for the next call; filters and levels act now.
    in<QComboBox>(options, 1028)->setCurrentIndex(0);  // G.711
    QTest::mouseClick(in<QCheckBox>(options, 1031), Qt::LeftButton);
    EXPECT_EQ(engineFilters(), 1 + 2 + 8);
    QTest::mouseClick(in<QCheckBox>(options, 1029), Qt::LeftButton);
    EXPECT_EQ(engineFilters(), 2 + 8);
    auto* micSlider = in<QSlider>(options, 1024);
    auto* speakerSlider = in<QSlider>(options, 1022);
    micSlider->setValue(25);  // as the user drags it
    speakerSlider->setValue(75);
    EXPECT_EQ(PhoneGetInputLevel(), 25);
    EXPECT_EQ(PhoneGetOutputLevel(), 75);
    // Levels changed elsewhere: 1 percent is not shown, 2 percent is.
    PhoneSetOutputLevel(76.5);
    options.followLevels();
    EXPECT_EQ(speakerSlider->value(), 75);
    PhoneSetOutputLevel(78.5);
    options.followLevels();
    EXPECT_EQ(speakerSlider->value(), 78);
    EXPECT_EQ(micSlider->value(), 25);
    saveShot(options, "world-options-in-call");
    hangUpAndWaitIdle();

    callAndWaitConnected("1002");
    hangUpAndWaitIdle();
    capture.stop();

    // What the server accepted, call by call, as tshark reads the ACCEPT frames.
    std::vector<unsigned long long> accepted;
    for (const auto& row : capture.decode({"iax2.type", "iax2.iax.subclass", "iax2.iax.format"})) {
        if (row[0] == "6" && row[1] == "7") accepted.push_back(std::stoull(row[2], nullptr, 0));
    }
    EXPECT_THAT(accepted, ElementsAre(IAXC_FORMAT_GSM, IAXC_FORMAT_ALAW));
}

TEST_F(PagesWorldTest, HistoryOfThreeCallsOutlivesARestartAndCallsAgain) {
    // The program's one history saves once per process: this is the only test here that
    // lets a page over it go.
    const auto profile = telephony::callHistory().profilePath();
    std::filesystem::remove(profile);
    startRegistered();
    std::vector<int> questions;
    bool answerYes = false;
    int phoneShown = 0;
    auto history = std::make_unique<ui::CPropHistory>();
    makePhonePage();
    history->setPhonePage(
        phone_.get(), [&] { ++phoneShown; },
        [&](int id) {
            questions.push_back(id);
            return answerYes;
        });
    history->show();
    ui::HistoryListBox* list = history->listBox();
    auto numbers = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < list->count(); ++row) shown.push_back(list->recordAt(row)->number);
        return shown;
    };

    for (const char* number : {"1001", "1002", "1003"}) {
        SCOPED_TRACE(number);
        callAndWaitConnected(number);
        hangUpAndWaitIdle();
    }
    EXPECT_THAT(numbers(), ElementsAre("1003", "1002", "1001"));
    EXPECT_EQ(list->recordAt(0)->durationText.rfind("Czas trwania:", 0), 0u);
    saveShot(*history, "world-history");

    auto doubleClick = [&](int row) {
        const QPoint at = list->visualItemRect(list->item(row)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    const std::size_t callsBefore = world_.iax().calls().size();
    doubleClick(2);
    EXPECT_THAT(questions, ElementsAre(105));
    EXPECT_EQ(phoneShown, 1);
    EXPECT_EQ(in<QLineEdit>(*phone_, 1003)->text(), "1001");
    EXPECT_FALSE(phone_->inCall());

    answerYes = true;
    doubleClick(1);
    EXPECT_THAT(questions, ElementsAre(105, 105));
    ASSERT_TRUE(phone_->inCall());
    waitConnected();
    ASSERT_EQ(world_.iax().calls().size(), callsBefore + 1);
    EXPECT_EQ(world_.iax().calls().back().called, "1002");
    // During a call the list calls nobody.
    doubleClick(2);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(questions.size(), 2u);
    hangUpAndWaitIdle();
    EXPECT_THAT(numbers(), ElementsAre("1002", "1003", "1002", "1001"));

    // The program ends: the phone page goes first, then the history page saves.
    phone_.reset();
    history.reset();
    PhoneStop();

    telephony::CallHistory restarted(profile);
    ui::CPropHistory again(restarted);
    list = again.listBox();
    EXPECT_THAT(numbers(), ElementsAre("1002", "1003", "1002", "1001"));
    EXPECT_EQ(list->recordAt(3)->durationText, restarted.record(0)->durationText);
}

TEST_F(PagesWorldTest, AccountFromLoginToABilledCall) {
    ui::CUser account;
    account.show();
    auto* balance = in<ui::CTransparentStatic>(account, 1021);
    auto* myAccount = in<ui::CImageButton>(account, 1039);
    account.refresh();
    EXPECT_EQ(balance->text().trimmed(), "");
    EXPECT_FALSE(myAccount->isEnabled());

    startRegistered();
    ASSERT_TRUE(eventually(Loop::Qt, [&] { return balance->text() == " 10.00 PLN"; }))
        << balance->text().toStdString();
    EXPECT_TRUE(myAccount->isEnabled());
    QTest::mouseClick(myAccount, Qt::LeftButton);
    EXPECT_THAT(webCommands_, ElementsAre("myAccount"));

    makePhonePage();
    callAndWaitConnected("1001");
    // A second of the call on the page's own clock, so its length is not zero.
    ASSERT_TRUE(eventually(Loop::Qt, [this] {
        const QString shown = in<ui::CTransparentStatic>(*phone_, 1034)->text();
        return std::any_of(shown.begin(), shown.end(),
                           [](QChar c) { return c >= QChar('1') && c <= QChar('9'); });
    }));
    // The other side ends the call: the switch bills it before its hang-up leaves, so
    // the query the hang-up starts sees the charge. (After the user's own hang-up the
    // query and the hang-up race to two servers, and either may come first.)
    world_.iax().hangupAll();
    ASSERT_TRUE(eventually(Loop::Qt, [this] { return !phone_->inCall(); }));
    const std::string after = world_.users().balanceText("200");
    EXPECT_LT(std::stod(after), 10.0);
    ASSERT_TRUE(eventually(Loop::Qt, [&] {
        return balance->text() == QString::fromStdString(" " + after + " PLN");
    })) << balance->text().toStdString();

    // The lengths are read when the page is shown.
    account.hide();
    account.show();
    uint32_t last = 0;
    ASSERT_TRUE(store_.readDword("LastCallDuration", last));
    EXPECT_GT(last, 0u);
    EXPECT_EQ(in<ui::CTransparentStatic>(account, 1024)->text().toStdString(),
              telephony::formatCallDuration(int32_t(last)));
    saveShot(account, "world-account-after-call");
    QTest::mouseClick(in<QWidget>(account, 1036), Qt::LeftButton);
    EXPECT_EQ(in<ui::CTransparentStatic>(account, 1024)->text(), " 0:00");
    EXPECT_EQ(in<ui::CTransparentStatic>(account, 1025)->text(), " 0:00");
}

}  // namespace
}  // namespace vocari::test

#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "telephony/PhoneCommands.h"
#include "telephony/history/CallHistory.h"
#include "ui/phone/CPropPhone.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "world/FakeEngineModule.h"
#include "world/ScriptedAccount.h"

namespace vocari::test {

using namespace std::chrono_literals;

// Saves a picture of the page for review by eye next to the build's other screenshots.
inline void saveShot(QWidget& page, const QString& name) {
    const QString dir = QStringLiteral(VOCARI_PHONE_SHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(page.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

// A phone page over the real command interface, which runs against the fake engine
// and a scripted account service; settings and history go to a temporary folder. The
// page's timer never fires: tests poll by hand, so each state is reached on purpose.
class PhonePageTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kAbcd = 0x41424344;  // account secret "ABCD"
    static constexpr int kRinging = IAXC_CALL_STATE_ACTIVE | IAXC_CALL_STATE_OUTGOING;
    static constexpr int kAnswered = kRinging | IAXC_CALL_STATE_COMPLETE;

    void SetUp() override {
        ::setenv("VOCARI_ENGINE", fakeEnginePath().c_str(), 1);
        ::setenv("VOCARI_VOIP_HOST", "voip.test", 1);
        ::setenv("VOCARI_ACCOUNT_HOST", "konto.test", 1);
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        engine_.reset();
        setAccountGatewayFactory([this] { return std::make_unique<ScriptedAccount>(script_); });
        setWebServiceHooks(
            {[this](const std::string& command) { webCommands_.push_back(command); }, {}});
        telephony::callHistory().clear(nullptr);
        makePage();
    }

    void TearDown() override {
        page_.reset();
        PhoneStop();
        setAccountGatewayFactory(nullptr);
        setWebServiceHooks({});
        telephony::callHistory().clear(nullptr);
    }

    void makePage(const QString& number = {}) {
        page_ = std::make_unique<ui::CPropPhone>();
        page_->setClock({[this] { return seconds_; }, [this] { return wallTime_; }});
        page_->setAskUser([this](int id) {
            questions_.push_back(id);
            return answerYes_;
        });
        page_->setBeep([this] { ++beeps_; });
        if (!number.isEmpty()) page_->setNumberToDial(number);
        page_->show();
    }

    // PhoneStart, then wait for Registered (the fake engine accepts the registration).
    void startRegistered() {
        engine_.setRegistrationReply(IAXC_REGISTRATION_REPLY_ACK);
        PhoneStart(200, kAbcd, 0, 0, 0);
        ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    }

    // Registered and the page showing it.
    void startReady() {
        startRegistered();
        ASSERT_TRUE(pollUntil([this] { return status().startsWith("Stan konta: 9"); }));
    }

    bool pollUntil(const std::function<bool()>& condition) {
        return eventually([&] {
            page_->poll();
            return condition();
        });
    }

    // The engine reports a call state; the page polls until it shows it.
    void engineReports(int state) {
        engine_.post({fakeCallState(0, state)});
        ASSERT_TRUE(engine_.waitDelivered(5s));
    }

    template <typename T = QWidget>
    T* control(int id) const {
        auto* found = page_->findChild<T*>(QString::number(id));
        EXPECT_NE(found, nullptr) << id;
        return found;
    }
    ui::CImageButton* button(int id) const { return control<ui::CImageButton>(id); }
    QLineEdit* field() const { return control<QLineEdit>(1003); }
    QString status() const { return control<ui::CTransparentStatic>(1021)->text(); }
    QString numberLabel() const { return control<ui::CTransparentStatic>(1036)->text(); }
    QString callTime() const { return control<ui::CTransparentStatic>(1034)->text(); }

    // The dial keys in pad order 1..9, *, 0, #.
    static constexpr int kKeyIds[12] = {1043, 1044, 1045, 1009, 1015, 1016,
                                        1010, 1017, 1018, 1012, 1019, 1020};
    ui::CImageButton* dialKey(char key) const {
        const std::string order = "123456789*0#";
        return button(kKeyIds[order.find(key)]);
    }
    void pressKeys(const std::string& keys) {
        for (char key : keys) QTest::mouseClick(dialKey(key), Qt::LeftButton);
    }
    bool allDialKeysEnabled(bool enabled) const {
        for (int id : kKeyIds) {
            if (button(id)->isEnabled() != enabled) return false;
        }
        return true;
    }

    std::vector<std::string> engineCallsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : engine_.calls()) {
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        }
        return found;
    }

    FakeEngineControl& engine_ = fakeEngine();
    ScriptedAccount::Script script_;
    TempDir config_;
    std::unique_ptr<ui::CPropPhone> page_;
    int64_t seconds_ = 1000;
    std::time_t wallTime_ = 1767269700;  // 2026-01-01 12:15 UTC
    bool answerYes_ = false;
    std::vector<int> questions_;
    int beeps_ = 0;
    std::vector<std::string> webCommands_;
};

}  // namespace vocari::test

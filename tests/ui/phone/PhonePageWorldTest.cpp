// The phone page over the real engine and the local account service and IAX2 server:
// one paid call from the dial pad to the lower balance.
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/Eventually.h"
#include "telephony/PhoneCommands.h"
#include "telephony/history/CallHistory.h"
#include "ui/phone/CPropPhone.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CTransparentStatic.h"
#include "world/LocalWorld.h"

namespace vocari {
namespace {

using namespace std::chrono_literals;

// Polls the page about as often as its timer would, until the condition holds.
bool pollUntil(ui::CPropPhone& page, const std::function<bool()>& condition,
               std::chrono::seconds limit = 20s) {
    return test::eventually(
        [&] {
            page.poll();
            return condition();
        },
        limit);
}

void saveShot(QWidget& page, const QString& name) {
    const QString dir = QStringLiteral(VOCARI_PHONE_SHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(page.grab().save(dir + "/" + name + ".png")) << name.toStdString();
}

TEST(PhonePageWorld, AnsweredCallEndsWithTheLowerBalance) {
    test::TempDir config;
    test::ScopedEnv configHome("XDG_CONFIG_HOME", config.path().string());
    test::LocalWorld world;
    telephony::callHistory().clear(nullptr);
    const auto& k = test::LocalWorld::kFirstKeys;
    PhoneStart(200, k[0], k[1], k[2], k[3]);
    {
        ui::CPropPhone page;
        page.show();
        auto* status = page.findChild<ui::CTransparentStatic*>("1021");
        auto* field = page.findChild<QLineEdit*>("1003");
        ASSERT_TRUE(status && field);

        ASSERT_TRUE(pollUntil(page, [&] { return status->text() == "Stan konta: 10.00 PLN"; }))
            << status->text().toStdString();
        // Numbers of the local server starting with "100" ring for a moment, then answer.
        for (char key : std::string("1001")) {
            QTest::keyClick(field, static_cast<Qt::Key>(Qt::Key_0 + (key - '0')));
        }
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(page.inCall());
        ASSERT_TRUE(pollUntil(page, [&] { return status->text() == "Połączono ..."; }))
            << status->text().toStdString();
        // Talk for a while, as the page's timer would see it.
        pollUntil(
            page, [] { return false; }, 2s);
        saveShot(page, "world-connected");

        QTest::mouseClick(page.findChild<ui::CImageButton*>("1041"), Qt::LeftButton);
        ASSERT_TRUE(pollUntil(page, [&] { return !page.inCall(); }));
        const std::string balance = world.users().balanceText("200");
        EXPECT_LT(std::stod(balance), 10.0);
        EXPECT_EQ(status->text().toStdString(), "Stan konta: " + balance + " PLN");
        ASSERT_FALSE(world.iax().calls().empty());
        EXPECT_EQ(world.iax().calls().back().called, "1001");
        saveShot(page, "world-ended");
    }
    ASSERT_EQ(telephony::callHistory().count(), 1u);
    EXPECT_EQ(telephony::callHistory().record(0)->number, "1001");
    EXPECT_EQ(telephony::callHistory().record(0)->durationText.rfind("Czas trwania:  0:0", 0), 0u)
        << telephony::callHistory().record(0)->durationText;
    PhoneStop();
    telephony::callHistory().clear(nullptr);
}

}  // namespace
}  // namespace vocari

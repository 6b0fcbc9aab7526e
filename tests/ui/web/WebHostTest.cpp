/*
 * Checks how hosted pages reach the script bridge and how the banner view copes with a server it
 * cannot reach. The fixture installs its own ScriptBridge with BrowserSiteManager around each
 * test, so any view hosted during the test resolves window.external through that bridge. One test
 * drives the bridge's name lookup and property reads directly. Another loads a built-in page and
 * reads the member from script. The last points the banner at a closed local port and follows it
 * onto its built-in fallback page.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "PageScript.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "ui/web/BannerView.h"
#include "ui/web/BrowserSiteManager.h"
#include "ui/web/ScriptBridge.h"
#include "ui/web/WebEngineStartup.h"

namespace vocari::ui {
namespace {

constexpr std::chrono::milliseconds kWait{10000};

class WebHostTest : public ::testing::Test {
  protected:
    // TearDown uninstalls before bridge_ is destroyed, because members are destroyed only after
    // TearDown has run.
    void SetUp() override { BrowserSiteManager::install(&bridge_); }
    void TearDown() override { BrowserSiteManager::uninstall(); }
    ScriptBridge bridge_;
};

TEST(ScriptBridgeTest, KnowsOneMemberByName) {
    ScriptBridge bridge;
    std::vector<int> ids;
    EXPECT_TRUE(bridge.idsOfNames({"xxyyzz"}, ids));
    EXPECT_EQ(ids, std::vector<int>{12345});
    // An unknown name fails the call but every id is still filled.
    EXPECT_FALSE(bridge.idsOfNames({"xxyyzz", "other", "xxyyz"}, ids));
    // Each unknown name gets -1 in its own slot. ids is replaced to match the new list of names,
    // not appended to, so it goes from {12345} to three entries.
    EXPECT_EQ(ids, (std::vector<int>{12345, -1, -1}));

    EXPECT_EQ(bridge.readProperty(12345).toString(), "Wibble");
    // Both -1 and an id next to the known one give an invalid QVariant, not an empty string.
    EXPECT_FALSE(bridge.readProperty(-1).isValid());
    EXPECT_FALSE(bridge.readProperty(12346).isValid());
}

TEST_F(WebHostTest, HostedPagesReadWibbleFromTheExternalObject) {
    QWebEngineView view;
    BrowserSiteManager::host(&view);
    EXPECT_EQ(view.contextMenuPolicy(), Qt::NoContextMenu);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setUrl(BrowserSiteManager::builtInPageUrl("sbanner.htm"));
    ASSERT_TRUE(loaded.wait(20000));
    // loadFinished's first argument is the ok flag, so a failed load is not mistaken for success.
    EXPECT_TRUE(loaded.front().front().toBool());

    // The member may also be called, so it reaches C++ only as the text it reads as.
    EXPECT_EQ(test::evaluate(view.page(), "String(window.external.xxyyzz)", kWait).toString(),
              "Wibble");
    EXPECT_EQ(test::evaluate(view.page(), "typeof window.external.other", kWait).toString(),
              "undefined");
}

TEST_F(WebHostTest, BannerFallsBackToTheBuiltInPageWhenTheServerCannotBeReached) {
    BannerView banner;
    banner.resize(230, 33);
    banner.show();
    EXPECT_EQ(banner.contextMenuPolicy(), Qt::NoContextMenu);
    QSignalSpy fallback(&banner, &BannerView::fallbackShown);
    QSignalSpy loaded(&banner, &QWebEngineView::loadFinished);

    // closedPort gives a local port nothing listens on, so the banner's request to it fails.
    const QString base = "http://127.0.0.1:" + QString::number(test::closedPort());
    const QUrl address = BannerView::bannerUrl(base, 4711);
    EXPECT_EQ(address.toString(), base + "/getphonebanner.asp?uid=4711");
    banner.navigate(address);

    ASSERT_TRUE(fallback.wait(20000));
    // Waiting for at least two loadFinished signals makes the last one belong to the fallback
    // page, whose success is checked next.
    ASSERT_TRUE(test::eventually(
        test::Loop::Qt, [&] { return loaded.size() >= 2; }, 2 * kWait));
    EXPECT_TRUE(loaded.back().front().toBool());
    EXPECT_EQ(banner.url(), BannerView::fallbackUrl());
    EXPECT_TRUE(banner.showsFallback());
    // The built-in picture arrived through the program's own scheme, at its full size,
    // and the page has no scroll bars.
    EXPECT_TRUE(test::eventually(
        test::Loop::Qt,
        [&] {
            // The script answers 0 until an image exists and then gives its natural width.
            // Evaluating again inside eventually waits for the picture to arrive. 230 is the
            // banner width set above.
            return test::evaluate(banner.page(),
                                  "document.images.length && document.images[0].naturalWidth",
                                  kWait)
                       .toInt() == 230;
        },
        kWait));
    EXPECT_EQ(test::evaluate(banner.page(), "document.images[0].alt", kWait).toString(),
              "Teko-Teko");
    EXPECT_EQ(
        test::evaluate(banner.page(), "document.documentElement.scrollHeight <= innerHeight", kWait)
            .toBool(),
        true);
    // Exactly one fallback signal means loading the fallback page did not itself fall back again.
    EXPECT_EQ(fallback.size(), 1);
}

}  // namespace
}  // namespace vocari::ui

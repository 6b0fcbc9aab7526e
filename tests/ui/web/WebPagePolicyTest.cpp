// What hosted pages may do, in the real browsers of the banner and the web-service
// window: which addresses leave the program, whether scripts open windows, and what
// window.external offers them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>

#include "PageScript.h"
#include "support/Eventually.h"
#include "ui/web/BannerView.h"
#include "ui/web/BrowserSiteManager.h"
#include "ui/web/CWebBrowser2.h"
#include "ui/web/ScriptBridge.h"

namespace vocari::ui {
namespace {

constexpr std::chrono::milliseconds kWait{20000};

// Stands in for the desktop: every address handed to it is written down.
class Desktop : public QObject {
    Q_OBJECT

  public:
    Desktop() {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~Desktop() override {
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
    std::string list() const {
        std::string text;
        for (const QUrl& url : opened) text += url.toString().toStdString() + " ";
        return text;
    }

  public slots:
    void open(const QUrl& url) { opened.push_back(url); }

  private:
    static constexpr const char* kSchemes[] = {"http", "https", "mailto", "vocari-test"};
};

// Five links, 30 pixels apart (the one that may leave the page last), and a script that
// tries to open a window on its own. The title counts the clicks the page has had, and
// says "drawn" once the page has been drawn.
const char kPage[] = R"(<!DOCTYPE html><html><body style="margin:0">
<script>
var clicks = 0;
document.addEventListener('click', function () { document.title = 'clicks:' + ++clicks; }, true);
requestAnimationFrame(function () { requestAnimationFrame(function () {
  if (!clicks) document.title = 'drawn';
}); });
</script>
<a target="_blank" href="mailto:someone@outside.test" style="display:block;height:30px">mail</a>
<a href="mailto:other@outside.test" style="display:block;height:30px">mail here</a>
<a href="vocari-test:run" style="display:block;height:30px">custom</a>
<a target="_blank" href="vocari-test:new" style="display:block;height:30px">custom new</a>
<a target="_blank" href="http://outside.test/a" style="display:block;height:30px">web</a>
<script>window.open('http://popup.test/');</script>
</body></html>)";

// Clicks the links in order, each once the page has had the one before; then waits for
// `lastLanded`, the last link's effect, by which time whatever the earlier links and the
// page's own script would have done is done too.
void clickEachLink(QWebEngineView& view, const std::function<bool()>& lastLanded) {
    for (int link = 0; link < 5; ++link) {
        QWidget* surface = view.focusProxy();
        ASSERT_NE(surface, nullptr);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(10, 15 + 30 * link));
        if (link < 4) {
            const QString counted = QStringLiteral("clicks:%1").arg(link + 1);
            ASSERT_TRUE(test::eventually(test::Loop::Qt, [&] { return view.title() == counted; }))
                << "link " << link << ", title " << view.title().toStdString();
        }
    }
    ASSERT_TRUE(test::eventually(test::Loop::Qt, lastLanded)) << "the web link had no effect";
}

void loadLinks(QWebEngineView& view) {
    view.resize(300, 200);
    view.show();
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setHtml(QString::fromUtf8(kPage), QUrl("http://banner.test/"));
    ASSERT_TRUE(loaded.wait(static_cast<int>(kWait.count())));
    // The engine takes input once the page has been drawn.
    ASSERT_TRUE(test::eventually(
        test::Loop::Qt, [&] { return view.focusProxy() != nullptr && view.title() == "drawn"; }));
}

TEST(WebPagePolicy, BannerHandsOnlyClickedWebLinksToTheDesktop) {
    Desktop desktop;
    BannerView banner;
    loadLinks(banner);
    clickEachLink(banner, [&] { return !desktop.opened.isEmpty(); });
    EXPECT_EQ(desktop.opened, QList<QUrl>{QUrl("http://outside.test/a")}) << desktop.list();
}

TEST(WebPagePolicy, ServiceWindowKeepsEveryLinkInTheProgram) {
    Desktop desktop;
    CWebBrowser2 browser;
    loadLinks(browser);
    clickEachLink(browser, [&] { return browser.url() == QUrl("http://outside.test/a"); });
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.list();
    // The web link the user opened in a new window came here instead.
    EXPECT_EQ(browser.url(), QUrl("http://outside.test/a"));
}

TEST(WebPagePolicy, ExternalMemberReadsAsWibbleAndCanBeCalled) {
    ScriptBridge bridge;
    BrowserSiteManager::install(&bridge);
    QWebEngineView view;
    BrowserSiteManager::host(&view);
    QSignalSpy loaded(&view, &QWebEngineView::loadFinished);
    view.setUrl(BrowserSiteManager::builtInPageUrl("loading.htm"));
    ASSERT_TRUE(loaded.wait(static_cast<int>(kWait.count())));

    const struct {
        const char* script;
        QVariant expected;
    } cases[] = {
        {"String(window.external.xxyyzz)", "Wibble"},
        {"window.external.xxyyzz == 'Wibble'", true},
        {"'' + window.external.xxyyzz", "Wibble"},
        {"window.external.xxyyzz.length", 6},
        {"try { String(window.external.xxyyzz()) } catch (e) { 'error: ' + e }", "undefined"},
        {"try { window.external.other() } catch (e) { 'error' }", "error"},
        {"typeof window.external.other", "undefined"},
        {"window.external.other = 1; typeof window.external.other", "undefined"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(test::evaluate(view.page(), c.script, kWait), c.expected);
    }
    BrowserSiteManager::uninstall();
}

}  // namespace
}  // namespace vocari::ui

#include "WebPagePolicyTest.moc"

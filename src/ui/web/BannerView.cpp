#include "ui/web/BannerView.h"

#include <QDesktopServices>
#include <QWebEnginePage>

#include "ui/web/BrowserSiteManager.h"

namespace vocari::ui {
namespace {

// The page a link with target "_blank" opens in: its address goes to the user's own
// browser and the page goes away.
class ExternalLinkPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        QDesktopServices::openUrl(url);
        deleteLater();
        return false;
    }
};

class BannerPage : public QWebEnginePage {
  public:
    using QWebEnginePage::QWebEnginePage;

  protected:
    QWebEnginePage* createWindow(WebWindowType) override { return new ExternalLinkPage(this); }
};

}  // namespace

BannerView::BannerView(QWidget* parent) : QWebEngineView(parent) {
    setPage(new BannerPage(this));
    // Until a page has loaded, the window's banner band shows through instead of a white box.
    page()->setBackgroundColor(Qt::transparent);
    BrowserSiteManager::host(this);
    connect(this, &QWebEngineView::loadFinished, this, &BannerView::onLoadFinished);
}

QUrl BannerView::bannerUrl(const QString& base, int userNumber) {
    return QUrl(base + QStringLiteral("/getphonebanner.asp?uid=") + QString::number(userNumber));
}

QUrl BannerView::fallbackUrl() {
    return BrowserSiteManager::builtInPageUrl(QStringLiteral("sbanner.htm"));
}

void BannerView::navigate(const QUrl& address) {
    showsFallback_ = false;
    setUrl(address);
}

void BannerView::onLoadFinished(bool ok) {
    // The fallback itself is never replaced, so a broken fallback cannot loop.
    if (ok || showsFallback_) return;
    showsFallback_ = true;
    setUrl(fallbackUrl());
    emit fallbackShown();
}

}  // namespace vocari::ui

#include <QTimer>

#include "settings/BuildSettings.h"
#include "ui/web/Banner.h"

namespace vocari::ui {

namespace {

// Holds the banner's place and starts the web engine only after the window's first
// paint: the engine takes a second or two to start, and the window should not wait for it.
class DeferredBanner : public QWidget {
  public:
    DeferredBanner(QWidget* parent, int userNumber) : QWidget(parent), userNumber_(userNumber) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        if (started_) return;
        started_ = true;
        QTimer::singleShot(0, this, [this] {
            auto* view = new BannerView(this);
            view->setGeometry(rect());
            view->navigate(
                BannerView::bannerUrl(QString::fromStdString(settings::bannerBase()), userNumber_));
            view->show();
        });
    }
    void resizeEvent(QResizeEvent*) override {
        for (QWidget* view : findChildren<BannerView*>(Qt::FindDirectChildrenOnly))
            view->setGeometry(rect());
    }

  private:
    int userNumber_;
    bool started_ = false;  // UI thread only
};

}  // namespace

QWidget* makeBanner(QWidget* parent, int userNumber) {
    return new DeferredBanner(parent, userNumber);
}

}  // namespace vocari::ui

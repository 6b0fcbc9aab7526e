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

#include "settings/BuildSettings.h"
#include "ui/web/Banner.h"

namespace vocari::ui {

QWidget* makeBanner(QWidget* parent, int userNumber) {
    auto* banner = new BannerView(parent);
    banner->navigate(
        BannerView::bannerUrl(QString::fromStdString(settings::bannerBase()), userNumber));
    return banner;
}

}  // namespace vocari::ui

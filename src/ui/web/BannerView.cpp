#include "ui/web/BannerView.h"

#include <QDesktopServices>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include "ui/web/BrowserSiteManager.h"

namespace vocari::ui {
namespace {

// The banner comes over plain http, so what it opens is outside input: a link the user
// opens in a new window goes to the user's own browser when it is an http or https
// address, and nothing else leaves the program. Scripts open no windows by themselves.
class BannerPage : public QWebEnginePage {
  public:
    explicit BannerPage(QObject* parent) : QWebEnginePage(parent) {
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [](QWebEngineNewWindowRequest& request) {
                    if (request.isUserInitiated() &&
                        BrowserSiteManager::isWebAddress(request.requestedUrl()))
                        QDesktopServices::openUrl(request.requestedUrl());
                });
    }

  protected:
    // Other schemes would reach the desktop's handlers through the engine.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return BrowserSiteManager::isWebAddress(url) || BrowserSiteManager::isBuiltInPage(url) ||
               BrowserSiteManager::isInPlaceAddress(url);
    }
};

}  // namespace

BannerView::BannerView(QWidget* parent) : QWebEngineView(parent) {
    setPage(new BannerPage(this));
    // Until a page has loaded, the window's banner band shows through instead of a white box.
    page()->setBackgroundColor(Qt::transparent);
    BrowserSiteManager::host(this);
    connect(page(), &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                // A navigation the banner stopped itself (a refused link) leaves its page in place.
                constexpr int kAborted = -3;
                const bool httpError =
                    info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                    info.errorCode() >= 400;
                if (httpError || (info.status() == QWebEngineLoadingInfo::LoadFailedStatus &&
                                  info.errorCode() != kAborted))
                    onLoadFinished(false);
            });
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

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "settings/BuildSettings.h"
#include "ui/main/StartupTrace.h"
#include "ui/web/Banner.h"

namespace vocari::ui {

namespace {

// The banner whose web view is made, and its first page loaded, once the window has been
// painted and `ready` says so: making the first view starts the web engine, which keeps
// the UI thread busy for a second or two, and the start-up progress should not wait for
// an ad. The pages are drawn in software (see prepareWebEngine), so a view added to the
// window on screen leaves the window's system window as it is.
class DeferredBanner : public QWidget {
  public:
    DeferredBanner(QWidget* parent, int userNumber, std::function<bool()> ready)
        : QWidget(parent), userNumber_(userNumber), ready_(std::move(ready)) {
        connect(&wait_, &QTimer::timeout, this, &DeferredBanner::startWhenReady);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) return;
        painted_ = true;
        waitStarted_.start();
        wait_.start(100);
    }
    void resizeEvent(QResizeEvent*) override {
        if (view_) view_->setGeometry(rect());
    }

  private:
    // Waits no longer than this for `ready`.
    static constexpr qint64 kLongestWaitMs = 6000;

    void startWhenReady() {
        if (!wait_.isActive()) return;
        // Ready on two polls in a row, so what the pages show on becoming ready reaches
        // the screen before the engine holds up the UI thread.
        readyPolls_ = (!ready_ || ready_()) ? readyPolls_ + 1 : 0;
        if (readyPolls_ < 2 && waitStarted_.elapsed() < kLongestWaitMs) return;
        wait_.stop();
        view_ = new BannerView(this);
        connect(view_, &QWebEngineView::loadFinished, this, [] { markStartup("banner loaded"); });
        view_->setGeometry(rect());
        view_->show();
        view_->navigate(
            BannerView::bannerUrl(QString::fromStdString(settings::bannerBase()), userNumber_));
    }

    int userNumber_;
    std::function<bool()> ready_;  // UI thread only
    bool painted_ = false;         // UI thread only
    int readyPolls_ = 0;           // UI thread only
    QTimer wait_;                  // UI thread only; runs until the view exists
    QElapsedTimer waitStarted_;    // UI thread only
    BannerView* view_ = nullptr;   // child, once made
};

}  // namespace

QWidget* makeBanner(QWidget* parent, int userNumber, std::function<bool()> ready) {
    return new DeferredBanner(parent, userNumber, std::move(ready));
}

}  // namespace vocari::ui

/*
 * Hosts a web engine view whose page lets through only http and https, the program's "res:" pages
 * and about: or data: addresses, and turns the engine's load events into this class's own signals.
 * A user-opened new window loads in this same view through navigate2. navigate2 builds a GET or
 * POST request and, for a POST, arms the page's guard, so a main-frame redirect to another origin
 * is refused and reported as navigateError. Each finished load clears the history and becomes
 * documentComplete or navigateError, while aborted loads stay silent.
 */
#include "ui/web/CWebBrowser2.h"

#include <QWebEngineHistory>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineSettings>

#include "ui/web/BrowserSiteManager.h"

namespace vocari::ui {

namespace {

// Scheme, host and port: where a credential may go.
QString origin(const QUrl& url) {
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// Chromium's code for a navigation that was stopped or replaced by another one.
constexpr int kAborted = -3;

}  // namespace

// Keeps a non-owning pointer back to the browser that is its parent, and emits that browser's
// signals.
class BrowserPage : public QWebEnginePage {
  public:
    explicit BrowserPage(CWebBrowser2* browser) : QWebEnginePage(browser), browser_(browser) {
        settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        // Keeps built-in "res:" pages from fetching network addresses.
        settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        connect(this, &QWebEnginePage::newWindowRequested, this,
                [this](QWebEngineNewWindowRequest& request) {
                    const QUrl url = request.requestedUrl();
                    // A request that a script makes by itself, or one for any other scheme, is
                    // dropped. The accepted one is loaded as a plain GET.
                    if (request.isUserInitiated() && BrowserSiteManager::isWebAddress(url))
                        browser_->navigate2(url);
                });
    }

    // The credential's navigation: until the next navigation of the main frame, a
    // redirect may not lead elsewhere.
    void guard(const QUrl& url) {
        // guardStartsNext_ lets the posting navigation itself pass without clearing the origin.
        // The next non-redirect main-frame navigation ends the guard.
        guardedOrigin_ = origin(url);
        guardStartsNext_ = true;
    }

  protected:
    // The scheme filter runs first, so a refused address never emits beforeNavigate.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool mainFrame) override {
        if (!BrowserSiteManager::isWebAddress(url) && !BrowserSiteManager::isBuiltInPage(url) &&
            !BrowserSiteManager::isInPlaceAddress(url))
            return false;
        if (mainFrame && type == NavigationTypeRedirect) {
            // An empty origin means no guard is active. Any redirect is then followed.
            if (!guardedOrigin_.isEmpty() && origin(url) != guardedOrigin_) {
                // Cleared before refusing, so the error page loaded in answer is not judged
                // against the old origin.
                guardedOrigin_.clear();
                // Reported as the error it is once the refused navigation has wound down.
                QMetaObject::invokeMethod(
                    browser_, [browser = browser_, url] { emit browser->navigateError(url); },
                    Qt::QueuedConnection);
                return false;
            }
        } else if (mainFrame) {
            if (guardStartsNext_)
                guardStartsNext_ = false;
            else
                guardedOrigin_.clear();
        }
        emit browser_->beforeNavigate(url, mainFrame);
        return true;
    }

    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                  const QString&) override {
        // The engine reports mixed content only as console text, so its prefix is matched.
        if (message.startsWith(QLatin1String("Mixed Content:"))) emit browser_->mixedContent();
    }

  private:
    CWebBrowser2* browser_;
    QString guardedOrigin_;         // UI thread only
    bool guardStartsNext_ = false;  // UI thread only
};

CWebBrowser2::CWebBrowser2(QWidget* parent) : QWebEngineView(parent) {
    setPage(new BrowserPage(this));
    BrowserSiteManager::host(this);
    connect(page(), &QWebEnginePage::loadingChanged, this, &CWebBrowser2::onLoadingChanged);
}

void CWebBrowser2::navigate2(const QUrl& url, const QByteArray& postData,
                             const QByteArray& headers) {
    // An empty postData chooses GET. Any bytes at all make the request a POST.
    QWebEngineHttpRequest request(
        url, postData.isEmpty() ? QWebEngineHttpRequest::Get : QWebEngineHttpRequest::Post);
    request.setPostData(postData);
    // trimmed() drops the '\r', and a line with no colon or a leading colon is skipped.
    // "Content-Type: application/x-www-form-urlencoded\r\n" gives one header; the empty piece
    // after '\n' is skipped.
    for (const QByteArray& line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) request.setHeader(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    request.setHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setHeader(QByteArrayLiteral("Pragma"), QByteArrayLiteral("no-cache"));
    // The guard is armed before load, so the first acceptNavigationRequest for this request
    // already sees guardStartsNext_.
    if (!postData.isEmpty()) static_cast<BrowserPage*>(page())->guard(url);
    load(request);
}

void CWebBrowser2::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    // Only the end of a load, whether it succeeded or failed, goes further.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus ||
        info.status() == QWebEngineLoadingInfo::LoadStoppedStatus)
        return;
    // Neither a posted credential nor a page of the account is ever offered again.
    history()->clear();
    // A page answered with a status of 400 or above can still finish as succeeded, so the status
    // is checked on its own.
    const bool httpError = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain &&
                           info.errorCode() >= 400;
    if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !httpError) {
        emit documentComplete(info.url());
        return;
    }
    // A navigation replaced by another one is not an error. A refused redirect reports its own
    // error through the queued call.
    if (info.errorCode() == kAborted && !httpError) return;
    emit navigateError(info.url());
}

}  // namespace vocari::ui

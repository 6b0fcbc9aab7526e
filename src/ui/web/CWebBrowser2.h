#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineView>

class QWebEngineLoadingInfo;

namespace vocari::ui {

// The browser of the web-service window, with the program's host site, and the events
// the window acts on. What its pages may do:
// - only http, https and the program's own built-in pages are navigated; any other
//   address (mailto:, file:, ...) is dropped and never handed to the desktop;
// - a page opens no window by itself; a link the user opens in a new window loads here;
// - a navigation that carries a credential (navigate2 with post data) follows no
//   redirect to another scheme, host or port: it fails instead.
// UI thread only.
class CWebBrowser2 : public QWebEngineView {
    Q_OBJECT

  public:
    explicit CWebBrowser2(QWidget* parent = nullptr);

    // Navigates to `url`: a POST of exactly `postData` when it is not empty, else a GET;
    // `headers` as "Name: value\r\n" lines. The page is read from the network, never
    // from the cache, and no navigation is kept in the history.
    void navigate2(const QUrl& url, const QByteArray& postData = {},
                   const QByteArray& headers = {});

  signals:
    // Every navigation of the page or one of its frames, before it starts.
    void beforeNavigate(const QUrl& address, bool mainFrame);
    // The main frame's document has loaded.
    void documentComplete(const QUrl& address);
    // The main frame's navigation failed: the server could not be reached or refused
    // the page (an HTTP error status), or its certificate was not trusted.
    void navigateError(const QUrl& address);
    // The https page asked for something over plain http (which the engine blocked or
    // upgraded): it mixes protocols.
    void mixedContent();

  private:
    friend class BrowserPage;
    void onLoadingChanged(const QWebEngineLoadingInfo& info);
};

}  // namespace vocari::ui

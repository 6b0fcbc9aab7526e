#pragma once

#include <QUrl>
#include <QWebEngineView>

namespace vocari::ui {

// The advertisement banner of the main window. When the banner server cannot be reached
// or answers with an error, the built-in "sbanner.htm" takes its place. UI thread only.
class BannerView : public QWebEngineView {
    Q_OBJECT

  public:
    explicit BannerView(QWidget* parent = nullptr);

    // "<base>/getphonebanner.asp?uid=<user number>"
    static QUrl bannerUrl(const QString& base, int userNumber);
    static QUrl fallbackUrl();

    void navigate(const QUrl& address);
    bool showsFallback() const { return showsFallback_; }

  signals:
    // A navigation failed and the fallback page is being shown.
    void fallbackShown();

  private:
    void onLoadFinished(bool ok);

    bool showsFallback_ = false;  // UI thread only
};

}  // namespace vocari::ui

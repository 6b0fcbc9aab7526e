#pragma once

#include <QDialog>
#include <QImage>
#include <QRect>
#include <QString>
#include <QUrl>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/skin/FramelessWindow.h"
#include "ui/skin/SkinImage.h"
#include "ui/web/ConnectionSecurity.h"

class QLabel;

namespace vocari::ui {

class CImageButton;
class CWebBrowser2;

// The web-service window: the account's pages (account, payment, billing, price list)
// opened without a second login. A command token is posted to the account service, and
// the service answers with the page of the command word. A built-in loading page covers
// the content while it loads; a failed navigation shows the built-in error page. The
// window draws its own frame, is dragged by its own surface, and closing only hides it.
//
// The token is a credential: it is posted only to the service address, only over https,
// and the navigation that carries it follows no redirect to another scheme or host; the
// web engine refuses any certificate it cannot verify (system authorities plus the one
// extra authority). UI thread only.
class CWebService : public QDialog {
    Q_OBJECT

  public:
    // Where the token goes and what it is; the phone commands by default. Tests replace
    // them to watch what is posted.
    struct Service {
        std::function<std::string()> url;
        std::function<std::string(const std::string& word)> token;
    };

    explicit CWebService(Service service = {});
    ~CWebService() override;

    // "myAccount", "myPayment", "myBilling" or "myPriceList": brings the window up with
    // the loading page on top and posts the word's token to the service.
    void openWithCommand(const std::string& word);

    QString statusText() const { return statusText_; }
    CWebBrowser2* contentBrowser() const { return contentBrowser_; }
    CWebBrowser2* loadingBrowser() const { return loadingBrowser_; }
    CImageButton* padlock() const { return padlock_; }
    int securityState() const { return securityState_; }
    const SecurityReport& securityReport() const { return report_; }
    // The browser the user sees: the loading or the content browser, whichever is on top.
    QWidget* topBrowser() const;
    // The content area of a client size.
    static QRect contentArea(const QSize& client);

  signals:
    // The padlock's state changed (SetSecureLockIcon).
    void securityStateChanged(int state);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void createButtons();
    void placeControls(const QSize& client);
    void showLoadingPage();
    void showContent();
    void onBeforeNavigate(const QUrl& address, bool mainFrame);
    void onDocumentComplete(const QUrl& address);
    void onNavigateError(const QUrl& address);
    void setSecureLockIcon(int state);
    void showCertificate();

    Service service_;
    CWebBrowser2* contentBrowser_ = nullptr;           // child
    CWebBrowser2* loadingBrowser_ = nullptr;           // child
    QLabel* initialising_ = nullptr;                   // child, label 1012
    CImageButton* padlock_ = nullptr;                  // child
    std::array<CImageButton*, 3> closeAndMinimise_{};  // close, small close, minimise
    SecurityProbe probe_;
    SecurityReport report_;      // the current page's, UI thread only
    int securityState_ = 0;      // UI thread only
    bool mixedContent_ = false;  // UI thread only: the current page mixes protocols
    QString statusText_;         // UI thread only
    // Loaded with the window for its screen's scale, in the order of the frame's table.
    std::vector<SkinImage> skin_;
    bool ready_ = false;  // UI thread only: size changes count from now on
    SurfaceDrag drag_;    // UI thread only
};

// Makes OpenWebService and CloseWebService open and close the program's one web-service
// window: created on the first open, hidden by the user, destroyed on close. UI thread.
void installWebServiceWindow();
// The window while it exists, else null.
CWebService* webServiceWindow();

}  // namespace vocari::ui

/*
 * A frameless, skinned window for the web service, holding two browsers of the same size: one
 * shows the built-in loading page and one shows the service. openWithCommand posts an auth token
 * to the service address, which must be https. From then on the content browser's signals steer
 * the window. A main-frame navigation resets the padlock, resizes the window and brings the
 * loading page forward. A finished document brings the content forward and, for https, starts a
 * security probe. A failure loads the built-in error page. installWebServiceWindow registers hooks
 * that create the single window on demand and destroy it.
 */
#include "ui/web/CWebService.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "resources/SkinResources.h"
#include "telephony/PhoneCommands.h"
#include "ui/Strings.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/DrawTransparent.h"
#include "ui/skin/FramelessWindow.h"
#include "ui/web/BrowserSiteManager.h"
#include "ui/web/CWebBrowser2.h"
#include "ui/web/CertificateDialog.h"

namespace vocari::ui {
namespace {

// The service page gets 600 pixels of width and any other web site gets 800. Both are at most
// kHighest tall.
constexpr int kServiceWidth = 600;
constexpr int kOtherSiteWidth = 800;
constexpr int kHighest = 700;
constexpr int kTopEdge = 24;
constexpr int kBottomEdge = 32;

// The frame's bitmaps, in the order of skin_.
enum Piece {
    TopLeft,
    TopRight,
    Top,
    Title,
    BottomLeft,
    BottomRight,
    Bottom,
    Grip,
    BoxLeft,
    BoxMiddle,
    BoxRight
};
// Indexed by Piece, so the two must list the bitmaps in the same order.
constexpr int kPieces[11] = {297, 299, 296, 333, 292, 293, 294, 346, 343, 345, 344};

constexpr int kCloseId = 2;
constexpr int kMinimiseId = 106;
constexpr int kPadlockId = 111;

const QColor kStatusColour(203, 160, 3);
const QColor kLineColour(150, 150, 150);
const QColor kPageColour(212, 223, 183);  // the built-in pages' background

// A 1080-pixel screen gives 700, a 600-pixel screen gives 600, and no screen gives 700.
int highestFor(const QScreen* screen) {
    return std::min(screen ? screen->geometry().height() : kHighest, kHighest);
}

QString statusFor(const QUrl& address) {
    const QString text = address.toString();
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return (slash < 0 ? QString() : text.left(slash)) + QStringLiteral(" ... ");
}

}  // namespace

CWebService::CWebService(Service service)
    : QDialog(nullptr, Qt::Window | Qt::FramelessWindowHint), service_(std::move(service)) {
    // Empty hooks fall back to the telephony layer's service address and token maker.
    if (!service_.url) service_.url = [] { return PhoneGetServiceUrl(); };
    if (!service_.token)
        service_.token = [](const std::string& word) { return PhoneMakeAuthToken(word); };
    setObjectName(QStringLiteral("CWebService"));
    setWindowTitle(QStringLiteral("RarAduzav"));
    setWindowIcon(res::windowIcon());
    setAttribute(Qt::WA_OpaquePaintEvent);

    skin_.reserve(11);
    for (int id : kPieces) skin_.emplace_back(id, this);
    ready_ = true;

    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen, the window is laid out as if the screen were exactly the window's
    // size.
    const QRect desk = screen ? screen->geometry() : QRect(0, 0, kServiceWidth, kHighest);
    const int h = highestFor(screen);
    // Centred where a window may place itself; a compositor puts it where it likes.
    if (compositorPlacesWindows())
        resize(kServiceWidth, h);
    else
        setGeometry(desk.x() + (desk.width() - kServiceWidth) / 2,
                    desk.y() + (desk.height() - h) / 2, kServiceWidth, h);
    // The rounded shape follows the size, so it is made again after every resize in
    // onBeforeNavigate.
    shapeWithRoundedCorners(*this);
    createButtons();

    // The text stands in for the loading page only when there is no loading browser.
    initialising_ = new QLabel(QStringLiteral("Inicjalizacja ..."), this);
    initialising_->setObjectName(QStringLiteral("1012"));
    initialising_->setGeometry(21, 19 + kTopEdge, 200, 16);
    initialising_->hide();

    // Made before the content browser and raised, so it covers it from the start.
    loadingBrowser_ = new CWebBrowser2(this);
    loadingBrowser_->setObjectName(QStringLiteral("1008"));
    loadingBrowser_->page()->setBackgroundColor(kPageColour);
    contentBrowser_ = new CWebBrowser2(this);
    contentBrowser_->setObjectName(QStringLiteral("1007"));
    contentBrowser_->page()->setBackgroundColor(kPageColour);
    connect(contentBrowser_, &CWebBrowser2::beforeNavigate, this, &CWebService::onBeforeNavigate);
    connect(contentBrowser_, &CWebBrowser2::documentComplete, this,
            &CWebService::onDocumentComplete);
    connect(contentBrowser_, &CWebBrowser2::navigateError, this, &CWebService::onNavigateError);
    // A padlock state above 1 drops to 1 for a page that mixes protocols. A probe report that
    // arrives later gets the same cap.
    connect(contentBrowser_, &CWebBrowser2::mixedContent, this, [this] {
        mixedContent_ = true;
        if (securityState_ > 1) setSecureLockIcon(1);
    });
    connect(&probe_, &SecurityProbe::finished, this,
            [this](const QUrl& address, const SecurityReport& report) {
                // The report may belong to a page already left. Only a report whose address is the
                // page now shown changes the padlock.
                if (address != contentBrowser_->url()) return;
                report_ = report;
                setSecureLockIcon(report.state > 1 && mixedContent_ ? 1 : report.state);
            });

    if (loadingBrowser_) {
        loadingBrowser_->navigate2(
            BrowserSiteManager::builtInPageUrl(QStringLiteral("loading.htm")));
        loadingBrowser_->setGeometry(contentArea(size()));
        loadingBrowser_->show();
        loadingBrowser_->raise();
    } else {
        initialising_->show();
    }
    if (contentBrowser_) contentBrowser_->setGeometry(contentArea(size()));
}

CWebService::~CWebService() = default;

// A 600x700 client area gives QRect(2, 24, 595, 644), which lies between the title band and the
// status band.
QRect CWebService::contentArea(const QSize& client) {
    return QRect(2, kTopEdge, client.width() - 5, client.height() - kTopEdge - kBottomEdge);
}

// Placed from the size at construction. placeControls moves them on each later resize.
void CWebService::createButtons() {
    const int w = width(), h = height();
    const QString close = QStringLiteral("Zamknij");
    auto* closeButton = makeImageButton(this, {.name = QStringLiteral("closeButton"),
                                               .faces = {242, 241, 243, 0},
                                               .toolTip = close,
                                               .place = QRect(w - 78, h - 26, 73, 21),
                                               .command = kCloseId});
    auto* smallClose = makeImageButton(this, {.name = QStringLiteral("smallCloseButton"),
                                              .faces = {304, 300, 305, 0},
                                              .toolTip = close,
                                              .place = QRect(w - 18, 5, 13, 13),
                                              .command = kCloseId});
    auto* minimise = makeImageButton(this, {.name = QStringLiteral("minimiseButton"),
                                            .faces = {301, 303, 302, 0},
                                            .toolTip = QStringLiteral("Minimalizuj"),
                                            .place = QRect(w - 32, 5, 13, 13),
                                            .command = kMinimiseId});
    padlock_ = makeImageButton(this, {.name = QStringLiteral("padlockButton"),
                                      .faces = {342, 347, 349, 350},
                                      .place = QRect(7, h - 25, 21, 18),
                                      .command = kPadlockId});
    // Stays disabled until setSecureLockIcon gets a state from 1 to 6.
    padlock_->setEnabled(false);
    // placeControls relies on this order: close, small close, minimise.
    closeAndMinimise_ = {closeButton, smallClose, minimise};
    connect(closeButton, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(smallClose, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(padlock_, &QAbstractButton::clicked, this, &CWebService::showCertificate);
}

void CWebService::placeControls(const QSize& client) {
    const int cx = client.width(), cy = client.height();
    // Deliberately a pixel left of (and, for the padlock, narrower than) where
    // createButtons puts them: a resized window has always looked so, and users know it.
    closeAndMinimise_[0]->setGeometry(cx - 79, cy - 26, 73, 21);
    closeAndMinimise_[1]->setGeometry(cx - 18, 5, 13, 13);
    closeAndMinimise_[2]->setGeometry(cx - 33, 5, 13, 13);
    padlock_->setGeometry(7, cy - 25, 17, 18);
    for (CWebBrowser2* browser : {contentBrowser_, loadingBrowser_})
        if (browser) browser->setGeometry(contentArea(client));
    padlock_->update();
}

// raise() moves a widget to the end of its parent's children. The last visible candidate is
// therefore the one on top, and the result is nullptr when neither is visible.
QWidget* CWebService::topBrowser() const {
    const QWidget* candidates[] = {contentBrowser_, loadingBrowser_};
    QWidget* top = nullptr;
    // Later children are drawn over earlier ones.
    for (QObject* child : children()) {
        for (const QWidget* candidate : candidates)
            if (child == candidate && candidate->isVisible()) top = static_cast<QWidget*>(child);
    }
    return top;
}

void CWebService::openWithCommand(const std::string& word) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    // The loading page is shown before the address is checked, so a refused address also ends on
    // the error page through onNavigateError.
    showLoadingPage();
    const QUrl url(QString::fromStdString(service_.url()));
    const QByteArray body = "auth=" + QByteArray::fromStdString(service_.token(word));
    if (!contentBrowser_) return;
    // The token goes nowhere but to a service reached over https.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        // The token is not sent; the error page is loaded in the content browser instead.
        onNavigateError(url);
        return;
    }
    contentBrowser_->navigate2(
        url, body, QByteArrayLiteral("Content-Type: application/x-www-form-urlencoded\r\n"));
}

void CWebService::showLoadingPage() {
    if (loadingBrowser_) {
        loadingBrowser_->show();
        loadingBrowser_->raise();
    } else {
        initialising_->show();
        initialising_->raise();
    }
}

void CWebService::showContent() {
    if (!contentBrowser_) return;
    initialising_->hide();
    contentBrowser_->setGeometry(contentArea(size()));
    contentBrowser_->show();
    contentBrowser_->raise();
}

// Runs for every navigation, even one that is later refused as a redirect. The status line shows
// where the browser is heading.
void CWebService::onBeforeNavigate(const QUrl& address, bool mainFrame) {
    statusText_ = statusFor(address);
    update();
    // A frame's navigation changes only the status: the page around it stays in view.
    if (!mainFrame) return;
    // The page being left keeps its address until the new one arrives; the answer
    // about it must not light the padlock over the next page.
    probe_.cancel();
    mixedContent_ = false;
    report_ = {};
    setSecureLockIcon(0);
    const QString service = QString::fromStdString(service_.url());
    int width = 0, h = 0;
    if (!service.isEmpty() && address.toString().contains(service)) {
        width = kServiceWidth;
        h = highestFor(screen());
    } else if (BrowserSiteManager::isWebAddress(address)) {
        width = kOtherSiteWidth;
        h = std::min(height(), kHighest);
    } else {
        return;
    }
    showLoadingPage();
    resize(width, h);
    shapeWithRoundedCorners(*this);
    update();
}

void CWebService::onDocumentComplete(const QUrl& address) {
    showContent();
    // Only an https page is probed. The padlock stays at 0 for any other page.
    if (address.scheme() == QLatin1String("https")) probe_.check(address);
}

void CWebService::onNavigateError(const QUrl& address) {
    const QUrl errorPage = BrowserSiteManager::builtInPageUrl(QStringLiteral("error.htm"));
    // A broken error page is shown as it is rather than loaded again and again.
    if (address == errorPage || !contentBrowser_) return showContent();
    // The error page is loaded as a GET with no guard.
    contentBrowser_->navigate2(errorPage);
}

// States outside 1..6 become 0 and disable the padlock. The tooltip string is 107 plus the state,
// so state 3 takes string 110 and state 0 takes 107. Listeners get the clamped value.
void CWebService::setSecureLockIcon(int state) {
    const bool secure = state >= 1 && state <= 6;
    securityState_ = secure ? state : 0;
    padlock_->setToolTip(loadString(secure ? 107 + state : 107));
    padlock_->setEnabled(secure);
    padlock_->update();
    emit securityStateChanged(securityState_);
}

void CWebService::showCertificate() {
    padlock_->update();
    // Modal through exec(). It shows the last probe report, which is empty until a probe for the
    // current page has answered.
    CertificateDialog dialog(contentBrowser_->url(), report_, loadString(107 + securityState_),
                             this);
    dialog.exec();
}

void CWebService::paintEvent(QPaintEvent*) {
    const int w = width(), h = height();
    // Everything is drawn onto one canvas at the device's pixel ratio, and only then handed to
    // paintWithinShape, so the window shape clips a finished frame.
    QImage canvas = deviceCanvas(this);
    const double ratio = canvas.devicePixelRatio();
    // Looks a bitmap up in skin_ by its Piece index.
    auto piece = [&](int which) -> const QImage& { return skin_[which].at(ratio); };
    {
        QPainter p(&canvas);
        p.fillRect(rect(), Qt::white);
        DrawTransparent(p, 0, 0, piece(TopLeft));
        DrawTransparent(p, w - 4 - 1, 0, piece(TopRight));
        p.drawImage(QRect(4, 0, w - 8, kTopEdge), piece(Top));
        p.drawImage(7, 3, piece(Title));
        DrawTransparent(p, 0, h - kBottomEdge, piece(BottomLeft));
        DrawTransparent(p, w - 3 - 1, h - kBottomEdge, piece(BottomRight));
        p.drawImage(QRect(3, h - kBottomEdge, w - 6, kBottomEdge), piece(Bottom));
        DrawTransparent(p, 29, h - 29, piece(Grip));
        // The status box of the bottom band: a left cap, a stretched middle and a right cap, with
        // statusText_ inset 5 pixels on each side.
        const QRect box(40, h - 25, 300, 19);
        DrawTransparent(p, box.x(), box.y(), piece(BoxLeft));
        p.drawImage(QRect(42, box.y(), 338 - 42, 19), piece(BoxMiddle));
        DrawTransparent(p, 337, box.y(), piece(BoxRight));
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        p.setFont(font);
        p.setPen(kStatusColour);
        p.drawText(box.adjusted(5, 0, -5, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   statusText_);
        p.setPen(kLineColour);
        // The side lines run from the bottom of the title band down to 20 pixels above the
        // window's bottom edge.
        p.drawLine(0, kTopEdge, 0, h - 19 - 1);
        p.drawLine(w - 2, kTopEdge, w - 2, h - 19 - 1);
    }
    paintWithinShape(*this, canvas);
}

void CWebService::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // ready_ is set only after skin_ is filled in the constructor.
    if (ready_) placeControls(size());
}

void CWebService::mousePressEvent(QMouseEvent* event) {
    // Only the window's own surface drags it, never a control lying on it.
    if (event->button() != Qt::LeftButton || childAt(event->position().toPoint()))
        return QDialog::mousePressEvent(event);
    setFocus();
    // From here on, each mouse move goes to drag_.follow until the left button is released.
    drag_.begin(*this, event->globalPosition().toPoint());
}

void CWebService::mouseMoveEvent(QMouseEvent* event) {
    // While a drag is under way, the move only moves the window. Otherwise the padlock is
    // repainted when the pointer is over it.
    if (drag_.follow(*this, event->globalPosition().toPoint())) return;
    if (padlock_->geometry().contains(event->position().toPoint())) padlock_->update();
    QDialog::mouseMoveEvent(event);
}

void CWebService::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) drag_.end();
    QDialog::mouseReleaseEvent(event);
}

void CWebService::keyPressEvent(QKeyEvent* event) {
    // Neither closes the window nor goes back nor loads a page again.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Backspace ||
        event->key() == Qt::Key_F5)
        return event->accept();
    QDialog::keyPressEvent(event);
}

namespace {
// Created by the first open hook and deleted by the close hook.
CWebService* g_window = nullptr;  // UI thread only
}  // namespace

CWebService* webServiceWindow() { return g_window; }

void installWebServiceWindow() {
    // The first hook opens the window, creating it first if needed. The second hook minimises and
    // then deletes it, so the next command builds a new window with fresh browsers.
    setWebServiceHooks({[](const std::string& word) {
                            if (!g_window) g_window = new CWebService();
                            g_window->openWithCommand(word);
                            g_window->show();
                            g_window->activateWindow();
                        },
                        [] {
                            if (!g_window) return;
                            g_window->showMinimized();
                            delete g_window;
                            g_window = nullptr;
                        }});
}

}  // namespace vocari::ui

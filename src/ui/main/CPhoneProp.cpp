#include "ui/main/CPhoneProp.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QShortcut>
#include <QTimer>
#include <utility>
#include <vector>

#include "resources/SkinResources.h"
#include "telephony/PhoneCommands.h"
#include "ui/main/AskUser.h"
#include "ui/main/MainWindowLayout.h"
#include "ui/main/SharedColours.h"
#include "ui/main/StartupTrace.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/DrawTransparent.h"
#include "ui/skin/FramelessWindow.h"

#include "ui/pages/CPropHistory.h"
#include "ui/pages/CPropOptions.h"
#include "ui/pages/CUser.h"
#include "ui/phone/CPropPhone.h"

namespace vocari::ui {
namespace {

using namespace layout;

// Pages in the order of pages_ and tabs_.
constexpr int kTabOrder[4] = {kPhoneTab, kOptionsTab, kAccountTab, kHistoryTab};

int indexOfTab(int tab) {
    for (int i = 0; i < 4; ++i)
        if (kTabOrder[i] == tab) return i;
    return -1;
}

}  // namespace

CPhoneProp::Skin::Skin(const QWidget* owner)
    : bottomLeft(292, owner),
      bottomRight(293, owner),
      bottomBar(294, owner),
      band(295, owner),
      topBar(296, owner),
      leftCap(297, owner),
      title(298, owner),
      rightCap(299, owner),
      body(306, owner),
      separator(319, owner) {}

CPhoneProp::CPhoneProp(const BannerFactory& makeBanner, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::FramelessWindowHint), skin_(this) {
    setObjectName(QStringLiteral("CPhoneProp"));
    setWindowTitle(QString::fromLatin1(kProgramTitle));
    setWindowIcon(res::windowIcon());
    setFixedSize(kWidth, kHeight);
    // Everything is painted in one piece by paintEvent; the system never clears first.
    setAttribute(Qt::WA_OpaquePaintEvent);

    shapeWithRoundedCorners(*this);

    createPages();
    createWindowButtons();
    if (makeBanner) {
        banner_ = makeBanner(this);
        if (banner_) {
            banner_->setObjectName(QStringLiteral("banner"));
            banner_->setGeometry(kBanner);
            banner_->show();
        }
    }
    createTabs();
    createTabKeys();
    showPhonePage();
}

CPhoneProp::~CPhoneProp() {
    if (!detached_) PhoneDetachUi();
}

void CPhoneProp::createWindowButtons() {
    const auto windowButton = [this](const ButtonSkin& skin, const char* tooltip,
                                     const QRect& place, const char* name, int command) {
        return makeImageButton(this, {.name = QString::fromLatin1(name),
                                      .faces = {skin.normal, skin.pressed, skin.hover, 0},
                                      .toolTip = QString::fromUtf8(tooltip),
                                      .place = place,
                                      .command = command});
    };
    auto* largeClose = windowButton(kLargeCloseSkin, "Zamknij", kLargeCloseButton,
                                    "largeCloseButton", kCancelCommand);
    auto* smallClose = windowButton(kSmallCloseSkin, "Zamknij", kSmallCloseButton,
                                    "smallCloseButton", kCancelCommand);
    auto* minimise = windowButton(kMinimiseSkin, "Minimalizuj", kMinimiseButton, "minimiseButton",
                                  kMinimiseCommand);
    connect(largeClose, &QAbstractButton::clicked, this, &CPhoneProp::reject);
    connect(smallClose, &QAbstractButton::clicked, this, &CPhoneProp::reject);
    connect(minimise, &QAbstractButton::clicked, this, &QWidget::showMinimized);
}

void CPhoneProp::createPages() {
    auto* phone = new CPropPhone(this);
    // The page asks for the close when the registration has failed; it is posted, so the
    // page's own poll finishes first.
    connect(phone, &CPropPhone::closeMainWindowRequested, this, &CPhoneProp::reject,
            Qt::QueuedConnection);
    connect(phone, &CPropPhone::showPhonePageRequested, this, &CPhoneProp::showPhonePage);
    phone->setAskUser([this](int stringId) { return ask(stringId); });
    pages_[0] = phone;
    phonePage_ = phone;
    pages_[1] = new CPropOptions(this);
    pages_[2] = new CUser(this);
    // Made after the phone page, so it goes after it too: the phone page's last call is
    // in the history before the history is saved.
    auto* history = new CPropHistory(this);
    history->setPhonePage(
        phone, [this] { showPhonePage(); }, [this](int stringId) { return ask(stringId); });
    pages_[3] = history;
    const char* names[4] = {"phonePage", "optionsPage", "accountPage", "historyPage"};
    for (int i = 0; i < 4; ++i) {
        // A page that names itself (after its dialog template) keeps its name.
        if (pages_[i]->objectName().isEmpty())
            pages_[i]->setObjectName(QString::fromLatin1(names[i]));
        pages_[i]->setGeometry(kPageArea);
        pages_[i]->hide();
    }
}

void CPhoneProp::createTabs() {
    for (const TabSpec& spec : kTabs) {
        const int index = indexOfTab(spec.command);
        static const char* const names[4] = {"phoneTab", "optionsTab", "accountTab", "historyTab"};
        CImageButton* tab = makeImageButton(
            this, {.kind = CImageButton::Kind::CheckBox,
                   .name = QString::fromLatin1(names[index]),
                   .faces = {spec.skin.normal, spec.skin.pressed, spec.skin.hover, 0},
                   .toolTip = QString::fromUtf8(spec.tooltip),
                   .place = tabRect(spec.column),
                   .command = spec.command});
        // Reached by Tab; a click leaves the focus to the page it shows.
        tab->setFocusPolicy(Qt::TabFocus);
        tabs_[index] = tab;
        const int command = spec.command;
        connect(tab, &QAbstractButton::clicked, this, [this, command] { selectTab(command); });
    }
}

void CPhoneProp::createTabKeys() {
    const std::pair<QKeySequence, int> keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1},
        // X11 reports Shift+Tab as Backtab; other systems keep Tab.
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1},
        {QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1},
    };
    for (const auto& [key, step] : keys) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, step = step] { stepTab(step); });
    }
}

void CPhoneProp::stepTab(int step) {
    for (int i = 0; i < 4; ++i) {
        if (tabs_[i] && tabs_[i]->isChecked()) {
            selectTab(kTabOrder[(i + step % 4 + 4) % 4]);
            return;
        }
    }
    selectTab(kPhoneTab);
}

bool CPhoneProp::focusNextPrevChild(bool next) {
    QWidget* shown = nullptr;
    for (QWidget* page : pages_)
        if (page->isVisibleTo(this)) shown = page;
    std::vector<QWidget*> order(tabs_.begin(), tabs_.end());
    const auto pageStart = static_cast<std::ptrdiff_t>(order.size());
    if (shown) {
        // The window's focus chain holds the widgets in the order they were made.
        for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
            if (w != shown && shown->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) != 0)
                order.push_back(w);
        }
    }
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    QWidget* focused = QApplication::focusWidget();
    std::ptrdiff_t at = -1;
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        if (order[i] == focused || (focused && order[i]->isAncestorOf(focused))) at = i;
    }
    std::ptrdiff_t to = 0;
    if (at >= 0) {
        to = (at + (next ? 1 : count - 1)) % count;
    } else {
        // The page itself (or nothing) has the focus: it sits between the tabs and its
        // own controls.
        to = next ? pageStart % count : pageStart - 1;
    }
    order[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget* CPhoneProp::page(int tab) const {
    const int index = indexOfTab(tab);
    return index < 0 ? nullptr : pages_[index];
}

CImageButton* CPhoneProp::tabButton(int tab) const {
    const int index = indexOfTab(tab);
    return index < 0 ? nullptr : tabs_[index];
}

QWidget* CPhoneProp::numberField() const {
    return phonePage_->findChild<QWidget*>(QStringLiteral("1003"));
}

void CPhoneProp::selectTab(int tab) {
    const int index = indexOfTab(tab);
    if (index < 0) return;
    for (int i = 0; i < 4; ++i)
        if (tabs_[i]) tabs_[i]->setChecked(i == index);
    QWidget* shown = pages_[index];
    shown->setFocus();
    shown->show();
    for (int i = 0; i < 4; ++i)
        if (i != index) pages_[i]->hide();
    if (tab == kPhoneTab) {
        if (isVisible()) activateWindow();
        if (QWidget* field = numberField()) field->setFocus();
    }
}

void CPhoneProp::reapplyTab() {
    for (int tab : {kPhoneTab, kOptionsTab, kHistoryTab, kAccountTab}) {
        CImageButton* button = tabButton(tab);
        if (button && button->isChecked()) {
            selectTab(tab);
            return;
        }
    }
}

void CPhoneProp::showPhonePage() {
    if (CImageButton* phoneTab = tabButton(kPhoneTab)) phoneTab->setFocus();
    selectTab(kPhoneTab);
}

void CPhoneProp::setNumberToDial(const QString& number) {
    numberToDial_ = number;
    phonePage_->setNumberToDial(number);
}

void CPhoneProp::showNumberToDial(const QString& number) {
    numberToDial_ = number;
    phonePage_->handOverNumber(number);
}

bool CPhoneProp::ask(int stringId) {
    // The question whether to dial the number leaves the number in sight.
    constexpr int kDialQuestion = 105;
    return AskUser(this, stringId,
                   stringId == kDialQuestion ? phonePage_->numberFieldScreenRect() : QRect());
}

void CPhoneProp::offerNumber() {
    if (inCall()) {
        phonePage_->askAfterCall();
        return;
    }
    if (ask(105)) dialNow();
}

bool CPhoneProp::inCall() const {
    if (inCallQuery_) return inCallQuery_();
    return phonePage_->inCall();
}

void CPhoneProp::offerDialWhenRegistered() {
    phonePage_->setDialPromptPending();
    emit dialOffered(numberToDial_);
}

void CPhoneProp::dialNow() {
    emit dialNowRequested(numberToDial_);
    phonePage_->dialHandedOver();
}

void CPhoneProp::reject() {
    if (inCall() && !AskUser(this, 104)) return;
    QDialog::reject();
}

void CPhoneProp::closeWithoutAsking() {
    // Each open box ends its own loop when the main window's loop regains control; the
    // window's own loop then ends as well.
    for (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal != this;
         modal = QApplication::activeModalWidget()) {
        auto* box = qobject_cast<QDialog*>(modal);
        if (box == nullptr) break;
        box->reject();
        if (QApplication::activeModalWidget() == modal) break;
    }
    QDialog::reject();
}

void CPhoneProp::done(int result) {
    QDialog::done(result);
    // The window is gone for the user: a later registration no longer needs a balance.
    if (!detached_) {
        detached_ = true;
        PhoneDetachUi();
    }
}

void CPhoneProp::paintBackground(QImage& canvas) const {
    const int w = width(), h = height();
    const double ratio = canvas.devicePixelRatio();
    QPainter p(&canvas);
    const QImage &leftCap = skin_.leftCap.at(ratio), &rightCap = skin_.rightCap.at(ratio);
    const QImage &topBar = skin_.topBar.at(ratio), &title = skin_.title.at(ratio);
    const QImage &band = skin_.band.at(ratio), &body = skin_.body.at(ratio);
    const QImage& bottomLeft = skin_.bottomLeft.at(ratio);
    const QImage& bottomRight = skin_.bottomRight.at(ratio);
    const QImage &bottomBar = skin_.bottomBar.at(ratio), &separator = skin_.separator.at(ratio);
    // Places and lengths are logical, whatever the scale the images were rendered for.
    const QSize capSize = res::logicalSize(leftCap), cornerSize = res::logicalSize(bottomLeft);
    const int topHeight = res::logicalSize(topBar).height();
    const int bandHeight = res::logicalSize(band).height();
    const int bodyHeight = res::logicalSize(body).height();
    const int barHeight = res::logicalSize(bottomBar).height();
    const int separatorHeight = res::logicalSize(separator).height();

    p.fillRect(0, 0, w, h, Qt::white);
    DrawTransparent(p, 0, 0, leftCap);
    DrawTransparent(p, w - res::logicalSize(rightCap).width() - 1, 0, rightCap);
    p.drawImage(QRect(capSize.width(), 0, w - 2 * capSize.width(), topHeight), topBar);
    p.drawImage(kTitleImage.topLeft(), title);
    p.drawImage(QRect(0, topHeight, w - 1, bandHeight), band);
    const int bodyTop = topHeight + bandHeight;
    p.drawImage(QRect(0, bodyTop, w - 1, bodyHeight), body);
    // The border lines run down to the bottom bar; MoveTo/LineTo leave the last point out.
    const int borderBottom = bodyTop + bodyHeight;
    p.fillRect(0, topHeight, 1, borderBottom - topHeight, QColor(150, 150, 150));
    p.fillRect(w - 2, topHeight, 1, borderBottom - topHeight, QColor(150, 150, 150));
    const int barTop = h - barHeight;
    DrawTransparent(p, 0, barTop, bottomLeft);
    DrawTransparent(p, w - res::logicalSize(bottomRight).width() - 1, barTop, bottomRight);
    p.drawImage(QRect(cornerSize.width(), barTop, w - 2 * cornerSize.width(), barHeight),
                bottomBar);
    DrawTransparent(p, 9, barTop - separatorHeight - 4, separator);
}

void CPhoneProp::paintEvent(QPaintEvent*) {
    // Drawn off screen first and copied in one piece, so nothing flickers while it builds.
    QImage canvas = deviceCanvas(this);
    paintBackground(canvas);
    paintWithinShape(*this, canvas);
    markStartup("window painted");
    if (!painted_) {
        painted_ = true;
        emit firstPainted();
    }
}

void CPhoneProp::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    // Presses that children pass on (a page's background, a label, a disabled button)
    // are theirs, not the window's: only its own surface starts a drag.
    const QPoint at = event->position().toPoint();
    if (childAt(at) != nullptr) return;
    setFocus();
    if (!rect().contains(at)) return;
    if (drag_.begin(*this, event->globalPosition().toPoint()) == SurfaceDrag::Start::BySystem) {
        // The release goes to the window system, not to us: the drag's end is now.
        reapplyTab();
        return;
    }
    grabMouse();
}

void CPhoneProp::mouseMoveEvent(QMouseEvent* event) {
    if (!drag_.follow(*this, event->globalPosition().toPoint()))
        return QDialog::mouseMoveEvent(event);
}

void CPhoneProp::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QDialog::mouseReleaseEvent(event);
    drag_.end();
    releaseMouse();
    reapplyTab();
}

void CPhoneProp::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) reapplyTab();
}

}  // namespace vocari::ui

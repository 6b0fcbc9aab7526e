#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <array>
#include <functional>

#include "ui/skin/FramelessWindow.h"
#include "ui/skin/SkinImage.h"

namespace vocari::ui {

class CImageButton;
class CPropPhone;

// The program's only top-level window: a borderless skinned window with rounded corners,
// its title bar, the banner, four tab buttons over the page area, and the bottom bar.
// Exactly one page is visible. Start-up runs it modally (exec()); when it closes, the
// program ends. UI thread only, like every widget.
class CPhoneProp : public QDialog {
    Q_OBJECT

  public:
    // Makes the banner shown under the title bar; without one the band stays empty.
    using BannerFactory = std::function<QWidget*(QWidget* parent)>;

    explicit CPhoneProp(const BannerFactory& makeBanner = {}, QWidget* parent = nullptr);
    ~CPhoneProp() override;

    // Makes one page visible and checks its tab (107 phone, 108 account, 109 options,
    // 110 history); any other number does nothing.
    void selectTab(int tab);
    // Selects again the first checked tab in the order phone, options, history, account.
    void reapplyTab();
    void showPhonePage();
    // The next (step 1) or previous (step -1) tab from the checked one, left to right and
    // round: Ctrl+Tab and Ctrl+PageDown, Ctrl+Shift+Tab and Ctrl+PageUp.
    void stepTab(int step);

    QWidget* page(int tab) const;
    CImageButton* tabButton(int tab) const;
    QWidget* banner() const { return banner_; }

    // The phone page's operations that start-up and a later copy use.
    void setNumberToDial(const QString& number);
    // Puts the number into the phone page's number field; during a call it waits for
    // the end of the call.
    void showNumberToDial(const QString& number);
    // Asks whether to dial that number (the question leaves it in sight) and dials it
    // on Yes; during a call the question comes when the call is over.
    void offerNumber();
    // A call is under way on the phone page.
    bool inCall() const;
    // After a re-login: offer the number once the new registration is accepted.
    void offerDialWhenRegistered();
    // Dials the number in the phone page's number field now, or, should a call be under
    // way, offers it again once that call is over.
    void dialNow();

    QString numberToDial() const { return numberToDial_; }

    // Replaces where inCall() looks (tests drive the closing question with it).
    void setInCallQuery(std::function<bool()> query) { inCallQuery_ = std::move(query); }

    // The closing rule: asks first while a call is under way; ends the modal run unless
    // the answer is No.
    void reject() override;
    // Closes as after "Tak" to the closing question: no question is asked, and one that
    // is open (the closing question, an offer to dial) is answered No.
    void closeWithoutAsking();
    void done(int result) override;

  signals:
    // The window has been drawn for the first time.
    void firstPainted();
    // The phone page was told to dial its number now, or to offer it once registered.
    void dialNowRequested(const QString& number);
    void dialOffered(const QString& number);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Tab and Shift+Tab go round the tab buttons and then the shown page's controls, in
    // the order they were made (top to bottom, left to right); the window buttons and the
    // banner are left out.
    bool focusNextPrevChild(bool next) override;

  private:
    void createWindowButtons();
    void createPages();
    void createTabs();
    void createTabKeys();
    void paintBackground(QImage& canvas) const;
    QWidget* numberField() const;
    // A question from the string table over this window.
    bool ask(int stringId);

    // The ten skin bitmaps of the background, decoded with the window for the scale of
    // its screen, and again only when that changes.
    struct Skin {
        explicit Skin(const QWidget* owner);
        SkinImage bottomLeft, bottomRight, bottomBar, band, topBar;  // 292 to 296
        SkinImage leftCap, title, rightCap, body, separator;         // 297, 298, 299, 306, 319
    };
    const Skin skin_;

    std::array<QWidget*, 4> pages_{};      // phone, options, account, history
    std::array<CImageButton*, 4> tabs_{};  // in the same order
    CPropPhone* phonePage_ = nullptr;      // pages_[0], as its own type
    QWidget* banner_ = nullptr;
    std::function<bool()> inCallQuery_;  // UI thread only
    SurfaceDrag drag_;                   // UI thread only
    bool detached_ = false;              // UI thread only: PhoneDetachUi was called
    bool painted_ = false;               // UI thread only: firstPainted was emitted
    QString numberToDial_;               // UI thread only: as last given to the page
};

}  // namespace vocari::ui

#pragma once

#include <QCursor>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "telephony/PhonePageState.h"
#include "telephony/history/CallBookkeeping.h"
#include "ui/phone/PhoneClock.h"
#include "ui/skin/SkinImage.h"

class QLineEdit;
class QKeyEvent;

namespace vocari::telephony {
class HistoryListBox;
}  // namespace vocari::telephony

namespace vocari::ui {

class CImageButton;
class CTransparentStatic;

// The page on which the user places calls: a status line, the number field with its
// label and the call time, a dial pad, the call and hang-up buttons, mute, the service
// test call and the two account buttons; the logo links to the product home page.
// It has no thread of its own: a 100 ms timer polls the telephony commands and turns
// the registration and call states into texts and enabled controls, and the buttons
// and keys send commands back. Each control's objectName is its dialog id ("1003" is
// the number field). Everything here runs on the UI thread.
class CPropPhone : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 283;
    static constexpr int kMaxNumberLength = 25;
    // The number field's type, and how far a long number may shrink it.
    static constexpr int kNumberFontSize = 14;
    static constexpr int kSmallestNumberFontSize = 8;

    explicit CPropPhone(QWidget* parent = nullptr);
    // Finishes the bookkeeping of a call still under way, hangs it up and waits up to
    // a second and a half for the engine to let it go.
    ~CPropPhone() override;

    // The number handed over at start-up, a later copy or the history page; it is put
    // into the number field.
    void setNumberToDial(const QString& number);
    QString number() const { return number_; }
    // A dialled call is under way (the main window asks before closing).
    bool inCall() const { return state_.inCall(); }
    // Ask once, at the next poll that finds the phone registered, whether to dial the
    // number in the field (start-up and a re-login with a number do this).
    void setDialPromptPending() { state_.setDialPromptPending(); }
    // The call button, the hang-up button and Enter: hangs up a call under way, else
    // dials the number field's text. isTest marks the service test call.
    void dialOrHangUp(bool isTest);

    // A number handed over from outside the page (a later copy, the history) goes into
    // the number field as a number to dial. During a call nothing on the page changes:
    // the number waits for the end of the call, which the user alone decides.
    void handOverNumber(const QString& number);
    // The question whether to dial the handed-over number is for after the call under
    // way; without one it is asked by whoever called.
    void askAfterCall();
    // The answer Yes: dials the number field's text, unless a call began meanwhile;
    // then the number waits and is offered again when that call is over.
    void dialHandedOver();
    // The number field on the screen, which a question about its number leaves in sight.
    QRect numberFieldScreenRect() const;
    // One round of the timer: registration and call state to the controls.
    void poll();

    // The history page's list, kept in step when a call is added; null until it exists.
    void setHistoryListBox(telephony::HistoryListBox* box) { historyListBox_ = box; }
    void setClock(PhoneClock clock) { clock_ = std::move(clock); }
    // The yes/no question with a string-table text; true for Yes. The program's own
    // question box over the main window unless set.
    void setAskUser(std::function<bool(int stringId)> ask) { askUser_ = std::move(ask); }
    // The exclamation sound for a refused key.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

  signals:
    // The registration failed: the main window should close (connect it queued).
    void closeMainWindowRequested();
    // Before the start-up number is dialled the main window brings this page to the
    // front (connect it directly: dialling follows at once).
    void showPhonePageRequested();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void createControls();
    void appendKey(const QString& key);
    void setDialPadEnabled(bool on);
    void keyDown(const QKeyEvent& event);
    // Copy, cut, paste and select all in the number field; false for any other key.
    bool clipboardKey(const QKeyEvent& event);
    void deleteInField(bool backward);
    void moveInField(bool right, bool shift);
    bool fieldEditable() const;
    void filterNumberField();
    void fitNumberField();
    void focusNumberField();
    void toggleMute();
    void startTestCall();
    void followCursorScale();

    // The call flow: a poll's result applied to the controls, and the call's bookkeeping.
    void applyEnabled(const telephony::PhonePageView& view);
    void applyCallLayout(const telephony::PhonePageView& view);
    void startHistoryEntry();
    void finishCall();  // the call under way, if one is (not the test call)
    void bookCall();
    void repaintCallIcon();
    // After a call: the number handed over meanwhile, into the field and offered.
    void offerHeldNumber();
    // The texts a person reads off the page, to the UI trace when they change.
    void traceTexts();

    // Controls (children; owned by Qt).
    CTransparentStatic* status_ = nullptr;
    CImageButton* accountButton_ = nullptr;
    CImageButton* topUpButton_ = nullptr;
    CTransparentStatic* numberLabel_ = nullptr;
    CTransparentStatic* callTime_ = nullptr;
    QLineEdit* numberField_ = nullptr;
    CImageButton* muteButton_ = nullptr;
    CImageButton* testButton_ = nullptr;
    std::array<CImageButton*, 12> dialKeys_{};
    CImageButton* callButton_ = nullptr;
    CImageButton* hangUpButton_ = nullptr;
    QTimer pollTimer_;

    // Skin pieces of the background, loaded once for the screen's scale (and again
    // when it changes).
    SkinImage panelMiddle_, panelBottom_, panelTop_;
    SkinImage boxMiddle_, boxLeft_, boxRight_;
    SkinImage iconInCall_, iconIdle_, logo_;
    QCursor pointingHand_, grabbingHand_;
    double cursorScale_ = 1.0;  // the rendered scale of the two hands

    // Page state (UI thread only, like every member).
    telephony::PhonePageState state_;         // registration and call state to the controls
    telephony::CallBookkeeping bookkeeping_;  // the call's history entry and call lengths
    QString number_;                          // the number to dial; exchanged with the field
    bool testCall_ = false;                   // the current call is the service test call
    QString savedNumber_;                     // the field's text during the test call
    bool clearOnNextKey_ = true;              // the next accepted dial key empties the field
    bool logoPressed_ = false;                // the left button went down on the page itself
    int selectionAnchor_ = 0;                 // which way Shift+arrows have grown the selection
    bool muted_ = false;                      // the microphone is silenced
    std::optional<QString> heldNumber_;       // handed over during a call, for after it
    bool askAfterCall_ = false;               // offer the held number once the call is over
    std::array<QString, 3> tracedTexts_;      // status, number label, number field

    telephony::HistoryListBox* historyListBox_ = nullptr;  // UI thread: the history page's
    PhoneClock clock_;                                     // called on the UI thread
    std::function<bool(int)> askUser_;                     // called on the UI thread
    std::function<void()> beep_;                           // called on the UI thread
};

}  // namespace vocari::ui

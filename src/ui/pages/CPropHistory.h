#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

namespace vocari::telephony {
class CallHistory;
}

namespace vocari::ui {

class CImageButton;
class CPropPhone;
class HistoryListBox;

// The page behind the "Historia" tab: the last calls in an owner-drawn list, newest at
// the top, the "Wyczyść" button, and calling a listed number again with a double-click
// or Enter. Making the page loads the call history from its profile; destroying it saves
// it, so the calls outlive the program. Each control's objectName is its dialog id.
// UI thread only.
class CPropHistory : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 245;
    static constexpr int kHeight = 283;

    explicit CPropHistory(QWidget* parent = nullptr);
    // A page over another history than the program's one.
    explicit CPropHistory(telephony::CallHistory& history, QWidget* parent = nullptr);
    ~CPropHistory() override;

    // Where a number is called again: the phone page, how to bring it to the front and
    // how to ask the question. The phone page's new calls appear in this page's list.
    void setPhonePage(CPropPhone* phone, std::function<void()> showPhonePage,
                      std::function<bool(int stringId)> askUser);

    HistoryListBox* listBox() const { return list_; }

    // Puts the current entry's number into the phone page, shows it and dials on Yes;
    // nothing while a call is under way or when the current entry names no row.
    void callAgain();

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    telephony::CallHistory& history_;
    HistoryListBox* list_ = nullptr;
    CImageButton* clearButton_ = nullptr;
    QPointer<CPropPhone> phone_;           // UI thread only
    std::function<void()> showPhonePage_;  // called on the UI thread
    std::function<bool(int)> askUser_;     // called on the UI thread
};

}  // namespace vocari::ui

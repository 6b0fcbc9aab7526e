#pragma once

#include <QFont>
#include <QImage>

#include <QListWidget>
#include "ui/skin/SkinImage.h"

#include "telephony/history/HistoryListBox.h"

namespace vocari::ui {

// The history page's owner-drawn list: one two-line row per call, 39 pixels high, the
// newest at the top. A row has no text of its own; it carries the record it shows, which
// the call history owns. The list keeps the entry that Enter and a double-click act on:
// the row under the last mouse release, and the row the arrow keys move to.
// UI thread only.
class HistoryListBox : public QListWidget, public telephony::HistoryListBox {
    Q_OBJECT

  public:
    static constexpr int kRowHeight = 39;
    static constexpr int kRowWidth = 272;
    // Only rows wholly within this many pixels of the list's top are drawn.
    static constexpr int kDrawnHeight = 234;

    explicit HistoryListBox(QWidget* parent = nullptr);

    // telephony::HistoryListBox
    void resetContent() override;
    void insertAtTop(const telephony::HistoryRecord* record) override;

    // The record a row shows, or nullptr.
    const telephony::HistoryRecord* recordAt(int row) const;

    int currentEntry() const { return currentEntry_; }
    // Sets the entry Enter and a double-click act on and redraws the rows it leaves and
    // reaches.
    void setCurrentEntry(int index);

    // What a row is drawn with.
    struct Look {
        explicit Look(const QWidget* owner);
        SkinImage incoming, outgoing;  // 30 x 30, key colour transparent
        QFont small, medium, large;    // call length and date; time; number
    };
    const Look& look() const { return look_; }

  signals:
    // A double-click on the list.
    void callAgainRequested();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    Look look_;
    int currentEntry_ = -1;  // UI thread only; -1 when there is none
};

}  // namespace vocari::ui

#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace vocari::test {

// Answers the modal message boxes a test runs into: every few milliseconds it looks for
// the active modal box, notes its text and clicks the next answer in line (No once the
// line is empty). UI thread only.
class MessageBoxAnswerer : public QObject {
  public:
    enum class Answer { Yes, No, Ok };

    explicit MessageBoxAnswerer(std::deque<Answer> answers = {});

    // The texts of the boxes answered so far, in order.
    QStringList texts() const { return texts_; }
    // Their captions.
    QStringList captions() const { return captions_; }
    // Called with each box's text as it is answered.
    void setObserver(std::function<void(const QString&)> observer) {
        observer_ = std::move(observer);
    }
    // Waits (serving events) until `count` boxes have been answered.
    bool waitForBoxes(int count, int timeoutMs = 10000) const;

  private:
    void look();

    std::deque<Answer> answers_;
    QStringList texts_;
    QStringList captions_;
    std::function<void(const QString&)> observer_;
    QTimer timer_;
};

}  // namespace vocari::test

/*
 * Polls every 20 ms for the active modal QMessageBox and answers each box once. It records the
 * text and caption, tells the observer, takes the next queued answer and clicks the first button
 * whose role matches, or rejects the box when no button does.
 */
#include "world/MessageBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace vocari::test {

MessageBoxAnswerer::MessageBoxAnswerer(std::deque<Answer> answers) : answers_(std::move(answers)) {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::look);
    timer_.start(20);
}

void MessageBoxAnswerer::look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The "answered" property marks the box, so later ticks that run while the deferred click is
    // still pending do not answer it again.
    if (!box || !box->isVisible() || box->property("answered").toBool()) return;
    box->setProperty("answered", true);
    texts_ << box->text();
    captions_ << box->windowTitle();
    if (observer_) observer_(box->text());
    // An empty queue gives No; Ok looks for the AcceptRole button.
    const Answer answer = answers_.empty() ? Answer::No : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
    const QMessageBox::ButtonRole wanted = answer == Answer::Yes  ? QMessageBox::YesRole
                                           : answer == Answer::No ? QMessageBox::NoRole
                                                                  : QMessageBox::AcceptRole;
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == wanted) {
            // Clicked like a user would, after the box has finished opening.
            QTimer::singleShot(0, button, [button] { button->click(); });
            return;
        }
    }
    // No button had the wanted role, so the box is closed through reject().
    QTimer::singleShot(0, box, [box] { box->reject(); });
}

bool MessageBoxAnswerer::waitForBoxes(int count, int timeoutMs) const {
    return QTest::qWaitFor([&] { return texts_.size() >= count; }, timeoutMs);
}

}  // namespace vocari::test

/*
 * Shows the core's message boxes as modal Qt boxes on the UI thread. On that thread show runs the
 * box at once and returns when it is dismissed. From any other thread it queues a copy of the
 * request to the UI object and returns.
 */
#include "app/QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "ui/main/UiTrace.h"

namespace vocari::app {
namespace {

void showNow(const MessageBoxRequest& request) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    if (request.icon == MessageIcon::Warning) icon = QMessageBox::Warning;
    if (request.icon == MessageIcon::Error) icon = QMessageBox::Critical;
    // The box is parented to the active window, so it is top-level when none is active.
    QMessageBox box(icon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("coreMessageBox"));
    ui::traceUi("message", box.text());
    box.exec();
}

}  // namespace

void QtMessageBoxes::show(const MessageBoxRequest& request) {
    if (QThread::currentThread() == uiObject_->thread()) {
        showNow(request);
        return;
    }
    QMetaObject::invokeMethod(
        uiObject_, [request] { showNow(request); }, Qt::QueuedConnection);
}

}  // namespace vocari::app

#include "ui/main/AskUser.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "ui/Strings.h"
#include "ui/main/UiTrace.h"

namespace vocari::ui {

namespace {

// Where a box of `size` goes so that `keep` stays in sight: centred on the owner (or on
// `keep`) across, just below `keep`, or just above it when the screen ends first.
QPoint placeBeside(const QRect& keep, QSize size, const QWidget* owner) {
    constexpr int kGap = 6;
    const QScreen* screen = QGuiApplication::screenAt(keep.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(keep.topLeft(), size);
    const int centreX = owner ? owner->frameGeometry().center().x() : keep.center().x();
    int x = centreX - size.width() / 2;
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    int y = keep.bottom() + 1 + kGap;
    if (y + size.height() > area.bottom() + 1) y = keep.top() - kGap - size.height();
    return {x, std::max(area.top(), y)};
}

}  // namespace

bool AskUser(QWidget* owner, int stringId, const QRect& keepVisible) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kProgramTitle), loadString(stringId),
                    QMessageBox::NoButton, owner);
    // The buttons stay English whatever the desktop's language, like the program always had.
    box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QAbstractButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setEscapeButton(no);
    box.setObjectName(QStringLiteral("AskUser%1").arg(stringId));
    if (!keepVisible.isNull()) {
        // A box that was moved is not centred over its owner again when it shows.
        box.adjustSize();
        box.move(placeBeside(keepVisible, box.sizeHint().expandedTo(box.size()), owner));
    }
    traceUi("question", QString::number(stringId));
    box.exec();
    return box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
}

}  // namespace vocari::ui

#include "ui/main/AskUser.h"

#include <QMessageBox>
#include <QPushButton>

#include "ui/Strings.h"

namespace vocari::ui {

bool AskUser(QWidget* owner, int stringId) {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kProgramTitle), loadString(stringId),
                    QMessageBox::NoButton, owner);
    // The buttons stay English whatever the desktop's language, like the program always had.
    box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QAbstractButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setEscapeButton(no);
    box.setObjectName(QStringLiteral("AskUser%1").arg(stringId));
    box.exec();
    return box.buttonRole(box.clickedButton()) == QMessageBox::YesRole;
}

}  // namespace vocari::ui

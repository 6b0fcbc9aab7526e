#pragma once

#include <QDialog>
#include <QUrl>

#include "ui/web/ConnectionSecurity.h"

class QLabel;
class QTreeWidget;

namespace vocari::ui {

// The padlock's report on a page: how its server was reached and its certificate chain
// (subject, issuer, validity, fingerprint of each certificate). UI thread only.
class CertificateDialog : public QDialog {
    Q_OBJECT

  public:
    CertificateDialog(const QUrl& page, const SecurityReport& report, const QString& summary,
                      QWidget* parent = nullptr);

  private:
    void showCertificate(int index);

    SecurityReport report_;
    QTreeWidget* chain_ = nullptr;
    QLabel* details_ = nullptr;
};

}  // namespace vocari::ui

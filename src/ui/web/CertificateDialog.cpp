/*
 * Builds the padlock's certificate window: a heading with the page's host, a line on how the
 * connection was made, a tree of the report's certificate chain and a details pane below it. The
 * dialog keeps its own copy of the report, because the tree items hold only indexes into that
 * copy's chain. Selecting an item makes showCertificate fill the pane from the copy. The
 * constructor wires that signal first and then selects the server's certificate, so the pane is
 * already filled when the dialog first shows.
 */
#include "ui/web/CertificateDialog.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "resources/SkinResources.h"

namespace vocari::ui {
namespace {

// Joins the common name, organisation, unit and country of the subject, or of the issuer when
// subject is false. Several values of one field are joined by commas and the fields by a middle
// dot; a certificate with none of these fields gives "-".
QString names(const QSslCertificate& certificate, bool subject) {
    QStringList parts;
    const auto info = [&](QSslCertificate::SubjectInfo field) {
        return subject ? certificate.subjectInfo(field) : certificate.issuerInfo(field);
    };
    for (auto field : {QSslCertificate::CommonName, QSslCertificate::Organization,
                       QSslCertificate::OrganizationalUnitName, QSslCertificate::CountryName}) {
        const QStringList values = info(field);
        if (!values.isEmpty()) parts += values.join(QStringLiteral(", "));
    }
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(" · "));
}

// Upper-case hex of the SHA-256 digest, split into colon-separated pairs: the 32-byte digest gives
// 64 hex digits and so 32 pairs, as in "AB:CD:…".
QString fingerprint(const QSslCertificate& certificate) {
    const QByteArray digest = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QStringList pairs;
    for (qsizetype i = 0; i < digest.size(); i += 2) pairs += QString::fromLatin1(digest.mid(i, 2));
    return pairs.join(QLatin1Char(':'));
}

// Only the value is HTML-escaped; the name goes in as markup, so it must be fixed label text.
QString row(const QString& name, const QString& value) {
    return QStringLiteral("<tr><td style='color:#6c6f3d;padding:2px 10px 2px 0' valign=top>") +
           name + QStringLiteral("</td><td style='padding:2px 0'>") + value.toHtmlEscaped() +
           QStringLiteral("</td></tr>");
}

}  // namespace

CertificateDialog::CertificateDialog(const QUrl& page, const SecurityReport& report,
                                     const QString& summary, QWidget* parent)
    : QDialog(parent), report_(report) {
    setObjectName(QStringLiteral("certificateDialog"));
    setWindowTitle(QStringLiteral("Certyfikat strony"));
    setWindowIcon(res::windowIcon());
    setStyleSheet(QStringLiteral(
        "QDialog { background: #eef2e4; }"
        "QLabel#heading { font-size: 14px; font-weight: bold; color: #344f10; }"
        "QTreeWidget { background: white; border: 1px solid #c8d4b0; }"
        "QLabel#details { background: white; border: 1px solid #c8d4b0; padding: 8px; }"));
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(page.host(), this);
    heading->setObjectName(QStringLiteral("heading"));
    layout->addWidget(heading);
    // The protocol line is added only when the report has a protocol; a default report leaves it
    // empty, so the summary then stands alone.
    QString connection = summary;
    if (!report.protocol.isEmpty())
        connection += QStringLiteral("\n%1, %2, klucz %3-bitowy")
                          .arg(report.protocol, report.cipher)
                          .arg(report.bits);
    auto* connectionLabel = new QLabel(connection, this);
    connectionLabel->setObjectName(QStringLiteral("connection"));
    layout->addWidget(connectionLabel);

    chain_ = new QTreeWidget(this);
    chain_->setObjectName(QStringLiteral("chain"));
    chain_->setHeaderHidden(true);
    chain_->setFixedHeight(84);
    // The authority at the top, the server's own certificate at the bottom.
    QTreeWidgetItem* parentItem = nullptr;
    // Walks the chain backwards so each item becomes the child of the one before. With server,
    // intermediate and root, the tree shows root > intermediate > server, and the items keep
    // indexes 2, 1 and 0. parentItem ends on the server's own certificate.
    for (qsizetype i = report.chain.size() - 1; i >= 0; --i) {
        const QString name = report.chain[i].subjectInfo(QSslCertificate::CommonName).join(", ");
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(chain_);
        // Falls back to the full subject names when the certificate has no common name.
        item->setText(0, name.isEmpty() ? names(report.chain[i], true) : name);
        item->setData(0, Qt::UserRole, static_cast<int>(i));
        parentItem = item;
    }
    chain_->expandAll();
    layout->addWidget(chain_);

    details_ = new QLabel(this);
    details_->setObjectName(QStringLiteral("details"));
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_->setWordWrap(true);
    details_->setMinimumWidth(460);
    layout->addWidget(details_);
    // With an empty chain no item exists and parentItem stays null, so nothing is ever selected
    // and this text stays in the pane.
    if (report.chain.isEmpty()) {
        chain_->hide();
        details_->setText(QStringLiteral("Nie udało się odczytać certyfikatu tej strony."));
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Zamknij"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected before the selection below so that the selection fills the pane.
    connect(chain_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (item) showCertificate(item->data(0, Qt::UserRole).toInt());
    });
    if (parentItem) chain_->setCurrentItem(parentItem);
}

// The index comes from item data and is checked against the copied chain before use; dates are
// shown in local time.
void CertificateDialog::showCertificate(int index) {
    if (index < 0 || index >= report_.chain.size()) return;
    const QSslCertificate& c = report_.chain[index];
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm");
    details_->setText(
        QStringLiteral("<table>") + row(QStringLiteral("Podmiot"), names(c, true)) +
        row(QStringLiteral("Wystawca"), names(c, false)) +
        row(QStringLiteral("Ważny od"), c.effectiveDate().toLocalTime().toString(format)) +
        row(QStringLiteral("Ważny do"), c.expiryDate().toLocalTime().toString(format)) +
        row(QStringLiteral("Numer seryjny"), QString::fromLatin1(c.serialNumber())) +
        row(QStringLiteral("Odcisk SHA-256"), fingerprint(c)) + QStringLiteral("</table>"));
}

}  // namespace vocari::ui

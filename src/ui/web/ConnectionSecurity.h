#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

namespace vocari::ui {

// The certificates of the one extra authority the program trusts (VOCARI_CA_FILE),
// read once; empty when none is set or the file holds none. UI thread.
QList<QSslCertificate> extraAuthorities();

// True when `chain` (the server's certificate first) leads to the extra authority, and
// its first certificate is valid now for a TLS server named `host`. The web engine asks
// this only for a chain that the system's authorities do not vouch for.
bool verifiesWithExtraAuthority(const QList<QSslCertificate>& chain, const QString& host);

// What the padlock of a page tells: the security state (0 not secure, 1 mixed,
// 2 secure with an unknown key length, 3 40-bit, 4 56-bit, 6 128-bit or more) and, for
// a secure page, how its server was reached.
struct SecurityReport {
    int state = 0;
    QList<QSslCertificate> chain;  // the server's certificate first
    QString protocol;              // "TLS 1.3"
    QString cipher;                // "TLS_AES_256_GCM_SHA384"
    int bits = 0;                  // the cipher's key length
};

// The state for a verified connection whose cipher uses `bits`-bit keys.
int securityStateForKeyBits(int bits);

// Looks at the TLS server behind an https address: a connection of its own, verified
// against the system's authorities and the extra one with the address's host name, that
// reads the chain and the cipher and closes again. The web engine shows neither, and the
// padlock must never claim more than was verified. UI thread.
class SecurityProbe : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    // Starts a check; `finished` follows once, within 10 seconds. A second check drops
    // the first.
    void check(const QUrl& address);
    // The check under way, if any, no longer counts: its page is being left.
    void cancel() { ++generation_; }

  signals:
    // state 0 when the connection could not be made or verified.
    void finished(const QUrl& address, const vocari::ui::SecurityReport& report);

  private:
    int generation_ = 0;  // UI thread only: the check whose answer counts
};

}  // namespace vocari::ui

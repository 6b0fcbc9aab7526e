/*
 * Decides how much a page's padlock may claim. extraAuthorities loads the extra authority file
 * once. verifiesWithExtraAuthority uses OpenSSL to check a chain against that authority alone.
 * SecurityProbe::check opens its own TLS connection that trusts the system authorities plus the
 * extra one, and reads the chain, protocol and cipher. securityStateForKeyBits turns the cipher's
 * key length into a state; each check answers once, and a generation counter drops answers of
 * checks that were replaced or cancelled.
 */
#include "ui/web/ConnectionSecurity.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <QHostAddress>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <memory>

#include "settings/BuildSettings.h"

namespace vocari::ui {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Parses the DER form into a new OpenSSL certificate; a certificate that does not parse gives
// null, and callers skip it.
X509Ptr toX509(const QSslCertificate& certificate) {
    const QByteArray der = certificate.toDer();
    const auto* data = reinterpret_cast<const unsigned char*>(der.constData());
    return X509Ptr(d2i_X509(nullptr, &data, der.size()));
}

QString protocolName(QSsl::SslProtocol protocol) {
    switch (protocol) {
        case QSsl::TlsV1_2:
            return QStringLiteral("TLS 1.2");
        case QSsl::TlsV1_3:
            return QStringLiteral("TLS 1.3");
        default:
            return QStringLiteral("TLS");
    }
}

}  // namespace

QList<QSslCertificate> extraAuthorities() {
    // A function-local static: the file is read on the first call and the result is kept for the
    // rest of the run, so later changes to the file are not seen.
    static const QList<QSslCertificate> authorities = [] {
        const std::string file = settings::extraCaFile();
        if (file.empty()) return QList<QSslCertificate>();
        return QSslCertificate::fromPath(QString::fromStdString(file), QSsl::Pem);
    }();
    return authorities;
}

// The store holds only the extra authorities and no system ones, so a chain passes here only
// through them.
bool verifiesWithExtraAuthority(const QList<QSslCertificate>& chain, const QString& host) {
    const QList<QSslCertificate> authorities = extraAuthorities();
    if (chain.isEmpty() || authorities.isEmpty() || host.isEmpty()) return false;

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  &X509_STORE_free);
    for (const QSslCertificate& authority : authorities) {
        X509Ptr x509 = toX509(authority);
        if (x509) X509_STORE_add_cert(store.get(), x509.get());
    }
    // Every certificate after the first is offered as an untrusted intermediate. release hands
    // each one to the stack, which frees them together with itself.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> intermediates(
        sk_X509_new_null(), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
    for (qsizetype i = 1; i < chain.size(); ++i) {
        if (X509Ptr x509 = toX509(chain[i])) sk_X509_push(intermediates.get(), x509.release());
    }
    X509Ptr leaf = toX509(chain.front());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    // Any allocation or parse failure ends in false; no partial check is run.
    if (!store || !intermediates || !leaf || !context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    const QByteArray name = host.toUtf8();
    const bool named = QHostAddress(host).isNull()
                           ? X509_VERIFY_PARAM_set1_host(parameters, name.constData(), 0) == 1
                           : X509_VERIFY_PARAM_set1_ip_asc(parameters, name.constData()) == 1;
    return named && X509_verify_cert(context.get()) == 1;
}

// The thresholds fall through: 256 or 128 gives 6, 100 or 56 gives 4, 40 gives 3, and 0 (an
// unknown key length) gives 2.
int securityStateForKeyBits(int bits) {
    if (bits >= 128) return 6;
    if (bits >= 56) return 4;
    if (bits >= 40) return 3;
    return 2;
}

void SecurityProbe::check(const QUrl& address) {
    // Each check takes a new generation; finished is emitted only if no later check or cancel has
    // moved generation_ by the time the answer comes.
    const int generation = ++generation_;
    auto* socket = new QSslSocket(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraAuthorities());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(configuration);
    socket->setPeerVerifyName(address.host());

    // Shared by the three paths below (handshake done, error, timeout). Whichever comes first
    // reports, and the others return at once.
    auto answered = std::make_shared<bool>(false);
    auto finish = [this, socket, address, generation, answered](const SecurityReport& report) {
        if (*answered) return;
        *answered = true;
        // The socket is closed and freed on every path; the timer below is its child, so the timer
        // goes with it.
        socket->abort();
        socket->deleteLater();
        if (generation == generation_) emit finished(address, report);
    };
    connect(socket, &QSslSocket::encrypted, this, [socket, finish] {
        SecurityReport report;
        const QSslCipher cipher = socket->sessionCipher();
        report.chain = socket->peerCertificateChain();
        // Servers seldom send their root: the authority that vouched for the last
        // certificate completes the chain shown.
        if (!report.chain.isEmpty() && !report.chain.back().isSelfSigned()) {
            const QString issuer = report.chain.back().issuerDisplayName();
            for (const QSslCertificate& authority : socket->sslConfiguration().caCertificates())
                if (authority.subjectDisplayName() == issuer && authority.isSelfSigned()) {
                    report.chain.push_back(authority);
                    break;
                }
        }
        report.protocol = protocolName(socket->sessionProtocol());
        report.cipher = cipher.name();
        report.bits = cipher.usedBits();
        report.state = securityStateForKeyBits(report.bits);
        finish(report);
    });
    // Any socket error, a failed verification among them, reports the default: state 0 and no
    // chain.
    connect(socket, &QAbstractSocket::errorOccurred, this, [finish] { finish({}); });
    // Caps the wait at 10 seconds; if the handshake answered first, finish ignores this call.
    QTimer::singleShot(10000, socket, [finish] { finish({}); });
    // Port 443 is used when the address names no port.
    socket->connectToHostEncrypted(address.host(), static_cast<quint16>(address.port(443)));
}

}  // namespace vocari::ui

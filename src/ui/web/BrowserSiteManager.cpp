#include "ui/web/BrowserSiteManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <vector>

#include "ui/web/ConnectionSecurity.h"
#include "ui/web/ResSchemeHandler.h"
#include "ui/web/ScriptBridge.h"

namespace vocari::ui {
namespace {

ScriptBridge* g_bridge = nullptr;       // UI thread only; not owned
ResSchemeHandler* g_handler = nullptr;  // UI thread only; owned by the profile
const QByteArray kScheme = QByteArrayLiteral("res");

}  // namespace

void BrowserSiteManager::registerSchemes() {
    static const bool registered = [] {
        QWebEngineUrlScheme scheme(kScheme);
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
        // Local pages of the program itself: they may load their own pictures, and pages
        // from the network cannot reach them.
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                        QWebEngineUrlScheme::LocalAccessAllowed);
        QWebEngineUrlScheme::registerScheme(scheme);
        return true;
    }();
    (void)registered;
}

// The profile starts the web engine, which takes a while: it is touched only when the
// first browser is hosted.
static void installSchemeHandler() {
    if (g_handler) return;
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    g_handler = new ResSchemeHandler(profile);
    profile->installUrlSchemeHandler(kScheme, g_handler);
}

void BrowserSiteManager::install(ScriptBridge* bridge) { g_bridge = bridge; }

void BrowserSiteManager::uninstall() { g_bridge = nullptr; }

QString BrowserSiteManager::externalObjectScript(const ScriptBridge* bridge) {
    QJsonObject members;
    if (bridge) {
        const QStringList names = bridge->memberNames();
        std::vector<int> ids;
        bridge->idsOfNames(names, ids);
        for (int i = 0; i < names.size(); ++i) {
            const QVariant value = bridge->readProperty(ids[i]);
            if (value.isValid()) members.insert(names[i], QJsonValue::fromVariant(value));
        }
    }
    const QString json = QString::fromUtf8(QJsonDocument(members).toJson(QJsonDocument::Compact));
    // A frozen object: reading any other member gives undefined, not an error. A member
    // reads as its value and may also be called as a method, which does nothing, as the
    // bridge answers every call but the property read.
    return QStringLiteral(
               "(function(){var m=%1,e={};"
               "Object.keys(m).forEach(function(k){var v=m[k];"
               "e[k]=new Proxy(function(){},{apply:function(){return undefined;},"
               "get:function(t,p){if(p===Symbol.toPrimitive)return function(){return v;};"
               "var w=Object(v)[p];return typeof w==='function'?w.bind(v):w;}});});"
               "Object.freeze(e);"
               "try{Object.defineProperty(window,'external',{value:e,configurable:true});}"
               "catch(x){window.external=e;}})();")
        .arg(json);
}

void BrowserSiteManager::host(QWebEngineView* view) {
    installSchemeHandler();
    view->setContextMenuPolicy(Qt::NoContextMenu);
    view->setAcceptDrops(false);
    QWebEngineScript script;
    script.setName(QStringLiteral("vocari-external"));
    script.setSourceCode(externalObjectScript(g_bridge));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(true);
    view->page()->scripts().insert(script);
    QObject::connect(
        view->page(), &QWebEnginePage::certificateError, view,
        [](QWebEngineCertificateError error) {
            // Any other fault of the certificate (name, dates, revocation) is
            // refused whoever issued it.
            if (error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                verifiesWithExtraAuthority(error.certificateChain(), error.url().host()))
                error.acceptCertificate();
            else
                error.rejectCertificate();
        });
}

bool BrowserSiteManager::isBuiltInPage(const QUrl& url) {
    return url.scheme() == QString::fromLatin1(kScheme);
}

bool BrowserSiteManager::isInPlaceAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("about") || url.scheme() == QLatin1String("data");
}

bool BrowserSiteManager::isWebAddress(const QUrl& url) {
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QUrl BrowserSiteManager::builtInPageUrl(const QString& name) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setPath(QCoreApplication::applicationFilePath().left(500) + QLatin1Char('/') + name);
    return url;
}

}  // namespace vocari::ui

#include "ui/web/BrowserSiteManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlScheme>
#include <QWebEngineView>
#include <vector>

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
    // A frozen plain object: reading any other member gives undefined, not an error.
    return QStringLiteral(
               "(function(){var e=Object.freeze(%1);"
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
}

QUrl BrowserSiteManager::builtInPageUrl(const QString& name) {
    QUrl url;
    url.setScheme(QString::fromLatin1(kScheme));
    url.setPath(QCoreApplication::applicationFilePath().left(500) + QLatin1Char('/') + name);
    return url;
}

}  // namespace vocari::ui

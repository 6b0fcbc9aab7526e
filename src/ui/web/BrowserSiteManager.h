#pragma once

#include <QString>
#include <QUrl>

class QWebEngineView;

namespace vocari::ui {

class ScriptBridge;

// How every embedded browser of the program is hosted: no context menu, no border, no
// browser chrome, the built-in pages under "res:" addresses and the script bridge as the
// pages' window.external. A server certificate that the system's authorities do not
// vouch for is accepted only when it verifies against the one extra authority
// (VOCARI_CA_FILE) for the host it was met at. UI thread only, except registerSchemes().
class BrowserSiteManager {
  public:
    // Before the QApplication exists (the web engine reads its schemes at start).
    static void registerSchemes();
    // Once the QApplication exists: remembers the bridge (not owned) that hosted pages
    // get. The built-in pages are served from the first hosted browser on.
    static void install(ScriptBridge* bridge);
    // The bridge goes away; later pages get an empty external object.
    static void uninstall();

    // Gives the view the program's host site. Call before its first navigation.
    static void host(QWebEngineView* view);

    // The address of a built-in page: "res:" + the program's own path + "/" + name.
    static QUrl builtInPageUrl(const QString& name);
    static bool isBuiltInPage(const QUrl& url);
    // http or https: the only addresses a hosted page may send out of the program.
    static bool isWebAddress(const QUrl& url);
    // about: and data: addresses, which the engine shows itself.
    static bool isInPlaceAddress(const QUrl& url);
    // The script that defines window.external from the bridge's members.
    static QString externalObjectScript(const ScriptBridge* bridge);
};

}  // namespace vocari::ui

#include "ui/web/WebEngineStartup.h"

#include <QByteArray>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "ui/web/BrowserSiteManager.h"

namespace vocari::ui {
namespace {

void setUnlessSet(const char* name, const QByteArray& value) {
    if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

}  // namespace

void prepareWebEngine() {
    BrowserSiteManager::registerSchemes();

    // The pages are a 230 x 33 banner and a few plain account pages: nothing a graphics
    // processor would speed up. Drawing them in software keeps OpenGL out of the
    // process: no driver loaded before the first paint (with a software driver that
    // alone is some 50 MB), and a web view added to the window on screen does not make
    // the window's system window anew, which would lose the user's clicks of that moment.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") &&
        !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    }
    setUnlessSet("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
}

}  // namespace vocari::ui

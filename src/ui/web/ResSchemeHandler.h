#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace vocari::ui {

// Serves the built-in pages and their pictures under "res:" addresses: the last path
// segment names the page ("res:/path/of/vocari/sbanner.htm" gives "sbanner.htm"), as the
// program's own resources were always addressed. UI thread.
class ResSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

  public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace vocari::ui

#pragma once

class QWidget;

namespace vocari::ui {

// The main window's banner for a user, already on its way to the banner server's page
// (with the built-in page in its place when that fails). Kept free of web-engine headers
// so the windows that use it compile fast. UI thread only.
QWidget* makeBanner(QWidget* parent, int userNumber);

}  // namespace vocari::ui

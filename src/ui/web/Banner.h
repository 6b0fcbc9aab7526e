#pragma once

#include <functional>

class QWidget;

namespace vocari::ui {

// The main window's banner for a user: the banner server's page, or the built-in page in
// its place when that fails. The first page loads after the window's first paint, once
// `ready` (asked every 100 ms; null means always) has answered true twice in a row, or
// after six seconds.
// Kept free of web-engine headers so the windows that use it compile fast. UI thread only.
QWidget* makeBanner(QWidget* parent, int userNumber, std::function<bool()> ready = {});

}  // namespace vocari::ui

#pragma once

namespace vocari::ui {

// Settles how the web engine will run, before the QApplication exists: the "res:" scheme
// of the built-in pages, software drawing of the pages, and Chromium's process settings
// for a few small pages. What the user set in the environment is left as it is.
// Main thread, once, before any other thread starts: it sets environment variables.
void prepareWebEngine();

}  // namespace vocari::ui

#pragma once

class QString;

namespace vocari::ui {

// With VOCARI_UI_TRACE set, writes "vocari-ui: <what>: <text>" to standard output, where
// the phone client's trace lines go: what a person would read off the window (the
// status line, the number and its label, each question as it opens), for a script or
// an end-to-end run that drives the program from outside. UI thread only.
bool uiTraceEnabled();
void traceUi(const char* what, const QString& text);

}  // namespace vocari::ui

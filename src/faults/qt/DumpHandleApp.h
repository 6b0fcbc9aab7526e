#pragma once

#include <QApplication>
#include <memory>
#include <utility>

#include "faults/FaultTranslator.h"

namespace vocari {

// The application object with the event hook: an exception that escapes an event
// handler on the UI thread (a processor fault thrown as CSeException included) is
// caught here and reported, and the event loop goes on. No message box is shown.
//
// Faults while a window is being created or painted are not reported: the paint is
// given up, and creating a window through createWindow() yields no window.
class DumpHandleApp : public QApplication {
  public:
    DumpHandleApp(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Constructs a window; a fault or exception during its construction gives null and
    // no report, as a window whose creation failed.
    template <typename Window, typename... Args>
    static std::unique_ptr<Window> createWindow(Args&&... args) {
        try {
            FaultTranslator::Scope translate;
            return std::make_unique<Window>(std::forward<Args>(args)...);
        } catch (...) {
            return nullptr;
        }
    }
};

}  // namespace vocari

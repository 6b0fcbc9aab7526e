#include "faults/qt/DumpHandleApp.h"

#include <new>

#include "faults/ErrorReporter.h"
#include "faults/FaultTranslator.h"

namespace vocari {
namespace {

// Events whose handler fault is not reported: a window being created or painted.
bool isCreationOrPaint(const QEvent* event) {
    switch (event->type()) {
        case QEvent::Paint:
        case QEvent::Polish:
        case QEvent::PolishRequest:
        case QEvent::PlatformSurface:
        case QEvent::WinIdChange:
            return true;
        default:
            return false;
    }
}

// A command from the user counts as handled after a fault, so it does not travel on
// to the parent widgets.
bool isCommand(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
            return true;
        default:
            return false;
    }
}

}  // namespace

DumpHandleApp::DumpHandleApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool DumpHandleApp::notify(QObject* receiver, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool quiet = isCreationOrPaint(event);
    try {
        FaultTranslator::Scope translate;
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc& e) {
        if (!quiet) reportCException(VOCARI_POSITION("DumpHandleApp", 65), e);
    } catch (const CSeException& e) {
        if (!quiet) reportSeException(VOCARI_POSITION("DumpHandleApp", 69), e);
    } catch (const CUserException&) {
        // A deliberate abort of the operation.
    } catch (const CException& e) {
        if (!quiet) reportCException(VOCARI_POSITION("DumpHandleApp", 77), e);
    } catch (const std::exception& e) {
        if (!quiet) reportCException(VOCARI_POSITION("DumpHandleApp", 77), e);
    } catch (...) {
        if (!quiet) {
            reportException(VOCARI_POSITION("DumpHandleApp", 77), "<msg>Unknown exception.</msg>");
        }
    }
    return type == QEvent::Paint || isCommand(event);
}

}  // namespace vocari

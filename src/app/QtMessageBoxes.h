#pragma once

#include "telephony/MessageBoxSink.h"

class QObject;

namespace vocari::app {

// Shows the core's message boxes on the UI thread. A box asked for on another thread is
// posted there and the caller goes on at once: the UI thread may itself be waiting for
// that caller (a page command waits for the phone worker), so waiting here could hang
// both. Boxes still queued when the main window closes are shown before the program ends.
class QtMessageBoxes : public MessageBoxSink {
  public:
    // `uiObject` lives on the UI thread and outlives the sink's use.
    explicit QtMessageBoxes(QObject* uiObject) : uiObject_(uiObject) {}
    void show(const MessageBoxRequest& request) override;

  private:
    QObject* uiObject_;  // not owned; read on any thread, never changed
};

}  // namespace vocari::app

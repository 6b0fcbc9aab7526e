#include "app/SleepWatcher.h"

#include <QDBusConnection>

namespace vocari::app {

SleepWatcher::SleepWatcher(std::function<void()> resumed, QDBusConnection bus, QObject* parent)
    : QObject(parent), resumed_(std::move(resumed)) {
    if (!bus.isConnected()) return;
    watching_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                            SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool sleeping) {
    // Going to sleep needs nothing: the network goes with the machine.
    if (!sleeping && resumed_) resumed_();
}

}  // namespace vocari::app

#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace vocari::app {

// Notices the system resuming from sleep through logind's PrepareForSleep(false) on the
// system bus. Without a system bus (a container, a minimal session) it watches nothing
// and says nothing. UI thread: the signal arrives through its event loop.
class SleepWatcher : public QObject {
    Q_OBJECT

  public:
    // `bus` is the system bus but in tests.
    explicit SleepWatcher(std::function<void()> resumed,
                          QDBusConnection bus = QDBusConnection::systemBus(),
                          QObject* parent = nullptr);
    // Whether the system bus was there to listen on.
    bool watching() const { return watching_; }

  private slots:
    void prepareForSleep(bool sleeping);

  private:
    std::function<void()> resumed_;
    bool watching_ = false;
};

}  // namespace vocari::app

/*
 * These tests check that SleepWatcher calls its callback only for a PrepareForSleep(false) signal
 * from the connection that owns logind's bus name. A private dbus-daemon plays the part of the
 * system bus. Signals from another sender, and the going-to-sleep signal, are not counted. Without
 * a reachable bus the watcher reports that it is not watching and never calls back.
 */
#include "app/SleepWatcher.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include "support/Eventually.h"

namespace vocari::app {
namespace {

using test::eventually;
using test::Loop;

// An argument of true announces sleep and false announces resume; only resume should reach the
// callback.
QDBusMessage prepareForSleep(bool sleeping) {
    QDBusMessage m = QDBusMessage::createSignal(
        "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    m << sleeping;
    return m;
}

// A private bus standing in for the system bus.
class PrivateBus {
  public:
    PrivateBus() {
        // With --print-address the daemon writes its bus address as the first line of its output.
        daemon_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        // If nothing arrives within 10 seconds, the address stays empty and the test stops at its
        // assert.
        if (daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        // Named connections are closed before the daemon is killed, so none is left tied to a bus
        // that no longer exists.
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

  private:
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

TEST(SleepWatcherTest, ResumeFromLogindIsNewsAndGoingToSleepOrAnotherSenderIsNot) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    int resumed = 0;
    SleepWatcher watcher([&] { ++resumed; }, bus.connect("watcher"));
    ASSERT_TRUE(watcher.watching());

    // Anyone may send a signal that looks like logind's; only logind's own counts. The
    // call after it returns once the bus has passed the signal on, so it reaches the
    // watcher before logind's.
    QDBusConnection impostor = bus.connect("impostor");
    ASSERT_TRUE(impostor.send(prepareForSleep(false)));
    ASSERT_TRUE(impostor.interface()->isServiceRegistered("org.freedesktop.DBus").isValid());

    QDBusConnection logind = bus.connect("logind");
    // Owning the well-known name makes this connection's signals come from logind's sender.
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(logind.send(prepareForSleep(true)));
    ASSERT_TRUE(logind.send(prepareForSleep(false)));
    EXPECT_TRUE(eventually(Loop::Qt, [&] { return resumed > 0; }));
    // Exactly one resume is counted, which shows that the impostor's signal and the sleep signal
    // were ignored.
    EXPECT_EQ(resumed, 1);
}

TEST(SleepWatcherTest, WithoutASystemBusItWatchesNothingQuietly) {
    QDBusConnection none =
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/vocari-no-bus"), "none");
    int resumed = 0;
    {
        SleepWatcher watcher([&] { ++resumed; }, none);
        EXPECT_FALSE(watcher.watching());
    }
    // The named connection is dropped only after the watcher that used it is gone.
    QDBusConnection::disconnectFromBus("none");
    EXPECT_EQ(resumed, 0);
}

}  // namespace
}  // namespace vocari::app

#pragma once
// Waiting for a condition while the application's event loop runs as it does in the
// program. QTest::qWaitFor sleeps 10 ms between rounds of events, and the web engine,
// which runs its browser-side tasks through this loop, then needs seconds for a page
// that the program loads in a fraction of one.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace vocari::test {

inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs) {
    if (condition()) return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QTimer poll;
    // The condition may itself wait (a script's answer), so it is not asked again
    // from inside its own wait.
    poll.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || elapsed.hasExpired(timeoutMs))
            loop.quit();
        else
            poll.start(5);
    });
    poll.start(5);
    loop.exec();
    return met;
}

}  // namespace vocari::test

#pragma once
// The one way a test waits: until a condition holds, or a limit passes. The limit only
// bounds a failure; a passing test goes on the moment the condition holds, so a busy
// machine makes it slower, never wrong.
//
// eventually(condition) polls on the calling thread while the program's own threads do
// the work. eventually(Loop::Qt, condition) runs the application's event loop meanwhile,
// as the program does, for work the UI thread's timers, sockets and the web engine do.
// The first polls come quickly, later ones further apart (up to `kSlowestPoll`), so a
// costly condition (a process started to look at the screen) does not load the machine.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#ifdef QT_CORE_LIB
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#endif

namespace vocari::test {

enum class Loop { Qt };

inline constexpr std::chrono::milliseconds kSlowestPoll{100};
// Long enough for the slowest wait on a loaded machine; only a failing test waits it out.
inline constexpr std::chrono::milliseconds kLimit{20000};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::chrono::milliseconds pause{2};; pause = std::min(pause * 2, kSlowestPoll)) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

#ifdef QT_CORE_LIB
// QTest::qWaitFor sleeps 10 ms between rounds of events, and the web engine, which runs
// its browser-side tasks through this loop, then needs seconds for a page that the
// program loads in a fraction of one: here the loop runs freely between polls.
inline bool eventually(Loop, const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = kLimit) {
    if (condition()) return true;
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    bool met = false;
    QTimer poll;
    int pause = 2;
    // The condition may itself wait (a script's answer), so it is not asked again from
    // inside its own wait.
    poll.setSingleShot(true);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || elapsed.hasExpired(limit.count())) {
            loop.quit();
            return;
        }
        pause = std::min(pause * 2, static_cast<int>(kSlowestPoll.count()));
        poll.start(pause);
    });
    poll.start(pause);
    loop.exec();
    return met;
}
#endif

}  // namespace vocari::test

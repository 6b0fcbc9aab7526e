#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace vocari {

// Runs one task on a thread of its own when asked, for work that must not hold up the
// thread that noticed the need: never two runs at once, and after a failed run none
// before a back-off has passed. The back-off doubles with each failure in a row, up to
// a cap, and is forgotten after a success.
//
// Any thread; the destructor waits for a run under way.
class BackgroundRetry {
  public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::chrono::milliseconds firstBackOff{2000};
        std::chrono::milliseconds longestBackOff{60000};
        std::function<Clock::time_point()> now;  // the steady clock when empty
    };

    // `task` runs on the retry's own thread; true when it succeeded.
    explicit BackgroundRetry(std::function<bool()> task, Options options);
    explicit BackgroundRetry(std::function<bool()> task)
        : BackgroundRetry(std::move(task), Options{}) {}
    ~BackgroundRetry();
    BackgroundRetry(const BackgroundRetry&) = delete;
    BackgroundRetry& operator=(const BackgroundRetry&) = delete;

    // Starts a run unless one is under way or the back-off has not passed; true when a
    // run is under way now.
    bool request();
    // As request(), then waits up to `limit` for the end of the run under way. True
    // when that run ended within the limit and succeeded.
    bool requestAndWait(std::chrono::milliseconds limit);
    // How many runs have started.
    uint64_t runs() const;

  private:
    bool startLocked();  // caller holds mutex_
    void run();          // the retry's thread

    const std::function<bool()> task_;
    const Options options_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable finishedChanged_;
    std::thread thread_;  // the last run's; joined before the next starts
    bool running_ = false;
    uint64_t started_ = 0;
    uint64_t finished_ = 0;
    bool lastSucceeded_ = false;
    std::chrono::milliseconds backOff_{0};  // zero after a success
    Clock::time_point notBefore_{};
};

}  // namespace vocari

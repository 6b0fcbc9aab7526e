#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vocari::test {

// Holds whichever thread passes it until the test opens it, so a test can look at
// the program while that thread is stuck in a known place. Any thread.
class Gate {
  public:
    // Blocks until open() (returns at once when the gate is already open).
    void pass() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    bool waitForArrival(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;                 // guards the fields below
    std::condition_variable changed_;  // a thread arrived or the gate opened
    int waiting_ = 0;
    bool open_ = false;
};

}  // namespace vocari::test

#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vocari {

// An event that stays set until reset, releasing every waiter. Any thread.
class ManualResetEvent {
  public:
    explicit ManualResetEvent(bool initiallySet = false) : set_(initiallySet) {}

    void set();
    void reset();
    bool isSet() const;
    void wait() const;
    // True when the event was set within `timeout`.
    bool waitFor(std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;                 // guards set_
    mutable std::condition_variable changed_;  // notified on set
    bool set_;
};

}  // namespace vocari

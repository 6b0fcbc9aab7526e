/*
 * Keeps one flag under mutex_ with a condition variable. set notifies every waiter after releasing
 * the lock, and reset notifies no one. Both waits test the flag as a predicate, so a set that
 * happened before the wait began is seen.
 */
#include "telephony/ManualResetEvent.h"

namespace vocari {

void ManualResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void ManualResetEvent::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool ManualResetEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void ManualResetEvent::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return set_; });
}

bool ManualResetEvent::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // On timeout, wait_for returns the predicate's value, so a set that lands right at the limit
    // still counts.
    return changed_.wait_for(lock, timeout, [&] { return set_; });
}

}  // namespace vocari

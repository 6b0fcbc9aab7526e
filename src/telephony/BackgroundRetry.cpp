/*
 * Runs the task on a fresh thread for each run, with all state under mutex_. startLocked decides
 * whether a run may begin, and run records its outcome, sets the next back-off and wakes waiters
 * through finishedChanged_. The last run's thread stays in thread_ until the next start or the
 * destructor joins it.
 */
#include "telephony/BackgroundRetry.h"

#include <algorithm>
#include <system_error>

namespace vocari {

BackgroundRetry::BackgroundRetry(std::function<bool()> task, Options options)
    : task_(std::move(task)), options_(std::move(options)) {}

BackgroundRetry::~BackgroundRetry() {
    std::thread last;
    {
        std::lock_guard lock(mutex_);
        // The thread is moved out under the lock and joined outside it, so a run that is finishing
        // can still take mutex_.
        last = std::move(thread_);
    }
    if (last.joinable()) last.join();
}

bool BackgroundRetry::startLocked() {
    if (running_) return true;
    const Clock::time_point now = options_.now ? options_.now() : Clock::now();
    // After a success notBefore_ is the clock's epoch, so this check always passes.
    if (now < notBefore_) return false;
    // The last run has said it is done; its thread only has to return.
    if (thread_.joinable()) thread_.join();
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;  // no thread to be had now; a later request tries again
    }
    running_ = true;
    ++started_;
    return true;
}

bool BackgroundRetry::request() {
    std::lock_guard lock(mutex_);
    return startLocked();
}

bool BackgroundRetry::requestAndWait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!startLocked()) return false;
    // Only one run is ever under way, so it finishes as finished_ + 1; for example, with finished_
    // at 3 the wait is for 4.
    const uint64_t awaited = finished_ + 1;
    if (!finishedChanged_.wait_for(lock, limit, [&] { return finished_ >= awaited; })) return false;
    return lastSucceeded_;
}

uint64_t BackgroundRetry::runs() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void BackgroundRetry::run() {
    const bool succeeded = task_();
    {
        std::lock_guard lock(mutex_);
        if (succeeded) {
            backOff_ = std::chrono::milliseconds(0);
            notBefore_ = {};
        } else {
            // With the default options, failures in a row wait 2, 4, 8, 16 and 32 seconds, then 60
            // seconds from then on.
            backOff_ = backOff_.count() == 0 ? options_.firstBackOff
                                             : std::min(backOff_ * 2, options_.longestBackOff);
            notBefore_ = (options_.now ? options_.now() : Clock::now()) + backOff_;
        }
        lastSucceeded_ = succeeded;
        ++finished_;
        running_ = false;
    }
    // The notification is sent after the lock is released, so the woken waiters can take mutex_ at
    // once.
    finishedChanged_.notify_all();
}

}  // namespace vocari

/*
 * Passes events between threads through a bounded deque guarded by one mutex, with a condition
 * variable waking readers. push wakes one waiting pop; interrupt wakes every waiter, and the
 * untimed pop returns empty until resume is called.
 */
#include "api/EventQueue.h"

namespace vocari::engine {

void EventQueue::push(const iaxc_event& event) {
    {
        std::lock_guard lock(mutex_);
        // At the limit, a new level or network-statistics event is dropped; any other event evicts
        // the oldest queued one.
        if (events_.size() >= kLimit) {
            if (event.type == IAXC_EVENT_LEVELS || event.type == IAXC_EVENT_NETSTAT) return;
            events_.pop_front();
        }
        events_.push_back(event);
        // The stored copy's next link is cleared, so no pointer from the caller's event is kept.
        events_.back().next = nullptr;
    }
    ready_.notify_one();
}

std::optional<iaxc_event> EventQueue::pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Returns nullopt when the wait ends with nothing queued; interrupt() does not end this wait
    // early.
    if (!ready_.wait_for(lock, wait, [this] { return !events_.empty(); })) return std::nullopt;
    iaxc_event event = events_.front();
    events_.pop_front();
    return event;
}

std::optional<iaxc_event> EventQueue::pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return interrupted_ || !events_.empty(); });
    // An empty queue after the wait can only mean interrupt() ended it.
    if (events_.empty()) return std::nullopt;
    iaxc_event event = events_.front();
    events_.pop_front();
    return event;
}

void EventQueue::interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    ready_.notify_all();
}

void EventQueue::resume() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
}

void EventQueue::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace vocari::engine

#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "vocari/iaxc.h"

namespace vocari::engine {

// Hands events from the network thread to the thread that delivers them.
// Any thread.
class EventQueue {
  public:
    void push(const iaxc_event& event);
    // Waits up to `wait` for an event.
    std::optional<iaxc_event> pop(std::chrono::milliseconds wait);
    // Waits for an event as long as it takes, or until interrupt(): the delivering
    // thread then sleeps until there is something to deliver instead of looking every
    // few milliseconds.
    std::optional<iaxc_event> pop();
    // Ends every wait of pop() until resume(), so a delivering thread can stop.
    void interrupt();
    void resume();
    void clear();

  private:
    // Nobody reading: keep the newest state, drop level updates first.
    static constexpr size_t kLimit = 4096;

    std::mutex mutex_;  // guards events_
    std::condition_variable ready_;
    std::deque<iaxc_event> events_;
    bool interrupted_ = false;  // guarded by mutex_
};

}  // namespace vocari::engine

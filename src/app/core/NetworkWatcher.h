#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace vocari::app {

// Notices the machine's network coming back or its addresses changing, through the
// kernel's routing messages (links and IPv4/IPv6 addresses), and says so once a burst of
// them has settled: a link coming up or a Wi-Fi change sends a handful within a second,
// and one notice is enough. A link going down or an interface's counters changing is
// no news: there is nothing to resend then.
// The socket belongs to the network namespace of the thread that constructs the watcher.
class NetworkWatcher {
  public:
    using Notice = std::function<void()>;
    struct Timing {
        // Quiet time after the last message before the notice.
        std::chrono::milliseconds settle{300};
        // The notice comes no later than this after the first message of a burst, so a
        // chatty network cannot postpone it.
        std::chrono::milliseconds longest{1000};
    };

    // Starts watching; `notice` runs on the watcher's own thread and must return soon.
    explicit NetworkWatcher(Notice notice) : NetworkWatcher(std::move(notice), Timing{}) {}
    NetworkWatcher(Notice notice, Timing timing);
    // Stops the thread; no notice runs once this returns.
    ~NetworkWatcher();
    NetworkWatcher(const NetworkWatcher&) = delete;
    NetworkWatcher& operator=(const NetworkWatcher&) = delete;

    // False when the kernel's messages cannot be read (no netlink socket): the watcher
    // then never gives notice.
    bool watching() const { return fd_ >= 0; }
    // How many notices were given (any thread).
    int notices() const { return notices_.load(); }

  private:
    void run();
    // Reads what waits on the socket; true when it holds news.
    bool readMessages();
    // One message; true when it is news. `priming` fills the links' state without news.
    bool consider(const void* message, bool priming);
    void primeLinks();

    Notice notice_;
    Timing timing_;
    int fd_ = -1;                 // the subscription socket; watcher thread after construction
    int stopFd_ = -1;             // eventfd the destructor writes
    std::map<int, bool> linkUp_;  // watcher thread: interface index, up and running
    std::atomic<int> notices_{0};
    std::thread thread_;  // started by the constructor, joined by the destructor
};

}  // namespace vocari::app

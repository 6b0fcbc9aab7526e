#pragma once

#include <string>
#include <string_view>
#include <thread>

#include "app/core/SharedTextBuffer.h"

namespace vocari::app {

class InstanceChannelOwner;

// The channel through which a later copy of the program hands its command line to the
// first one. All its objects live in the user's private runtime folder, named from the base
// name: the text slot (see SharedTextBuffer), the wake-up "<base>-Event" (a named pipe) and
// "<base>-Event-Owner", a lock file that the first copy holds with flock() for its whole
// life. The kernel releases that lock when the first copy ends in any way, SIGKILL included,
// so a crashed copy never keeps the next one from becoming the first.
class InstanceChannel {
  public:
    enum class OpenResult {
        First,       // this copy owns the channel; the listener runs
        HandedOver,  // another copy owns it and has been given this copy's command line
        Failed,      // the objects could not be made
    };

    explicit InstanceChannel(InstanceChannelOwner* owner) : owner_(owner) {}
    // Stops the listener and waits for it before anything it uses is released.
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    OpenResult open(const std::string& baseName, std::string_view commandLine);
    void close();
    // Why the last open() failed, in the program's language; empty after any other result.
    const std::string& failure() const { return failure_; }

  private:
    void listen();

    InstanceChannelOwner* owner_;  // not owned; called on the listener thread
    SharedTextBuffer buffer_;      // thread-safe on its own
    int ownerLockFd_ = -1;         // main thread; held while this copy owns the channel
    int eventFd_ = -1;             // the named pipe; read by the listener once it runs
    int stopFd_ = -1;              // eventfd; written by close(), read by the listener
    std::thread listener_;         // started by open(), joined by close() on the main thread
    std::string failure_;          // main thread
};

}  // namespace vocari::app

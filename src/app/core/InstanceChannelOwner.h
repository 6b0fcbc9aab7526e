#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vocari::app {

class InstanceChannel;

// Base of the application object: it opens the single-instance channel and is told, on the
// channel's listener thread, about the command line of every later copy.
class InstanceChannelOwner {
  public:
    InstanceChannelOwner();
    // Closes the channel. A derived class whose OnSecondInstance uses its own members must
    // call closeInstanceChannel() first in its own destructor, so the listener is gone
    // before those members are.
    virtual ~InstanceChannelOwner();
    InstanceChannelOwner(const InstanceChannelOwner&) = delete;
    InstanceChannelOwner& operator=(const InstanceChannelOwner&) = delete;

    // True for the first copy (the listener now runs). False when another copy owns the
    // channel (it has been handed this process's whole command line, program path
    // included) or when the channel cannot be made.
    bool Open(const std::string& baseName);
    // The same, handing over the given text instead of this process's command line.
    bool Open(const std::string& baseName, std::string_view commandLine);

    // Why the last Open failed to make the channel, in the program's language; empty when
    // it opened or handed the command line over.
    const std::string& openFailure() const { return openFailure_; }

    // Called on the listener thread with the text a later copy left (at most 255
    // characters; empty when its command line was too long to pass).
    virtual void OnSecondInstance(const std::string& text);

    void closeInstanceChannel();

    // This process's command line as the system keeps it, arguments joined by blanks.
    static std::string ownCommandLine();

  private:
    std::unique_ptr<InstanceChannel> channel_;  // main thread
    std::string openFailure_;                   // main thread
};

}  // namespace vocari::app

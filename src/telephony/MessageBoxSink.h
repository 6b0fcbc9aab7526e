#pragma once

#include <memory>
#include <string>

namespace vocari {

enum class MessageIcon { None, Warning, Error };

// One message box the core wants the user to see (always with a single OK button).
struct MessageBoxRequest {
    std::string caption;
    std::string text;
    MessageIcon icon = MessageIcon::None;
};

// Where the core's message boxes go. The core has no windows, so it calls this on
// whatever thread noticed the problem; the user interface installs an implementation
// that hands the box over to its own thread. Implementations must not throw.
class MessageBoxSink {
  public:
    virtual ~MessageBoxSink() = default;
    virtual void show(const MessageBoxRequest& request) = 0;
};

// Any thread. Replaces the sink; null restores the default, which writes the box to
// standard error. Returns the previous sink.
std::shared_ptr<MessageBoxSink> setMessageBoxSink(std::shared_ptr<MessageBoxSink> sink);

// Any thread.
void showMessageBox(const MessageBoxRequest& request) noexcept;

}  // namespace vocari

#pragma once

#include <mutex>
#include <vector>

#include "telephony/MessageBoxSink.h"

namespace vocari {

// Records the core's message boxes instead of printing them; installed for the life
// of the object. Any thread.
class RecordingMessageBoxes {
  public:
    RecordingMessageBoxes() : sink_(std::make_shared<Sink>()) { setMessageBoxSink(sink_); }
    ~RecordingMessageBoxes() { setMessageBoxSink(nullptr); }
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    std::vector<MessageBoxRequest> shown() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->requests;
    }

  private:
    struct Sink : MessageBoxSink {
        void show(const MessageBoxRequest& request) override {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        mutable std::mutex mutex;  // guards requests
        std::vector<MessageBoxRequest> requests;
    };
    std::shared_ptr<Sink> sink_;
};

}  // namespace vocari

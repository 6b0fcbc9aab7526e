#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vocari::telephony {

class HistoryListBox;
struct HistoryRecord;

// What a dialled call leaves behind: its entry in the call history, written when it is
// dialled and completed with its length when it ends, and the last and total call
// lengths in the settings store. UI thread only, like the history.
class CallBookkeeping {
  public:
    // The call to number was dialled at wallTime: its history entry says it is going on.
    void start(HistoryListBox* box, const std::string& number, std::time_t wallTime);
    // The call has ended after connectedSeconds of conversation (-1: it never connected).
    // Writes the call lengths and completes the entry; a history that was emptied during
    // the call gets a new entry for number (none when number is empty).
    void finish(HistoryListBox* box, int64_t connectedSeconds, const std::string& number,
                std::time_t wallTime);

  private:
    HistoryRecord* entry_ = nullptr;  // the current call's entry, while it is in the history
};

}  // namespace vocari::telephony

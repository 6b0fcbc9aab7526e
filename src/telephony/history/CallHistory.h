#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "telephony/history/HistoryListBox.h"
#include "telephony/history/HistoryRecord.h"

namespace vocari::telephony {

// The last 50 calls. Kept in memory during the run, read from the program's profile file
// (section "History") when the history page is made and written back whenever it changes
// for good: at the end of a call, when it is cleared, and when the page goes.
// UI thread only.
class CallHistory {
  public:
    static constexpr std::size_t kMaxRecords = 50;

    explicit CallHistory(std::filesystem::path profilePath = defaultProfilePath());
    CallHistory(const CallHistory&) = delete;
    CallHistory& operator=(const CallHistory&) = delete;

    // "<config folder>/vocari/<executable name>.ini".
    static std::filesystem::path defaultProfilePath();
    const std::filesystem::path& profilePath() const { return profilePath_; }

    // Replaces the list by the records the profile holds (its last 50). Missing keys read as
    // defaults and lines that make no sense are skipped: a damaged file never stops the program.
    void load();
    // Fills the box with all records, the newest at the top, and keeps it in step from now on.
    void attachListBox(HistoryListBox& box);
    // The page's box is going away; from now on no box is touched.
    void detachListBox();

    // Appends a record; beyond 50 the oldest goes. The box is updated when it is given and
    // attached. The record stays valid until trimming or clear() removes it.
    HistoryRecord* add(HistoryListBox* box, bool incoming, std::string number,
                       std::string durationText, std::string date, std::string time,
                       std::string callerId);
    // The record at index (0 is the oldest), or nullptr past the end.
    HistoryRecord* record(std::size_t index) const;
    std::size_t count() const { return records_.size(); }
    // Whether a record handed out earlier is still in the list.
    bool contains(const HistoryRecord* record) const;
    // Removes every record and empties the box when one is given.
    void clear(HistoryListBox* box);
    // Writes the list into the profile in one step (the old file or the new one, never a
    // torn one), after every call and every clearing as well as at the end, so a program
    // that is killed loses no finished call. The list stays as it is. Gives false when
    // the file could not be written. A profile that exists but could not be read, by
    // load() or now, is never written over.
    bool save();

  private:
    std::filesystem::path profilePath_;
    std::deque<std::unique_ptr<HistoryRecord>> records_;  // oldest first
    bool listBoxAttached_ = false;
    bool unreadable_ = false;  // load() found a profile it could not read
};

// The program's one call history.
CallHistory& callHistory();

}  // namespace vocari::telephony

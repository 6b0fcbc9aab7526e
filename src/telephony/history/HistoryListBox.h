#pragma once

namespace vocari::telephony {

struct HistoryRecord;

// The history page's list as the store sees it: rows that each carry one record, the
// newest at the top. The page draws the rows itself from the records.
class HistoryListBox {
  public:
    virtual ~HistoryListBox() = default;
    virtual void resetContent() = 0;
    virtual void insertAtTop(const HistoryRecord* record) = 0;
};

}  // namespace vocari::telephony

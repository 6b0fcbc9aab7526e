#pragma once

#include <string>

namespace vocari::telephony {

// One call of the history, as the history page shows it.
struct HistoryRecord {
    bool incoming = false;     // the phone page only ever adds outgoing calls
    std::string number;        // as dialled
    std::string durationText;  // filled in by the phone page when the call ends
    std::string date;          // "dd-mm-yyyy"
    std::string time;          // "hh:mm"
    std::string callerId;      // "unknown" for the calls the phone page makes
};

}  // namespace vocari::telephony

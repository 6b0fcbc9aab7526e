/*
 * Records one dialled call in the shared call history and the settings store. start() adds an
 * outgoing entry with the dial time and a placeholder length text. finish() writes the last and
 * total lengths, completes that entry and saves the history at once.
 */
#include "telephony/history/CallBookkeeping.h"

#include <algorithm>
#include <climits>

#include "settings/SettingsStore.h"
#include "telephony/history/CallDuration.h"
#include "telephony/history/CallHistory.h"

namespace vocari::telephony {

void CallBookkeeping::start(HistoryListBox* box, const std::string& number, std::time_t wallTime) {
    std::tm local{};
    localtime_r(&wallTime, &local);
    char stamp[20];
    // The buffer fits the 16 characters of this format plus the terminator; if strftime fails, the
    // text is empty, so time and date both come out empty.
    if (std::strftime(stamp, sizeof stamp, "%H:%M %d-%m-%Y", &local) == 0) stamp[0] = '\0';
    const std::string text = stamp;
    const auto blank = text.find(' ');
    const std::string time = text.substr(0, blank);
    // The text is split at the first blank: "HH:MM" before it and the date after it. Without a
    // blank, the date stays empty.
    const std::string date = blank == std::string::npos ? std::string() : text.substr(blank + 1);
    entry_ = callHistory().add(box, false, number, "Połączenie trwa: ", date, time, "unknown");
}

void CallBookkeeping::finish(HistoryListBox* box, int64_t connectedSeconds,
                             const std::string& number, std::time_t wallTime) {
    const settings::SettingsStore store;
    int64_t duration = 0;
    if (connectedSeconds < 0) {
        store.writeDword(settings::values::kLastCallDuration, 0);
    } else {
        duration = connectedSeconds;
        uint32_t total = 0;
        // An absent or unreadable total counts as 0.
        if (!store.readDword(settings::values::kTotalCallDuration, total)) total = 0;
        store.writeDword(settings::values::kTotalCallDuration,
                         total + static_cast<uint32_t>(duration));
        store.writeDword(settings::values::kLastCallDuration, static_cast<uint32_t>(duration));
    }
    auto& history = callHistory();
    // The history page may have cleared the list during the call: the entry is gone.
    if (entry_ != nullptr && !history.contains(entry_)) entry_ = nullptr;
    // Only a list left completely empty gets a fresh entry. That start() also sets entry_, so the
    // length below lands in it.
    if (history.count() == 0 && !number.empty()) start(box, number, wallTime);
    if (entry_ != nullptr) {
        // The value is clamped to the formatter's int32 parameter. A call that never connected has
        // duration 0 here.
        const auto seconds = static_cast<int32_t>(std::min<int64_t>(duration, INT32_MAX));
        entry_->durationText = "Czas trwania: " + formatCallDuration(seconds);
        entry_ = nullptr;
    }
    // On disk at once: a program killed or ended by the session right after the call
    // keeps it.
    history.save();
}

}  // namespace vocari::telephony

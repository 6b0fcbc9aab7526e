#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/Report.h"

namespace vocari {

// Reports left on disk by a fault that ended the program, or that could not leave
// before the program ended.
inline constexpr char kPendingReportSuffix[] = ".report";

// One kept report as it lies on disk:
//   location LF category LF "tkid=" n LF "version=" v LF "time=" seconds LF xml
// The three middle lines may be missing (files of older versions); the report then
// goes with the user and version of the run that sends it.
struct KeptReport {
    std::string location;
    std::string category;
    std::string xml;
    ReportOrigin origin;
};
std::string keptReportText(const KeptReport& report);
// Nothing when the text is not a whole report (no location and category lines).
std::optional<KeptReport> parseKeptReport(std::string_view text, const ReportOrigin& fallback);

// How much may wait on disk: a report server that stays away must not fill the disk.
struct PendingLimits {
    size_t count = 32;
    uint64_t bytes = 256 * 1024;
};

// $XDG_CACHE_HOME/vocari/pending-reports, or ~/.cache/vocari/pending-reports.
std::string pendingReportDirectory();

// Keeps one report in `directory` (created when missing, owner-only) for the next
// start, written atomically. Any thread; not for signal handlers. False when it cannot
// be written.
bool writePendingReport(const std::string& directory, const KeptReport& report);

// Drops the oldest kept reports until at most `limits` remain, and says in the
// program's log (standard error) in one line how many went. Returns that number.
size_t prunePendingReports(const std::string& directory, const PendingLimits& limits = {});

// Start-up: trims the folder to its limits, then hands every complete pending report
// in `directory` to the report channel, oldest first, each with the user, version and
// time it was made with, and removes its file. Returns how many were handed over.
size_t sendPendingReports(const std::string& directory);

}  // namespace vocari

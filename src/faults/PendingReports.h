#pragma once

#include <cstddef>
#include <string>

namespace vocari {

// Reports left on disk by a fault that ended the program.
inline constexpr char kPendingReportSuffix[] = ".report";

// $XDG_CACHE_HOME/vocari/pending-reports, or ~/.cache/vocari/pending-reports.
std::string pendingReportDirectory();

// Keeps one report in `directory` (created when missing, owner-only) for the next
// start. Any thread; not for signal handlers. False when it cannot be written.
bool writePendingReport(const std::string& directory, const std::string& location,
                        const std::string& category, const std::string& xml);

// Start-up: hands every complete pending report in `directory` to the report channel
// and removes its file. Returns how many were handed over.
size_t sendPendingReports(const std::string& directory);

}  // namespace vocari

#pragma once

#include <cstddef>
#include <string>

namespace vocari {

// Reports left on disk by a fault that ended the program.
inline constexpr char kPendingReportSuffix[] = ".report";

// $XDG_CACHE_HOME/vocari/pending-reports, or ~/.cache/vocari/pending-reports.
std::string pendingReportDirectory();

// Start-up: hands every complete pending report in `directory` to the report channel
// and removes its file. Returns how many were handed over.
size_t sendPendingReports(const std::string& directory);

}  // namespace vocari

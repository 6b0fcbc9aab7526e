#include "faults/PendingReports.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "faults/Report.h"

namespace vocari {

std::string pendingReportDirectory() {
    namespace fs = std::filesystem;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (cache && *cache) {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".cache";
    } else {
        base = fs::temp_directory_path();
    }
    return (base / "vocari" / "pending-reports").string();
}

size_t sendPendingReports(const std::string& directory) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_regular_file(error) && entry.path().extension() == kPendingReportSuffix) {
            files.push_back(entry.path());
        }
    }
    // Oldest first: the names carry the process id, the times say the order.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        std::error_code e;
        return fs::last_write_time(a, e) < fs::last_write_time(b, e);
    });
    size_t sent = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string location;
        std::string category;
        if (std::getline(in, location) && std::getline(in, category)) {
            std::ostringstream rest;
            rest << in.rdbuf();
            submitReport(location, category, rest.str());
            ++sent;
        }
        in.close();
        fs::remove(file, error);
    }
    return sent;
}

}  // namespace vocari

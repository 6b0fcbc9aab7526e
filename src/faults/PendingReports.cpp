#include "faults/PendingReports.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "report/Report.h"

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

bool writePendingReport(const std::string& directory, const std::string& location,
                        const std::string& category, const std::string& xml) {
    namespace fs = std::filesystem;
    static std::atomic<unsigned> sequence{0};
    std::error_code error;
    fs::create_directories(directory, error);
    fs::permissions(directory, fs::perms::owner_all, error);
    // Zero-padded, so that reports written within one clock tick still sort in order.
    char name[64];
    std::snprintf(name, sizeof name, "kept-%d-%08u", static_cast<int>(::getpid()),
                  sequence.fetch_add(1));
    const fs::path temporary = fs::path(directory) / (std::string(name) + ".tmp");
    const fs::path final = fs::path(directory) / (std::string(name) + kPendingReportSuffix);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, error);
        out << location << '\n' << category << '\n' << xml;
        if (!out.flush()) {
            fs::remove(temporary, error);
            return false;
        }
    }
    fs::rename(temporary, final, error);
    return !error;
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
    // Oldest first; within one clock tick the numbered names keep the order.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        std::error_code e;
        const auto timeA = fs::last_write_time(a, e);
        const auto timeB = fs::last_write_time(b, e);
        return timeA != timeB ? timeA < timeB : a.filename() < b.filename();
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

/*
 * Keeps error reports as files in a per-user cache folder and feeds them back at start-up.
 * writePendingReport stores a report in the line format of keptReportText. keptFiles lists the
 * folder ordered by when each report was made, prunePendingReports deletes the oldest until the
 * limits hold, and sendPendingReports parses each file with parseKeptReport, submits it and
 * deletes it.
 */
#include "faults/PendingReports.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "faults/ErrorReporter.h"
#include "settings/ConfigFile.h"

namespace vocari {
namespace {

namespace fs = std::filesystem;

// The next line of `text` (without its line feed), or nothing at its end.
std::optional<std::string_view> takeLine(std::string_view& text) {
    // A last line without a line feed is not returned, so a file cut off before the end of its
    // category line fails to parse.
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

template <class Number>
void readNumber(std::string_view digits, Number& out) {
    // out keeps its value unless every character belongs to a number that fits: "time=12x" or an
    // empty value leaves the fallback in place.
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size()) out = value;
}

struct KeptFile {
    fs::path path;
    uint64_t size = 0;
    int64_t madeAt = 0;
};

// Every complete kept report of the folder, oldest first; within one second the
// numbered names keep the order.
std::vector<KeptFile> keptFiles(const std::string& directory) {
    std::error_code error;
    std::vector<KeptFile> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != kPendingReportSuffix)
            continue;
        KeptFile file{entry.path(), entry.file_size(error), 0};
        const auto written = fs::last_write_time(entry.path(), error);
        // The file's modification time serves as the fallback, and a time= line in the report
        // replaces it.
        file.madeAt = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::file_clock::to_sys(written).time_since_epoch())
                          .count();
        if (const auto text = settings::readWholeFile(file.path)) {
            if (const auto report = parseKeptReport(*text, ReportOrigin{0, {}, file.madeAt}))
                file.madeAt = report->origin.madeAt;
        }
        files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) {
        // Within one second the filenames decide, and zero padding makes "kept-7-00000009" sort
        // before "kept-7-00000010".
        return a.madeAt != b.madeAt ? a.madeAt < b.madeAt : a.path.filename() < b.path.filename();
    });
    return files;
}

}  // namespace

std::string keptReportText(const KeptReport& report) {
    return report.location + '\n' + report.category +
           "\ntkid=" + std::to_string(report.origin.userNumber) +
           "\nversion=" + report.origin.version + "\ntime=" + std::to_string(report.origin.madeAt) +
           '\n' + report.xml;
}

std::optional<KeptReport> parseKeptReport(std::string_view text, const ReportOrigin& fallback) {
    KeptReport report;
    report.origin = fallback;
    const auto location = takeLine(text);
    const auto category = takeLine(text);
    if (!location || !category) return std::nullopt;
    report.location = *location;
    report.category = *category;
    // The XML begins with '<'; the lines before it say who made the report and when.
    while (!text.empty() && text.front() != '<') {
        const auto line = takeLine(text);
        // A header line without a line feed ends the loop, and that rest becomes the XML.
        if (!line) break;
        if (line->starts_with("tkid=")) readNumber(line->substr(5), report.origin.userNumber);
        if (line->starts_with("version=")) report.origin.version = line->substr(8);
        if (line->starts_with("time=")) readNumber(line->substr(5), report.origin.madeAt);
    }
    // Unrecognised lines before the XML are skipped, and a missing header line keeps the
    // fallback's field.
    report.xml = text;
    return report;
}

std::string pendingReportDirectory() {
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

bool writePendingReport(const std::string& directory, const KeptReport& report) {
    static std::atomic<unsigned> sequence{0};
    std::error_code error;
    fs::create_directories(directory, error);
    // Replaces the folder's permissions with read, write and execute for the owner only.
    fs::permissions(directory, fs::perms::owner_all, error);
    // Zero-padded, so that reports written within one second still sort in order.
    char name[64];
    // The process id keeps names from two programs apart, and the atomic counter keeps names from
    // two threads of one program apart.
    std::snprintf(name, sizeof name, "kept-%d-%08u%s", static_cast<int>(::getpid()),
                  sequence.fetch_add(1), kPendingReportSuffix);
    return settings::writeFileAtomically(fs::path(directory) / name, keptReportText(report));
}

size_t prunePendingReports(const std::string& directory, const PendingLimits& limits) {
    std::vector<KeptFile> files = keptFiles(directory);
    uint64_t bytes = 0;
    for (const KeptFile& file : files) bytes += file.size;
    size_t dropped = 0;
    std::error_code error;
    for (const KeptFile& file : files) {
        // Example with the defaults: 34 files of 2 KiB each lose the two oldest, and 10 files
        // totalling 300 KiB, the oldest being 60 KiB, lose only that one, which leaves 240 KiB.
        if (files.size() - dropped <= limits.count && bytes <= limits.bytes) break;
        fs::remove(file.path, error);
        bytes -= file.size;
        ++dropped;
    }
    if (dropped > 0) {
        std::fprintf(stderr, "vocari: %zu kept error reports dropped (the oldest), %zu kept\n",
                     dropped, files.size() - dropped);
    }
    return dropped;
}

size_t sendPendingReports(const std::string& directory) {
    // Pruned first, so one start never submits more reports than the limits allow.
    prunePendingReports(directory);
    const ReportOrigin now{reportUserNumber(), programVersion(),
                           static_cast<int64_t>(std::time(nullptr))};
    size_t sent = 0;
    std::error_code error;
    for (const KeptFile& file : keptFiles(directory)) {
        const auto text = settings::readWholeFile(file.path);
        ReportOrigin fallback = now;
        // Reports without header lines go out with this run's user and version, dated by their
        // file.
        fallback.madeAt = file.madeAt;
        if (const auto report = text ? parseKeptReport(*text, fallback) : std::nullopt) {
            submitReport(report->location, report->category, report->xml, report->origin);
            ++sent;
        }
        // Removed even when the file could not be read or parsed, so a broken file is not retried
        // at every start.
        fs::remove(file.path, error);
    }
    return sent;
}

}  // namespace vocari

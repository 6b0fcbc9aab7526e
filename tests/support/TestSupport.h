#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "report/Report.h"

namespace vocari::test {

// Where the build put the local servers' certificates (scripts/make-certs).
// A loopback port that nothing listens on.
int closedPort();

inline std::string certPath(const std::string& name) {
    return std::string(VOCARI_CERT_DIR) + "/" + name;
}

// A folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the life of the object, restoring the old value.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

// Records every report instead of sending it; installed for the life of the object.
class RecordingReports : public ReportChannel {
  public:
    struct Entry {
        std::string location, category, xml;
    };
    static std::shared_ptr<RecordingReports> install();
    ~RecordingReports() override = default;
    void submit(const std::string& location, const std::string& category,
                const std::string& xml) override;
    std::vector<Entry> entries() const;

  private:
    mutable std::mutex mutex_;  // guards entries_
    std::vector<Entry> entries_;
};

// Removes the recording channel again at scope end.
class ReportCapture {
  public:
    ReportCapture() : channel_(RecordingReports::install()) {}
    ~ReportCapture() { setReportChannel(nullptr); }
    std::vector<RecordingReports::Entry> entries() const { return channel_->entries(); }

  private:
    std::shared_ptr<RecordingReports> channel_;
};

}  // namespace vocari::test

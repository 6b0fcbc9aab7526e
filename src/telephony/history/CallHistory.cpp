#include "telephony/history/CallHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>

#include "settings/ConfigFile.h"
#include "telephony/history/ProfileFile.h"

namespace vocari::telephony {
namespace {

constexpr const char* kSection = "History";
constexpr const char* kMissingText = "99999";
// Texts were always read through a 4096-byte buffer.
constexpr std::size_t kMaxTextLength = 4095;

std::string key(const char* name, std::size_t position) { return name + std::to_string(position); }

std::string readText(const ProfileFile& profile, const std::string& name) {
    std::string text = profile.value(kSection, name).value_or(kMissingText);
    if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
    return text;
}

std::string executableName() {
    std::array<char, 4096> target{};
    ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (length <= 0) return "vocari";
    std::string name =
        std::filesystem::path(std::string(target.data(), std::size_t(length))).stem().string();
    return name.empty() ? "vocari" : name;
}

// The profile's text; nothing when it exists but cannot be read (no permission, not a
// plain file, a read error). A missing file reads as empty. A fifo or device in its
// place must not hold up the program, so nothing here waits.
std::optional<std::string> readProfile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace();
        std::array<char, 8192> buffer{};
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got == 0) break;
            if (got < 0) {
                if (errno == EINTR) continue;
                text.reset();
                break;
            }
            text->append(buffer.data(), std::size_t(got));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

CallHistory::CallHistory(std::filesystem::path profilePath)
    : profilePath_(std::move(profilePath)) {}

std::filesystem::path CallHistory::defaultProfilePath() {
    return settings::userConfigFolder() / (executableName() + ".ini");
}

void CallHistory::load() {
    // What the file holds is the whole list: an earlier page of this run saved its list
    // there and left it in memory.
    records_.clear();
    unreadable_ = false;
    const std::optional<std::string> text = readProfile(profilePath_);
    // Saving over a file we could not read would lose the calls it holds.
    if (!text) unreadable_ = true;
    const ProfileFile profile = ProfileFile::parse(text.value_or(""));
    const int64_t count = profile.integer(kSection, "Count", 0);
    // Only the last 50 positions can survive the trimming, so a huge count costs nothing.
    const int64_t first = std::max<int64_t>(1, count - int64_t(kMaxRecords) + 1);
    for (int64_t i = first; i <= count; ++i) {
        const auto position = std::size_t(i);
        add(nullptr, profile.integer(kSection, key("EIncoming", position), 0) == 1,
            readText(profile, key("ENumber", position)), readText(profile, key("EDTime", position)),
            readText(profile, key("EDate", position)), readText(profile, key("ETime", position)),
            readText(profile, key("ECallerID", position)));
    }
}

void CallHistory::attachListBox(HistoryListBox& box) {
    listBoxAttached_ = true;
    box.resetContent();
    for (const auto& record : records_) box.insertAtTop(record.get());
}

void CallHistory::detachListBox() { listBoxAttached_ = false; }

HistoryRecord* CallHistory::add(HistoryListBox* box, bool incoming, std::string number,
                                std::string durationText, std::string date, std::string time,
                                std::string callerId) {
    auto record = std::make_unique<HistoryRecord>(
        HistoryRecord{incoming, std::move(number), std::move(durationText), std::move(date),
                      std::move(time), std::move(callerId)});
    HistoryRecord* added = record.get();
    const bool updateBox = box != nullptr && listBoxAttached_;
    if (records_.size() >= kMaxRecords) {
        records_.pop_front();
        if (updateBox) {
            box->resetContent();
            for (const auto& kept : records_) box->insertAtTop(kept.get());
        }
    }
    records_.push_back(std::move(record));
    if (updateBox) box->insertAtTop(added);
    return added;
}

HistoryRecord* CallHistory::record(std::size_t index) const {
    return index < records_.size() ? records_[index].get() : nullptr;
}

bool CallHistory::contains(const HistoryRecord* record) const {
    return std::any_of(records_.begin(), records_.end(),
                       [&](const auto& kept) { return kept.get() == record; });
}

void CallHistory::clear(HistoryListBox* box) {
    records_.clear();
    if (box != nullptr) box->resetContent();
}

bool CallHistory::save() {
    // Other sections and keys of the file are kept; keys of positions beyond the new count
    // stay too, and "Count" keeps them from being read. A file that could not be read,
    // then or now, is left as it is.
    const std::optional<std::string> text = unreadable_ ? std::nullopt : readProfile(profilePath_);
    if (!text) return false;
    ProfileFile profile = ProfileFile::parse(*text);
    profile.set(kSection, "Count", std::to_string(records_.size()));
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const HistoryRecord& r = *records_[i];
        const std::size_t position = i + 1;
        profile.set(kSection, key("EIncoming", position), r.incoming ? "1" : "0");
        profile.set(kSection, key("ENumber", position), r.number);
        profile.set(kSection, key("EDTime", position), r.durationText);
        profile.set(kSection, key("EDate", position), r.date);
        profile.set(kSection, key("ETime", position), r.time);
        profile.set(kSection, key("ECallerID", position), r.callerId);
    }
    return settings::writeFileAtomically(profilePath_, profile.text());
}

CallHistory& callHistory() {
    static CallHistory history;
    return history;
}

}  // namespace vocari::telephony

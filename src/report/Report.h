#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vocari {

// The fixed position text of a reporting site: ".\" file ":" line " - " the file's
// time stamp in the C library's date-and-time form.
std::string positionText(std::string_view file, int line, std::string_view timestamp);

// The file named is the one the report server has always filed the site under, not
// necessarily a file of this tree (there is no TKPhoneDll.cpp here), so it stays.
// __TIMESTAMP__ is the modification time of the source file being compiled, which
// is what the report server sorts sites by.
#define VOCARI_POSITION(file, line) ::vocari::positionText(file, line, __TIMESTAMP__)

// "<xml><msg>" text "</msg>" [ "<ex>" exception "</ex>" ] "</xml>"
std::string reportXml(std::string_view message, std::optional<std::string_view> exception);

// Who made a report and when: what a report kept on disk for a later run must carry,
// since by then the program may have another user, another version and no user at all
// while it starts.
struct ReportOrigin {
    int userNumber = 0;   // the messenger number ("tkid")
    std::string version;  // the program's version text
    int64_t madeAt = 0;   // seconds since the epoch
};

// Where finished reports go. The real one posts to the report server; tests install
// one that records. Implementations must not throw and must not block the caller on
// the network.
class ReportChannel {
  public:
    virtual ~ReportChannel() = default;
    // category is "Message" or "Exception"; xml is the report XML.
    virtual void submit(const std::string& location, const std::string& category,
                        const std::string& xml) = 0;
    // A report made earlier (kept on disk), to be sent as its maker would have sent it.
    // Channels that do not care who made a report take it as a new one.
    virtual void submitKept(const std::string& location, const std::string& category,
                            const std::string& xml, const ReportOrigin& origin) {
        (void)origin;
        submit(location, category, xml);
    }
};

// Any thread. Replaces the channel; null drops reports. Returns the previous one.
std::shared_ptr<ReportChannel> setReportChannel(std::shared_ptr<ReportChannel> channel);

// Any thread. Never throw; a report that cannot be built or sent is dropped.
void reportMessage(const std::string& location, const std::string& text) noexcept;
void reportError(const std::string& location, const std::string& text) noexcept;
// Sends a report whose exception element holds `exceptionContent`.
void reportException(const std::string& location, const std::string& exceptionContent) noexcept;
// Hands a finished report to the channel as it is (reports kept from an earlier run),
// with the user number, version and time it was made with.
void submitReport(const std::string& location, const std::string& category, const std::string& xml,
                  const ReportOrigin& origin) noexcept;

}  // namespace vocari

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "report/Report.h"
#include "web/SocketHttpClient.h"

namespace vocari {

// Posts reports to the report server's "/report.php" from a sender thread of its own,
// one at a time and in the order they came, so that no caller ever waits for the
// network: a silent server holds up only the reports behind it.
class HttpReportChannel : public ReportChannel {
  public:
    struct Options {
        std::string host;  // "name" or "name:port"
        uint16_t defaultPort = 80;
        SocketHttpClient::Options http;  // its stop token is replaced by the channel's own
        size_t queueLimit = 64;          // reports beyond this wait on disk
        // Where reports that cannot leave now are kept for the next start (a full
        // queue, or still unsent when the channel closes). Empty: they are dropped.
        std::string spillDirectory;
    };

    explicit HttpReportChannel(Options options);
    // Gives pending reports up to kShutdownGrace to leave, then stops the sender and
    // keeps what is left in the spill folder.
    ~HttpReportChannel() override;
    HttpReportChannel(const HttpReportChannel&) = delete;
    HttpReportChannel& operator=(const HttpReportChannel&) = delete;

    // Any thread; returns at once.
    void submit(const std::string& location, const std::string& category,
                const std::string& xml) override;
    // A report of an earlier run: it is posted with that run's user, version and time.
    void submitKept(const std::string& location, const std::string& category,
                    const std::string& xml, const ReportOrigin& origin) override;

    // Any thread. Waits until every report submitted so far has been tried, or the time
    // is up. True when nothing is left.
    bool flush(std::chrono::milliseconds timeout);

    // Counters for the curious (tests, the demo); any thread.
    size_t attempted() const;
    size_t delivered() const;
    size_t dropped() const;  // neither sent nor kept

    // The form body of one report: location, version, category, message (the XML) and
    // tkid, in code page 1250, secrets redacted, percent-encoded.
    static std::string formBody(const std::string& location, const std::string& category,
                                const std::string& xml, int userNumber);
    // The same with the version text of the run that made the report.
    static std::string formBody(const std::string& location, const std::string& category,
                                const std::string& xml, int userNumber, const std::string& version);

    static constexpr std::chrono::milliseconds kShutdownGrace{2000};

  private:
    struct Pending {
        std::string location;
        std::string category;
        std::string xml;  // already redacted: a report kept on disk holds no secret
        ReportOrigin origin;
        std::string body;
    };
    void enqueue(Pending report);
    void run(std::stop_token stop);
    // Writes a report into the spill folder; false when there is none or it fails.
    bool spill(const Pending& report) const;

    std::string host_;                  // read-only after construction
    uint16_t port_;                     // read-only after construction
    Options options_;                   // read-only after construction
    mutable std::mutex mutex_;          // guards queue_, inFlight_ and the counters
    std::condition_variable_any wake_;  // signalled under mutex_ on new work and progress
    std::deque<Pending> queue_;         // under mutex_; the sender takes from the front
    bool inFlight_ = false;             // under mutex_; the sender is posting a report
    size_t attempted_ = 0;              // under mutex_
    size_t delivered_ = 0;              // under mutex_
    size_t dropped_ = 0;                // under mutex_
    std::jthread sender_;               // last member: starts after, and stops before, the rest
};

}  // namespace vocari

/*
 * Runs a sender thread that posts error reports, one at a time, to the report host. submit and
 * submitKept build each form body on the caller's thread and queue it, and run takes reports from
 * the front and posts them. The queue, the in-flight flag and the counters share mutex_, and wake_
 * both wakes the sender and lets flush wait for progress. Reports that cannot be queued, or are
 * still waiting when the channel is destroyed, go to the spill folder.
 */
#include "faults/HttpReportChannel.h"

#include <ctime>

#include "faults/ErrorReporter.h"
#include "faults/PendingReports.h"
#include "report/ReportRedaction.h"
#include "web/Cp1250.h"
#include "web/FormEncoding.h"

namespace vocari {
namespace {

// "name:port" splits at the last colon when what follows is a port number.
void splitHost(const std::string& text, uint16_t defaultPort, std::string& host, uint16_t& port) {
    // Example: "host:8080" gives host "host" and port 8080, while "host:", "host:0", "host:x1" and
    // "host:70000" keep the whole text as host with the default port.
    host = text;
    port = defaultPort;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return;
    unsigned long value = 0;
    for (size_t i = colon + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
        if (value > 65535) return;
    }
    if (value == 0) return;
    host = text.substr(0, colon);
    port = static_cast<uint16_t>(value);
}

}  // namespace

HttpReportChannel::HttpReportChannel(Options options) : options_(std::move(options)) {
    // Split before the thread starts, because run reads host_ and port_ without the lock.
    splitHost(options_.host, options_.defaultPort, host_, port_);
    sender_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

HttpReportChannel::~HttpReportChannel() {
    // The order matters: flush gives the queue the grace time, the stop then also interrupts a
    // request in progress through the client's stop token, and only after join may queue_ be read
    // without the lock.
    flush(kShutdownGrace);
    sender_.request_stop();
    wake_.notify_all();
    sender_.join();
    // Reports that could not leave in time wait on disk for the next start.
    for (const Pending& report : queue_) {
        if (!spill(report)) ++dropped_;
    }
    if (!queue_.empty() && !options_.spillDirectory.empty())
        prunePendingReports(options_.spillDirectory);
}

bool HttpReportChannel::spill(const Pending& report) const {
    return !options_.spillDirectory.empty() &&
           writePendingReport(options_.spillDirectory,
                              {report.location, report.category, report.xml, report.origin});
}

std::string HttpReportChannel::formBody(const std::string& location, const std::string& category,
                                        const std::string& xml, int userNumber) {
    return formBody(location, category, xml, userNumber, programVersion());
}

std::string HttpReportChannel::formBody(const std::string& location, const std::string& category,
                                        const std::string& xml, int userNumber,
                                        const std::string& version) {
    ReportForm form;
    form.add("location", utf8ToCp1250(location));
    form.add("version", version);
    form.add("category", category);
    form.add("message", utf8ToCp1250(redactSecrets(xml)));
    form.add("tkid", std::to_string(userNumber));
    return form.text();
}

void HttpReportChannel::submit(const std::string& location, const std::string& category,
                               const std::string& xml) {
    submitKept(location, category, xml,
               {reportUserNumber(), programVersion(), static_cast<int64_t>(std::time(nullptr))});
}

void HttpReportChannel::submitKept(const std::string& location, const std::string& category,
                                   const std::string& xml, const ReportOrigin& origin) {
    Pending report{location, category, redactSecrets(xml), origin, {}};
    report.body = formBody(location, category, report.xml, origin.userNumber, origin.version);
    enqueue(std::move(report));
}

void HttpReportChannel::enqueue(Pending report) {
    {
        std::lock_guard lock(mutex_);
        // Doing the check and the push under one lock keeps the queue at most queueLimit long.
        if (queue_.size() < options_.queueLimit) {
            queue_.push_back(std::move(report));
            wake_.notify_all();
            return;
        }
    }
    // A server that does not answer holds the queue up; later reports wait on disk
    // rather than in memory.
    if (spill(report)) {
        // Example: with queueLimit 64 and 64 reports queued, the 65th goes to disk; if that write
        // fails, only dropped_ records it.
        prunePendingReports(options_.spillDirectory);
    } else {
        std::lock_guard lock(mutex_);
        ++dropped_;
    }
}

bool HttpReportChannel::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // inFlight_ is needed because run pops a report before posting it, so an empty queue alone
    // does not mean the last report has been tried.
    return wake_.wait_for(lock, timeout, [this] { return queue_.empty() && !inFlight_; });
}

size_t HttpReportChannel::attempted() const {
    std::lock_guard lock(mutex_);
    return attempted_;
}

size_t HttpReportChannel::delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

size_t HttpReportChannel::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void HttpReportChannel::run(std::stop_token stop) {
    SocketHttpClient::Options http = options_.http;
    // The channel's own stop token lets the destructor cut short a request to a server that does
    // not answer.
    http.stop = stop;
    const SocketHttpClient client(http);
    for (;;) {
        Pending next;
        {
            std::unique_lock lock(mutex_);
            // A stop ends the sender even with reports waiting: the owner keeps them.
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }) ||
                stop.stop_requested()) {
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
            inFlight_ = true;
        }
        bool ok = false;
        try {
            ok = client.httpRequest(host_, port_, "POST", "/report.php", next.body).ok;
        } catch (...) {
            // A report that cannot be sent is lost; the sender goes on with the next.
        }
        {
            std::lock_guard lock(mutex_);
            inFlight_ = false;
            ++attempted_;
            // attempted_ counts every finished try and delivered_ only those the client calls ok;
            // a report refused outside shutdown ends up in neither dropped_ nor the queue.
            if (ok) ++delivered_;
            // Cut off by the shutdown rather than refused: it goes to disk with the rest.
            if (!ok && stop.stop_requested()) queue_.push_front(std::move(next));
        }
        // Wakes any flush waiting for the queue to drain and the flag to clear.
        wake_.notify_all();
    }
}

}  // namespace vocari

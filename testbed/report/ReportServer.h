#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testbed {

// The report server: accepts HTTP/1.0 "POST /report.php" on a loopback port and records
// every report. In the never-answer mode it accepts connections and reads the requests
// but sends nothing back, as a server that hangs would.
class ReportServer {
  public:
    struct Options {
        std::string bindAddress = "127.0.0.1";
        uint16_t port = 0;  // 0: an ephemeral port
        bool neverAnswer = false;
    };

    struct Report {
        std::string requestLine;  // "POST /report.php HTTP/1.0"
        std::string headers;      // the header lines as received
        std::string body;         // the raw form body
        // The form fields, percent-decoded: the bytes as the program sent them (code
        // page 1250 for texts).
        std::map<std::string, std::string> fields;
        std::string field(const std::string& name) const;
    };

    ReportServer();
    explicit ReportServer(Options options);
    ~ReportServer();
    ReportServer(const ReportServer&) = delete;
    ReportServer& operator=(const ReportServer&) = delete;

    bool start();
    void stop();
    uint16_t port() const { return port_; }
    // "127.0.0.1:port", as VOCARI_REPORT_HOST takes it.
    std::string hostAndPort() const;

    std::vector<Report> reports() const;
    // Connections accepted so far (also in the never-answer mode).
    size_t connections() const;
    bool waitForReports(size_t count, std::chrono::milliseconds timeout) const;
    bool waitForConnections(size_t count, std::chrono::milliseconds timeout) const;

  private:
    void acceptLoop();
    void serve(int fd);

    Options options_;           // read-only after construction
    int listener_ = -1;         // owner thread (start/stop); the accept loop only reads it
    uint16_t port_ = 0;         // set by start() before the accept loop runs
    mutable std::mutex mutex_;  // guards reports_, connections_, heldOpen_
    mutable std::condition_variable changed_;  // signalled under mutex_
    std::vector<Report> reports_;              // under mutex_
    size_t connections_ = 0;                   // under mutex_
    std::vector<int> heldOpen_;                // never-answer connections, closed by stop()
    std::thread acceptor_;                     // the accept loop; joined by stop()
};

}  // namespace testbed

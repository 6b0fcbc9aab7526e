#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/FormEncoding.h"

namespace vocari {

enum class ConnectionKind { Ftp = 0, Http = 1, Https = 2 };

// Posts form fields to a web service over TLS and hands the response body back in
// chunks. Certificates and host names are always verified (VOCARI_CA_FILE adds one
// trusted authority). Failures inside the client go out as error reports; the
// operations themselves answer with a boolean or a byte count and never throw.
// Not safe for concurrent use: one owner drives it, one exchange at a time.
class WebRequest {
  public:
    WebRequest();
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Remembers the service's address; makes no network traffic yet. False (and a
    // report) for a scheme other than http, https or ftp, and when the machine is on
    // no network (only loopback up) and the host is not this machine.
    bool open(std::string_view url, std::string_view user, std::string_view password,
              std::string_view agent);
    void clearFields();
    void addField(std::string_view name, std::string_view value);
    // Sends the fields as an urlencoded POST (HTTP/1.0) to `path` and waits for the
    // answer. True when the request was sent and answered, whatever the HTTP status.
    bool post(std::string_view path);
    // Copies up to `size` bytes of the response body into `buffer` (not terminated).
    // 0 at the end of the body or on failure; a body cut short is handed out as far as
    // it came, and then the read fails (with a report).
    size_t read(char* buffer, size_t size);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    ConnectionKind kind() const { return kind_; }
    const std::string& lastPath() const { return lastPath_; }
    const std::vector<FormField>& fields() const { return fields_; }

    // Largest response body kept; a longer one is cut there and its read fails.
    static constexpr size_t kMaxBody = 1 << 20;

  private:
    struct Session;
    void closeRequest();
    static std::string errorLine(ConnectionKind kind, std::string_view host, int port,
                                 std::string_view path, std::string_view failure, int code);
    void reportRequestFailure(std::string_view path, std::string_view failure);

    std::unique_ptr<Session> session_;  // the curl handle; null until open succeeds
    std::string host_;
    int port_ = 0;
    ConnectionKind kind_ = ConnectionKind::Https;
    std::string user_;
    std::string password_;
    std::string agent_;
    std::string lastPath_;
    std::vector<FormField> fields_;

    enum class Request { None, Reading, Finished };
    Request request_ = Request::None;  // Reading after a post, Finished once read gave 0
    std::string body_;                 // the current response body, as far as it came
    size_t bodyOffset_ = 0;
    int bodyError_ = 0;  // the library's error that cut the body short; 0 when whole
    int lastError_ = 0;  // the library's error code of the last operation, for reports
};

}  // namespace vocari

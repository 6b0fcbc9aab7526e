#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vocari {

// What the status line of a response says.
struct HttpStatus {
    bool ok = false;  // every part of the line was as expected
    unsigned major = 0;
    unsigned minor = 0;
    int code = 0;
    size_t headersBegin = 0;          // offset of the first header line
    std::optional<size_t> bodyBegin;  // just after the first empty line, when there is one
};

// "HTTP/" major "." minor, one space, three digits, a space, the rest of the line up to
// CR LF. A code without a reason phrase after it is rejected.
HttpStatus parseStatusLine(std::string_view response);

// The value of the first "Content-Length" inside `headers` (the text up to the end of
// the empty line), read like the C library's "%i" conversion: "010" is octal 8, "0x10"
// is 16. Empty when there is none, it cannot be read, or it is negative.
std::optional<long long> contentLengthOf(std::string_view headers);

// Shown when a proxy on the way asks for credentials (answer 407). The UI installs one
// that opens a message box; until then the request only notes that it happened.
class ProxyAuthNotice {
  public:
    virtual ~ProxyAuthNotice() = default;
    // Called on the thread that made the request, which for reports is the report
    // sender thread: a UI implementation hands the box over to the UI thread.
    virtual void proxyAuthenticationRequired(const std::string& text) = 0;
};

// Any thread. Null restores the default (nothing shown). Returns the previous one.
std::shared_ptr<ProxyAuthNotice> setProxyAuthNotice(std::shared_ptr<ProxyAuthNotice> notice);
// How many 407 answers this process has seen; any thread.
int proxyAuthAnswersSeen();

inline constexpr char kProxyAuthText[] =
    "Proxy wymaga autoryzacji.\nMusisz w ustawieniach programu podać\ndane autoryzacyjne dla "
    "proxy";

// One HTTP/1.0 request over a fresh plain TCP connection; the whole response comes back
// in one buffer. Sockets are non-blocking and every wait is a 1-second poll round, so a
// stop request or the end of the time budget is noticed within a second.
class SocketHttpClient {
  public:
    struct Options {
        // Whole-exchange budget once connected; 0 means no limit.
        int budgetSeconds = 180;
        // 1-second rounds in which one of the started connections must complete.
        int connectRounds = 15;
        // Name lookup; empty means the system resolver. Tests give a host several
        // addresses with it.
        std::function<std::vector<in_addr>(const std::string& host)> resolve;
        // Looked at after every wait round; a stop ends the request as a failure.
        std::stop_token stop;
    };

    struct Response {
        bool ok = false;    // a response arrived, its status line parses and it is not 407
        std::string bytes;  // status line, headers and body as received
        HttpStatus status;
    };

    SocketHttpClient();
    explicit SocketHttpClient(Options options);

    // Thread-safe: keeps no state between requests apart from the process's user agent.
    Response httpRequest(const std::string& host, uint16_t port, std::string_view method,
                         std::string_view path, std::string_view body) const;

    // Where the response reader gets its bytes from.
    class ByteSource {
      public:
        static constexpr long kTimedOut = -2;
        virtual ~ByteSource() = default;
        // > 0 bytes read, 0 the peer closed, kTimedOut, or another negative error.
        virtual long receive(char* buffer, size_t size) = 0;
    };

    // Reads one response: headers (at most kHeaderLimit bytes up to the empty line), then
    // Content-Length bytes of body, or everything up to the close when there is no
    // length. Returns the byte count in `out`, or a negative value on failure.
    static long readResponse(ByteSource& source, std::string& out);

    // The request text: request line, the fixed headers and the body.
    static std::string buildRequest(const std::string& host, uint16_t port, std::string_view method,
                                    std::string_view path, std::string_view body);

    // Chosen once per process from a fixed table of six.
    static std::string_view userAgent();

    static constexpr size_t kHeaderLimit = 4096;
    // A response larger than this is refused rather than allocated.
    static constexpr size_t kResponseLimit = 16 * 1024 * 1024;

  private:
    Options options_;  // read-only after construction
};

}  // namespace vocari

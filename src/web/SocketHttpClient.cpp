/*
 * Performs one HTTP/1.0 exchange over a plain IPv4 TCP connection. httpRequest builds the request,
 * resolves the host to at most 64 addresses, races non-blocking connects to all of them, sends,
 * and reads the response through a ByteSource into one buffer before parsing the status line.
 * Every wait is a poll of at most one second, after which the stop token and the Deadline are
 * checked again. A 407 answer bumps an atomic counter and goes to the ProxyAuthNotice held in a
 * global guarded by a mutex.
 */
#include "web/SocketHttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

namespace vocari {
namespace {

using Clock = std::chrono::steady_clock;

// Caps how many connects connectAny starts at once, since it opens one socket per address.
constexpr int kMaxAddresses = 64;
constexpr int kRoundMs = 1000;

std::mutex g_noticeMutex;                   // guards g_notice
std::shared_ptr<ProxyAuthNotice> g_notice;  // any thread, under g_noticeMutex
std::atomic<int> g_proxyAuthAnswers{0};     // any thread

// The end of a time budget; no end when the budget is 0.
class Deadline {
  public:
    explicit Deadline(int seconds)
        : limited_(seconds > 0), end_(Clock::now() + std::chrono::seconds(seconds)) {}
    bool passed() const { return limited_ && Clock::now() >= end_; }

  private:
    bool limited_;
    Clock::time_point end_;
};

// Owns one descriptor and closes it on destruction. It is move-only, so each socket has one owner,
// and the losing connects in connectAny close as their Fd objects go away.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// Waits in 1-second rounds. Returns the poll result of the round that saw an event, 0
// when the deadline passed or a stop was requested, -1 on a poll error.
int waitRounds(pollfd* fds, nfds_t count, const Deadline& deadline, const std::stop_token& stop) {
    for (;;) {
        if (stop.stop_requested() || deadline.passed()) return 0;
        // A round that times out (0) or is interrupted (EINTR) loops back, so stop and deadline
        // are checked again.
        const int ready = ::poll(fds, count, kRoundMs);
        if (ready > 0) return ready;
        if (ready < 0 && errno != EINTR) return -1;
    }
}

std::vector<in_addr> systemResolve(const std::string& host) {
    std::vector<in_addr> found;
    addrinfo hints{};
    // IPv4 only, as every socket here is AF_INET. A lookup failure gives an empty list, which
    // httpRequest treats as a failure.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
    for (addrinfo* it = list; it; it = it->ai_next) {
        found.push_back(reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr);
    }
    ::freeaddrinfo(list);
    return found;
}

std::vector<in_addr> addressesOf(const std::string& host, const SocketHttpClient::Options& opts) {
    in_addr dotted{};
    std::vector<in_addr> addresses;
    // A dotted IPv4 literal bypasses any resolver, including one given in opts.resolve.
    if (::inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        addresses.push_back(dotted);
    } else {
        addresses = opts.resolve ? opts.resolve(host) : systemResolve(host);
    }
    if (addresses.size() > kMaxAddresses) addresses.resize(kMaxAddresses);
    return addresses;
}

// Starts a connection to every address and keeps the first, in address order, that
// completes. A connection that fails is dropped at once instead of waiting out the
// rounds for it.
Fd connectAny(const std::vector<in_addr>& addresses, uint16_t port,
              const SocketHttpClient::Options& opts) {
    std::vector<Fd> started;
    for (const in_addr& address : addresses) {
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // When out of descriptors, no more connects start, but those already started are still
        // waited on.
        if (fd.get() < 0) break;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr = address;
        // A connect that completes at once wins outright; any error other than EINPROGRESS drops
        // that address.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
        if (errno == EINPROGRESS) started.push_back(std::move(fd));
    }

    // connectRounds, not the Deadline, bounds this phase: with the default 15, connects that never
    // complete cost about 15 seconds before an empty Fd comes back.
    for (int round = 0; round < opts.connectRounds && !started.empty(); ++round) {
        if (opts.stop.stop_requested()) return Fd();
        std::vector<pollfd> fds;
        for (const Fd& fd : started) fds.push_back({fd.get(), POLLOUT, 0});
        const int ready = ::poll(fds.data(), fds.size(), kRoundMs);
        if (ready < 0 && errno != EINTR) return Fd();
        if (ready <= 0) continue;
        std::vector<Fd> stillPending;
        for (size_t i = 0; i < fds.size(); ++i) {
            // Ready sockets whose SO_ERROR is set are neither chosen nor kept, so their Fd closes
            // when started is replaced.
            if (fds[i].revents == 0) {
                stillPending.push_back(std::move(started[i]));
                continue;
            }
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fds[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
                // Among the sockets ready in this round, the lowest index wins. Every other
                // started socket closes as started and stillPending are destroyed on return.
                Fd chosen = std::move(started[i]);
                int on = 1;
                int off = 0;
                ::setsockopt(chosen.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                ::setsockopt(chosen.get(), SOL_SOCKET, SO_KEEPALIVE, &off, sizeof off);
                return chosen;
            }
        }
        started = std::move(stillPending);
    }
    return Fd();
}

// Sends everything. Returns the count, 0 when the peer closed first, or -1.
long sendAll(int fd, std::string_view bytes, const Deadline& deadline,
             const std::stop_token& stop) {
    size_t sent = 0;
    bool peerSentData = false;
    while (sent < bytes.size()) {
        // POLLIN is watched only until the peer has sent data; after that, a readable socket would
        // wake poll at once every round and spin.
        pollfd p{fd, static_cast<short>(peerSentData ? POLLOUT : (POLLIN | POLLOUT)), 0};
        const int ready = waitRounds(&p, 1, deadline, stop);
        if (ready <= 0) return -1;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char probe;
            // Peeking leaves any early response bytes in the socket for readResponse. A 0 means
            // the peer closed in order, and sendAll then returns 0, which httpRequest treats as a
            // failure.
            const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            if (peeked == 0) return 0;
            if (peeked > 0) peerSentData = true;
            if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return -1;
            }
        }
        if (p.revents & POLLOUT) {
            // MSG_NOSIGNAL keeps a reset connection from raising SIGPIPE. A partial send advances
            // sent, and the loop waits for room again.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
            if (n > 0) sent += static_cast<size_t>(n);
        }
    }
    return static_cast<long>(sent);
}

// Feeds readResponse from the socket. It keeps references to the deadline and the stop token, so
// both must outlive it, as httpRequest's local deadline and options_ do.
class SocketSource : public SocketHttpClient::ByteSource {
  public:
    SocketSource(int fd, const Deadline& deadline, const std::stop_token& stop)
        : fd_(fd), deadline_(deadline), stop_(stop) {}
    long receive(char* buffer, size_t size) override {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            const int ready = waitRounds(&p, 1, deadline_, stop_);
            // waitRounds returns 0 for both a passed deadline and a stop, so a stop is reported as
            // kTimedOut too.
            if (ready == 0) return kTimedOut;
            if (ready < 0) return -1;
            const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
            if (n >= 0) return static_cast<long>(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
    }

  private:
    int fd_;
    const Deadline& deadline_;
    const std::stop_token& stop_;
};

constexpr std::string_view kUserAgents[] = {
    "Mozilla/4.7 [en] (Win98; I)",
    "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)",
    "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; DigExt)",
    "Mozilla/4.0 (compatible; MSIE 5.0; Windows NT)",
    "Mozilla/4.0 (compatible; MSIE 5.0; Windows NT; DigExt)",
    "Mozilla/4.04 [en] (Win95; I ;Nav)",
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

HttpStatus parseStatusLine(std::string_view text) {
    HttpStatus status;
    constexpr std::string_view kPrefix = "HTTP/";
    if (text.substr(0, kPrefix.size()) != kPrefix) return status;
    size_t pos = kPrefix.size();
    auto readNumber = [&](unsigned& value) {
        const size_t start = pos;
        value = 0;
        while (pos < text.size() && isDigit(text[pos])) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            if (value > 65535) return false;
            ++pos;
        }
        return pos > start;
    };
    if (!readNumber(status.major)) return status;
    if (pos >= text.size() || text[pos] != '.') return status;
    ++pos;
    if (!readNumber(status.minor)) return status;
    if (pos >= text.size() || text[pos] != ' ') return status;
    ++pos;
    if (pos + 4 > text.size()) return status;
    for (size_t i = 0; i < 3; ++i) {
        if (!isDigit(text[pos + i])) return status;
        status.code = status.code * 10 + (text[pos + i] - '0');
    }
    pos += 3;
    if (text[pos] != ' ') return status;
    const size_t lineEnd = text.find('\n', pos);
    // The line must end in CR LF. For "HTTP/1.0 200 OK\r\n\r\n" the LF is at 16, so headersBegin
    // is 17. The search starts at the CR (15), so a response without headers still finds its empty
    // line there, and bodyBegin is 19.
    if (lineEnd == std::string_view::npos || text[lineEnd - 1] != '\r') return status;
    status.headersBegin = lineEnd + 1;
    const size_t emptyLine = text.find("\r\n\r\n", lineEnd - 1);
    if (emptyLine != std::string_view::npos) status.bodyBegin = emptyLine + 4;
    status.ok = true;
    return status;
}

std::optional<long long> contentLengthOf(std::string_view headers) {
    constexpr std::string_view kName = "Content-Length";
    const size_t at = headers.find(kName);
    if (at == std::string_view::npos) return std::nullopt;
    // Skips the name and one more character, taken to be the colon; strtoll then skips any blanks.
    // The find is case-sensitive, so "content-length" is not seen.
    const size_t valueBegin = at + kName.size() + 1;
    if (valueBegin >= headers.size()) return std::nullopt;
    // strtoll with base 0 reads exactly what "%i" reads; it needs a terminated copy.
    const std::string value(headers.substr(valueBegin));
    char* end = nullptr;
    errno = 0;
    // The copy runs to the end of the headers, but strtoll stops at the first character outside
    // the number, e.g. at the CR in "Content-Length: 0x10\r\n", giving 16.
    const long long length = std::strtoll(value.c_str(), &end, 0);
    if (end == value.c_str() || errno == ERANGE || length < 0) return std::nullopt;
    return length;
}

std::shared_ptr<ProxyAuthNotice> setProxyAuthNotice(std::shared_ptr<ProxyAuthNotice> notice) {
    std::lock_guard lock(g_noticeMutex);
    g_notice.swap(notice);
    return notice;
}

int proxyAuthAnswersSeen() { return g_proxyAuthAnswers.load(); }

SocketHttpClient::SocketHttpClient() = default;

SocketHttpClient::SocketHttpClient(Options options) : options_(std::move(options)) {}

std::string_view SocketHttpClient::userAgent() {
    // A function-local static is initialised once, in a thread-safe way. Seeding from the clock
    // lets the choice vary between runs but keeps it fixed within one.
    static const size_t index = [] {
        std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)));
        return generator() % std::size(kUserAgents);
    }();
    return kUserAgents[index];
}

std::string SocketHttpClient::buildRequest(const std::string& host, uint16_t port,
                                           std::string_view method, std::string_view path,
                                           std::string_view body) {
    std::string request;
    request.reserve(1024 + body.size());
    auto header = [&](std::string_view name, std::string_view value) {
        request.append(name).append(": ").append(value).append("\r\n");
    };
    request.append(method).append(" ").append(path).append(" HTTP/1.0\r\n");
    // A port other than the default belongs in Host, or virtual hosts on it break.
    header("Host", port == 80 ? host : host + ":" + std::to_string(port));
    header("Accept",
           "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, "
           "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, */*");
    header("Accept-Language", "pl");
    if (!body.empty()) header("Content-Type", "application/x-www-form-urlencoded");
    header("User-Agent", userAgent());
    if (!body.empty()) header("Content-Length", std::to_string(body.size()));
    header("Pragma", "no-cache");
    request.append("\r\n").append(body);
    return request;
}

long SocketHttpClient::readResponse(ByteSource& source, std::string& out) {
    // The header phase reads into a fixed buffer of kHeaderLimit bytes; headers that fill it
    // without an empty line fail with -1.
    out.assign(kHeaderLimit, '\0');
    size_t held = 0;
    size_t headerEnd = 0;
    for (;;) {
        if (held == kHeaderLimit) {
            out.clear();
            return -1;
        }
        const long n = source.receive(out.data() + held, kHeaderLimit - held);
        if (n < 0) {
            out.clear();
            return n;
        }
        if (n == 0) {
            // The peer closed before the headers ended: what came is still parsed.
            out.resize(held);
            return static_cast<long>(held);
        }
        // Only the new bytes and the three before them can complete the empty line.
        const size_t from = held >= 3 ? held - 3 : 0;
        // Example: held is 10 with "\r\n\r" at 7..9, and a new "\n" arrives. The search from 7
        // finds the empty line at 7, so headerEnd is 11.
        held += static_cast<size_t>(n);
        const size_t found = std::string_view(out.data(), held).find("\r\n\r\n", from);
        if (found != std::string_view::npos) {
            headerEnd = found + 4;
            break;
        }
    }

    const std::string_view headers(out.data(), headerEnd);
    if (headers.find("Content-Length") != std::string_view::npos) {
        const std::optional<long long> length = contentLengthOf(headers);
        // Comparing against kResponseLimit - headerEnd, where headerEnd is at most kHeaderLimit,
        // rules out both an oversized body and an overflowing total. An unreadable or negative
        // length fails too.
        if (!length || static_cast<unsigned long long>(*length) > kResponseLimit - headerEnd) {
            out.clear();
            return -1;
        }
        const size_t total = headerEnd + static_cast<size_t>(*length);
        // held can already exceed total when the header reads brought more than the stated body,
        // so the buffer must not shrink below held yet.
        out.resize(std::max(total, held));
        while (held < total) {
            const long n = source.receive(out.data() + held, total - held);
            if (n <= 0) {
                out.clear();
                return n < 0 ? n : -1;
            }
            held += static_cast<size_t>(n);
        }
        // Bytes that came with the last read beyond the stated length are not ours.
        out.resize(total);
        return static_cast<long>(total);
    }

    // No length: the body ends when the peer closes.
    for (;;) {
        // The buffer grows in kHeaderLimit steps; at kResponseLimit, reading stops and the bytes
        // held so far are returned.
        if (held == out.size()) {
            if (out.size() >= kResponseLimit) break;
            out.resize(out.size() + kHeaderLimit);
        }
        const long n = source.receive(out.data() + held, out.size() - held);
        if (n == ByteSource::kTimedOut) {
            out.clear();
            return -1;
        }
        // Only a timeout or stop fails here; a close or any other receive error ends the body with
        // the bytes already held.
        if (n <= 0) break;
        held += static_cast<size_t>(n);
    }
    out.resize(held);
    return static_cast<long>(held);
}

SocketHttpClient::Response SocketHttpClient::httpRequest(const std::string& host, uint16_t port,
                                                         std::string_view method,
                                                         std::string_view path,
                                                         std::string_view body) const {
    Response response;
    const std::string request = buildRequest(host, port, method, path, body);

    // The budget covers the connect as well; the connect has its own rounds besides.
    const Deadline deadline(options_.budgetSeconds);
    const std::vector<in_addr> addresses = addressesOf(host, options_);
    if (addresses.empty()) return response;
    // connectAny is bounded by connectRounds rather than this deadline, so the deadline is checked
    // again once it returns.
    Fd fd = connectAny(addresses, port, options_);
    if (fd.get() < 0 || deadline.passed()) return response;

    // A failed send, or a peer that closed during it, gives an empty response whose ok is false.
    if (sendAll(fd.get(), request, deadline, options_.stop) <= 0) return response;

    SocketSource source(fd.get(), deadline, options_.stop);
    const long received = readResponse(source, response.bytes);
    fd.reset();
    if (received < 1) {
        response.bytes.clear();
        return response;
    }
    response.status = parseStatusLine(response.bytes);
    if (!response.status.ok) return response;
    // A 407 is counted and shown but leaves ok false, so callers see a failed request.
    if (response.status.code == 407) {
        g_proxyAuthAnswers.fetch_add(1);
        std::shared_ptr<ProxyAuthNotice> notice;
        {
            std::lock_guard lock(g_noticeMutex);
            // The notice is copied out and called outside the lock, so a notice that installs
            // another does not deadlock, and it stays alive while it runs.
            notice = g_notice;
        }
        if (notice) notice->proxyAuthenticationRequired(kProxyAuthText);
        return response;
    }
    response.ok = true;
    return response;
}

}  // namespace vocari

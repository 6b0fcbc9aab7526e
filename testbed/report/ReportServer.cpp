#include "ReportServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "web/FormEncoding.h"

namespace testbed {
namespace {

constexpr size_t kRequestLimit = 1024 * 1024;

// Reads one request: up to the empty line, then Content-Length bytes (or to the close).
bool readRequest(int fd, std::string& head, std::string& body) {
    std::string text;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    size_t needed = std::string::npos;
    while (text.size() < needed && text.size() < kRequestLimit) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = text.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const size_t at = text.find("Content-Length:");
                if (at != std::string::npos && at < headEnd) {
                    needed = headEnd + 4 + std::strtoul(text.c_str() + at + 15, nullptr, 10);
                } else if (text.rfind("GET ", 0) == 0) {
                    // A GET (the banner's) has no body: it ends with its head. Waiting for
                    // more held every banner back by the five-second read limit.
                    needed = headEnd + 4;
                }
            }
        }
    }
    if (headEnd == std::string::npos) return false;
    head = text.substr(0, headEnd);
    body = text.substr(headEnd + 4);
    return true;
}

void sendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// The advertisement the main window shows above its tabs: a page the size of the
// banner strip, so the demo shows what a user would see. Both lines have line boxes of
// their own font's height: a second line inside the link's 16-pixel default line box sat
// so low that the strip cut off its descenders.
std::string bannerResponse() {
    static const std::string page =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
        "html,body{margin:0;overflow:hidden;font-family:'DejaVu Sans Condensed',sans-serif}"
        "a{display:block;box-sizing:border-box;height:33px;padding:2px 10px;color:#2f5a12;"
        "text-decoration:none;background:linear-gradient(#f6fbe9,#dcecbc)}"
        "b{display:block;font-size:13px;line-height:16px}"
        "span{display:block;font-size:11px;line-height:13px;color:#4d6b2c}</style></head><body>"
        "<a href=\"https://www.vocari.example/\" target=\"_blank\"><b>Niemcy od 0,05 "
        "PLN/min</b><span>Do\u0142aduj konto i dzwo\u0144 taniej</span></a></body></html>";
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\n\r\n" + page;
}

}  // namespace

std::string ReportServer::Report::field(const std::string& name) const {
    const auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

ReportServer::ReportServer() : ReportServer(Options{}) {}

ReportServer::ReportServer(Options options) : options_(std::move(options)) {}

ReportServer::~ReportServer() { stop(); }

bool ReportServer::start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return false;
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(options_.port);
    if (::inet_pton(AF_INET, options_.bindAddress.c_str(), &at.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        listener_ = -1;
        return false;
    }
    socklen_t length = sizeof at;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

void ReportServer::stop() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listener_);
    listener_ = -1;
    std::lock_guard lock(mutex_);
    for (const int fd : heldOpen_) ::close(fd);
    heldOpen_.clear();
}

std::string ReportServer::hostAndPort() const {
    return options_.bindAddress + ":" + std::to_string(port_);
}

std::vector<ReportServer::Report> ReportServer::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

size_t ReportServer::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

bool ReportServer::waitForReports(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

bool ReportServer::waitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

void ReportServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        changed_.notify_all();
        if (options_.neverAnswer) {
            std::lock_guard lock(mutex_);
            heldOpen_.push_back(fd);
            continue;
        }
        serve(fd);
        ::close(fd);
    }
}

void ReportServer::serve(int fd) {
    std::string head;
    std::string body;
    if (!readRequest(fd, head, body)) return;
    Report report;
    const size_t lineEnd = head.find("\r\n");
    report.requestLine = head.substr(0, lineEnd);
    report.headers = lineEnd == std::string::npos ? std::string() : head.substr(lineEnd + 2);
    report.body = body;
    if (report.requestLine.rfind("GET /getphonebanner.asp", 0) == 0) {
        // The accept loop closes the connection; closing it here as well could close a
        // descriptor that another thread has been given meanwhile.
        sendAll(fd, bannerResponse());
        return;
    }
    if (report.requestLine.rfind("POST /report.php HTTP/", 0) != 0) {
        sendAll(fd, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string pair = body.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (!pair.empty()) {
            report.fields[vocari::percentDecode(pair.substr(0, equals))] =
                equals == std::string::npos ? std::string()
                                            : vocari::percentDecode(pair.substr(equals + 1));
        }
        start = end + 1;
    }
    // Recorded before the answer goes out: a client that has its answer may look at the
    // recorded reports at once, and must find its own among them.
    {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
    }
    changed_.notify_all();
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nOK");
}

}  // namespace testbed

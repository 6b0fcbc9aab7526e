#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vocari::test {

// A TCP peer on a loopback address that plays a script: the script gets
// the accepted socket and does what the case needs (answer, trickle, close, stay mute).
class ScriptedPeer {
  public:
    using Script = std::function<void(int fd)>;

    explicit ScriptedPeer(Script script, const char* address = "127.0.0.1", uint16_t port = 0)
        : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &at.sin_addr);
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
                 ::listen(listener_, 4) == 0;
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { run(); });
    }

    ~ScriptedPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    bool accepted() const { return accepted_.load(); }

    // Reads one request: up to the empty line, then Content-Length bytes.
    static std::string readRequest(int fd) {
        std::string text;
        char buffer[4096];
        size_t needed = std::string::npos;
        while (text.size() < needed) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            const size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos && needed == std::string::npos) {
                needed = end + 4;
                const size_t at = text.find("Content-Length: ");
                if (at != std::string::npos && at < end) needed += std::stoul(text.substr(at + 16));
            }
        }
        return text;
    }

    static void sendText(int fd, const std::string& text) {
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

  private:
    void run() {
        // Every connection gets the script, one after the other, until the destructor
        // shuts the listener down.
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            accepted_ = true;
            script_(fd);
            ::close(fd);
        }
    }

    Script script_;
    int listener_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};  // written by the peer thread
    std::thread thread_;                 // the peer; joined in the destructor
};

}  // namespace vocari::test

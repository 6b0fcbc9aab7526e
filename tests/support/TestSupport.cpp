/*
 * Provides shared test helpers: a uniquely named temporary folder removed on destruction, an
 * environment variable set for a scope and then restored or unset, a report channel that stores
 * submissions under a mutex instead of sending them, and a loopback port with no listener.
 */
#include "support/TestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

namespace vocari::test {

TempDir::TempDir() {
    std::random_device random;
    // Tries up to 100 random names. create_directory returns false when the name already exists,
    // so a collision simply moves on to the next attempt, and only 100 collisions in a row lead to
    // the throw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() / ("vocari-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    // Records whether the variable existed, so the destructor can tell an empty old value from an
    // unset one.
    if (const char* old = std::getenv(name_.c_str())) {
        hadValue_ = true;
        oldValue_ = old;
    }
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_)
        ::setenv(name_.c_str(), oldValue_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::shared_ptr<RecordingReports> RecordingReports::install() {
    auto channel = std::make_shared<RecordingReports>();
    // Installs the channel for every report the program submits; the returned pointer lets the
    // caller read what was recorded.
    setReportChannel(channel);
    return channel;
}

void RecordingReports::submit(const std::string& location, const std::string& category,
                              const std::string& xml) {
    std::lock_guard lock(mutex_);
    entries_.push_back({location, category, xml});
}

std::vector<RecordingReports::Entry> RecordingReports::entries() const {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can iterate it while other threads keep
    // submitting.
    return entries_;
}

// Binding to port 0 on loopback makes the kernel choose a free port, which getsockname reads back.
// The socket is then closed without listening.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace vocari::test

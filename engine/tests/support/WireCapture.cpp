/*
 * Runs tshark as a child process that captures the engine's UDP port on loopback, and later asks
 * tshark to decode the saved file as IAX2 fields. start forks and execs tshark with its output
 * sent to a log file, waits for "Capturing on" in that log, and then uses the probe to confirm
 * that packets are really being taken. The probe is a loopback socket on a port the capture also
 * listens to: once tshark logs a datagram sent to it, everything sent before it has been captured.
 * stop probes once more and then sends SIGINT, and decode reads the finished file.
 */
#include "support/WireCapture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/Eventually.h"

namespace vocari::test {

std::string findTshark() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
        const std::string path = std::string(dir) + "/tshark";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Capture::Capture(std::string tshark, uint16_t port, std::string dir)
    : tshark_(std::move(tshark)),
      port_(port),
      file_(dir + "/iax.pcapng"),
      log_(dir + "/tshark.log") {
    // A port of the test's own that the capture also takes: a datagram sent to it and
    // seen by tshark proves that all sent before it has been captured.
    probe_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (probe_ >= 0 && bind(probe_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        getsockname(probe_, reinterpret_cast<sockaddr*>(&at), &len) == 0)
        probePort_ = ntohs(at.sin_port);
}

Capture::~Capture() {
    stop();
    if (probe_ >= 0) close(probe_);
}

int Capture::probesSeen() const {
    // tshark prints a line per packet it takes (-P -l), the probe's port at both ends.
    const std::string text = readFile(log_);
    // tshark's per-packet line may show the arrow between ports as a Unicode sign or as ASCII, so
    // both spellings are counted.
    const std::string mark = std::to_string(probePort_) + " \u2192 " + std::to_string(probePort_);
    const std::string markAscii = std::to_string(probePort_) + " -> " + std::to_string(probePort_);
    int seen = 0;
    for (const auto& m : {mark, markAscii})
        for (size_t at = text.find(m); at != std::string::npos; at = text.find(m, at + 1)) ++seen;
    return seen;
}

bool Capture::probe() {
    if (probePort_ == 0) return false;
    const int before = probesSeen();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(probePort_);
    // Sent again now and then: tshark may not have been taking packets yet.
    for (int round = 0; round < 100; ++round) {
        sendto(probe_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        char sink[16];
        while (recv(probe_, sink, sizeof sink, MSG_DONTWAIT) > 0) continue;
        // There are 100 rounds of up to 100 ms each, so a capture that never shows the probe is
        // given up after about ten seconds.
        if (eventually([&] { return probesSeen() > before; }, std::chrono::milliseconds(100)))
            return true;
    }
    return false;
}

void Capture::start() {
    ASSERT_NE(probePort_, 0) << "no port for the capture's probe";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        // The child sends stdout and stderr to the log so that start and probesSeen can read
        // tshark's messages and packet lines.
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string filter =
            "udp port " + std::to_string(port_) + " or udp port " + std::to_string(probePort_);
        execl(tshark_.c_str(), "tshark", "-i", "lo", "-f", filter.c_str(), "-w", file_.c_str(),
              "-P", "-l", static_cast<char*>(nullptr));
        // This is reached only if exec fails; the parent then sees the child exit and fails the
        // test with the log.
        _exit(127);
    }
    // The wait ends either on tshark's message or on the child's exit, so a tshark that dies early
    // does not take the full ten seconds.
    const bool capturing = eventually(
        [&] {
            int status = 0;
            return readFile(log_).find("Capturing on") != std::string::npos ||
                   waitpid(pid_, &status, WNOHANG) == pid_;
        },
        std::chrono::seconds(10));
    // The message is checked again because the wait may have ended only because the child exited.
    if (!capturing || readFile(log_).find("Capturing on") == std::string::npos) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        FAIL() << "tshark could not capture on lo:\n" << readFile(log_);
    }
    // The message comes just before the first packet is taken.
    ASSERT_TRUE(probe()) << "tshark takes no packets:\n" << readFile(log_);
}

void Capture::stop() {
    // pid_ is -1 when the capture was never started or was already stopped, so an explicit stop
    // followed by the destructor's stop is harmless.
    if (pid_ <= 0) return;
    // Everything sent so far is in the file once the probe after it is.
    EXPECT_TRUE(probe()) << "tshark stopped taking packets:\n" << readFile(log_);
    // SIGINT lets tshark finish the file as Ctrl-C would; waitpid then reaps it before decode
    // reads the file.
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<std::vector<std::string>> Capture::decode(
    const std::vector<std::string>& fields) const {
    // -d reads the engine's port as IAX2, and -Y keeps only that port, so the probe datagrams give
    // no rows. -T fields prints one tab-separated line per frame.
    std::string command = tshark_ + " -r " + file_ + " -d udp.port==" + std::to_string(port_) +
                          ",iax2" + " -Y udp.port==" + std::to_string(port_) + " -T fields";
    for (const auto& f : fields) command += " -e " + f;
    command += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    // If tshark cannot be started, the result is no rows.
    if (!pipe) return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::vector<std::string> row;
        std::stringstream s(text);
        std::string cell;
        while (std::getline(s, cell, '\t')) row.push_back(cell);
        // Padding or trimming gives every row exactly one cell per requested field, so a frame
        // that lacks trailing fields still has its cells, left empty.
        row.resize(fields.size());
        rows.push_back(row);
    }
    pclose(pipe);
    return rows;
}

}  // namespace vocari::test

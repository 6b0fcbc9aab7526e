#include "support/WireCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
      log_(dir + "/tshark.log") {}

Capture::~Capture() { stop(); }

void Capture::start() {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
        const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        const std::string filter = "udp port " + std::to_string(port_);
        execl(tshark_.c_str(), "tshark", "-i", "lo", "-f", filter.c_str(), "-w", file_.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        if (readFile(log_).find("Capturing on") != std::string::npos) {
            usleep(500 * 1000);  // the message comes just before the first packet is taken
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            FAIL() << "tshark could not capture on lo:\n" << readFile(log_);
        }
        usleep(50 * 1000);
    }
    FAIL() << "tshark did not start capturing:\n" << readFile(log_);
}

void Capture::stop() {
    if (pid_ <= 0) return;
    usleep(300 * 1000);
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::vector<std::vector<std::string>> Capture::decode(
    const std::vector<std::string>& fields) const {
    std::string command =
        tshark_ + " -r " + file_ + " -d udp.port==" + std::to_string(port_) + ",iax2 -T fields";
    for (const auto& f : fields) command += " -e " + f;
    command += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::vector<std::string> row;
        std::stringstream s(text);
        std::string cell;
        while (std::getline(s, cell, '\t')) row.push_back(cell);
        row.resize(fields.size());
        rows.push_back(row);
    }
    pclose(pipe);
    return rows;
}

}  // namespace vocari::test

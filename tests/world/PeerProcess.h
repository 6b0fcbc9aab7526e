#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vocari::test {

// A child process started from the build's bin folder with its standard output on a pipe,
// so a test can read what it reports line by line. Killed and reaped with the object.
class PeerProcess {
  public:
    PeerProcess(const std::string& program, const std::vector<std::string>& arguments,
                const std::vector<std::string>& extraEnvironment);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    static std::string binPath(const std::string& program);

    // The next line of output without its line feed, or nothing when none came in time
    // or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // All remaining output, up to the end of the pipe.
    std::string readAll();
    // Waits for the exit and gives the exit status (-1 when killed by a signal).
    int wait();
    // Waits for the exit and gives the status as waitpid() tells it (signal, core dump).
    int waitStatus();
    void kill(int signal);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    bool reaped_ = false;
    std::string pending_;
};

}  // namespace vocari::test

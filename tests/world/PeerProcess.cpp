/*
 * Starts a child with posix_spawn, with its standard output on a pipe whose read end the object
 * keeps. readLine splits the output at line feeds through the pending_ buffer, readAll drains it
 * to the end of the pipe, and wait or waitStatus reaps the child. The destructor sends SIGKILL to
 * a child not yet reaped, waits for it, then closes the pipe.
 */
#include "world/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace vocari::test {

std::string PeerProcess::binPath(const std::string& program) {
    return std::string(VOCARI_BIN_DIR) + "/" + program;
}

PeerProcess::PeerProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extraEnvironment) {
    int pipeFds[2];
    // Both ends are close-on-exec. The child keeps only the copy that dup2 puts on its stdout, and
    // the parent closes its write end after the spawn, so the pipe ends once the child's stdout is
    // closed.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The extra entries are placed ahead of the whole inherited environment.
    std::vector<std::string> envStorage(extraEnvironment);
    for (char** e = environ; *e != nullptr; ++e) envStorage.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStorage) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    // posix_spawn does no PATH search, so the program must be a path; binPath builds one in the
    // bin folder.
    int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    // A failed spawn closes the read end here, because the destructor does not run for a
    // constructor that throws.
    if (rc != 0) {
        ::close(output_);
        throw std::runtime_error("cannot start " + program);
    }
}

PeerProcess::~PeerProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    ::close(output_);
}

std::optional<std::string> PeerProcess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned without touching the pipe; a carriage return before
        // the line feed stays in the line.
        if (auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        // Once the time is up the pipe is still looked at without waiting, so a short
        // timeout (or none) reads what has already arrived rather than nothing at all.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{output_, POLLIN, 0};
        int ready = ::poll(&wait, 1, int(std::max<long>(left.count(), 0)));
        // An interrupted poll loops back and recomputes the time left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[512];
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        // On end of output, a trailing piece without a line feed stays in pending_, where readAll
        // still returns it.
        if (got <= 0) return std::nullopt;
        pending_.append(chunk, std::size_t(got));
    }
}

// Blocks until every write end is closed, starting from what readLine had already buffered.
std::string PeerProcess::readAll() {
    std::string text = std::move(pending_);
    pending_.clear();
    char chunk[512];
    for (;;) {
        ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(chunk, std::size_t(got));
    }
}

int PeerProcess::wait() {
    const int status = waitStatus();
    // Killed by a signal, for example the destructor's SIGKILL, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PeerProcess::waitStatus() {
    int status = 0;
    // waitpid is retried while a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

// Only sends the signal. reaped_ is unchanged, so the destructor still kills the child and waits
// for it.
void PeerProcess::kill(int signal) { ::kill(pid_, signal); }

}  // namespace vocari::test

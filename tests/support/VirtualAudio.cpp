/*
 * Runs the scripts/virtual-audio script to start and stop a private sound server and adopts the
 * environment the script prints. It also forks programs with optional redirected output and reaps
 * them. startVirtualAudio must run before any sound library reads the environment.
 */
#include "support/VirtualAudio.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vocari::test {

namespace {

// The script path is built from the source directory fixed at build time.
std::string script() { return std::string(VOCARI_SOURCE_DIR) + "/scripts/virtual-audio"; }

}  // namespace

bool startVirtualAudio(const std::filesystem::path& dir) {
    FILE* pipe = popen((script() + " start " + dir.string()).c_str(), "r");
    if (!pipe) return false;
    // The script prints the environment a client needs, NAME=value a line.
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        // Strips the trailing newline so it does not end up in the variable's value; lines with no
        // '=' are skipped.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            setenv(text.substr(0, eq).c_str(), text.substr(eq + 1).c_str(), 1);
    }
    // Success needs the script to have exited normally with status 0; a non-zero exit makes this
    // return false even after the variables have been set.
    return pclose(pipe) == 0;
}

bool stopVirtualAudio(const std::filesystem::path& dir) {
    return std::system((script() + " stop " + dir.string()).c_str()) == 0;
}

pid_t spawnProgram(const std::vector<std::string>& args, const std::string& out,
                   void (*inChild)()) {
    const pid_t pid = fork();
    // Child process: inChild runs first, then standard output is redirected if the file opens; if
    // it does not open, output stays where it was.
    if (pid == 0) {
        if (inChild) inChild();
        if (!out.empty()) {
            FILE* f = std::fopen(out.c_str(), "wb");
            if (f) dup2(fileno(f), 1);
        }
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit ends the child without running the parent's exit
        // handlers or flushing its copied stdio buffers.
        _exit(127);
    }
    return pid;
}

void finishProgram(pid_t pid, int signal) {
    // A failed fork returns -1 from spawnProgram, so this returns at once instead of waiting.
    if (pid <= 0) return;
    if (signal) kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace vocari::test

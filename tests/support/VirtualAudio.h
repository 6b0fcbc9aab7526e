#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// The private sound server of scripts/virtual-audio, and the player and recorder
// programs the tests and benchmarks drive its devices with.
namespace vocari::test {

// Starts the server with its files in `dir` and sets this process's environment to
// reach it (before the first sound library reads it). False when it did not start.
bool startVirtualAudio(const std::filesystem::path& dir);
// Stops the server started in `dir`; false when the script failed.
bool stopVirtualAudio(const std::filesystem::path& dir);

// Runs a program with its standard output to `out` (or left as it is); `inChild`, when
// given, runs in the child just before the program starts. Its process id.
pid_t spawnProgram(const std::vector<std::string>& args, const std::string& out = {},
                   void (*inChild)() = nullptr);
// Sends `signal` (none when 0) to the program and waits for it to end.
void finishProgram(pid_t pid, int signal);

}  // namespace vocari::test

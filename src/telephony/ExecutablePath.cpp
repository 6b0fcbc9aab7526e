/*
 * Resolves the running program's file through the /proc/self/exe link and derives the program's
 * name from it.
 */
#include "telephony/ExecutablePath.h"

#include <system_error>

namespace vocari {

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// The stem of an empty path is empty, so the name is empty when the link cannot be read.
std::string programName() { return executablePath().stem().string(); }

}  // namespace vocari

#pragma once

#include <filesystem>
#include <string>

namespace vocari {

// The running program's file, from /proc/self/exe; empty when it cannot be read.
std::filesystem::path executablePath();

// The executable's name without its extension: the caption of the program's own
// message boxes.
std::string programName();

}  // namespace vocari

#pragma once

#include <string>

namespace vocari::app {

// The program's version text ("1.0.0.14" until the first release), as error reports
// carry it. It is the version the build was configured with.
std::string GetProgramVersion();

}  // namespace vocari::app

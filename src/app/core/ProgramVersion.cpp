/*
 * Returns the version text compiled into the build configuration.
 */
#include "app/core/ProgramVersion.h"

#include <vocari/BuildConfig.h>

namespace vocari::app {

std::string GetProgramVersion() { return vocari::build::kVersion; }

}  // namespace vocari::app

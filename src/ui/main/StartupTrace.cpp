/*
 * Prints each start-up milestone to standard error at most once, stamped with wall-clock
 * milliseconds, and only when the environment switch is set.
 */
#include "ui/main/StartupTrace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace vocari::ui {

void markStartup(const char* milestone) {
    static const bool enabled = std::getenv("VOCARI_STARTUP_TRACE") != nullptr;
    if (!enabled) return;
    static std::set<std::string> reached;  // UI thread only
    // insert() reports false for a milestone already seen, so any repeat prints nothing.
    if (!reached.insert(milestone).second) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::fprintf(
        stderr, "vocari-startup: %s %lld\n", milestone,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stderr);
}

}  // namespace vocari::ui

// The test world as a program of its own, for the demo and for trying the program by
// hand: the same servers, users and environment the end-to-end tests and the start-up
// benchmark build. It prints the environment as shell lines and the demo user's command
// line, then READY, and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "PortArgument.h"
#include "world/TestWorld.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Quoted for a POSIX shell: the value between single quotes, each quote written out.
std::string shellQuoted(const std::string& value) {
    std::string quoted = "'";
    for (const char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

int main(int argc, char** argv) {
    vocari::test::TestWorld::Options options;
    for (int i = 1; i < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (ok && arg == "--account-port")
            ok = testbed::parsePort(value, options.accountPort);
        else if (ok && arg == "--iax-port")
            ok = testbed::parsePort(value, options.iaxPort);
        else if (ok && arg == "--report-port")
            ok = testbed::parsePort(value, options.reportPort);
        else if (ok && arg == "--ring-ms")
            options.ringMs = std::atoi(value);
        else
            ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: vocari-test-world [--account-port N] [--iax-port N] "
                         "[--report-port N] [--ring-ms N]\n");
            return 2;
        }
    }
    try {
        vocari::test::TestWorld world(options);
        for (const auto& [name, value] : world.environment())
            std::printf("export %s=%s\n", name.c_str(), shellQuoted(value).c_str());
        std::string line;
        for (const std::string& argument : vocari::test::TestWorld::demoCommandLine())
            line += " " + argument;
        std::printf("COMMAND%s\n", line.c_str());
        std::printf("READY account=%u iax=%u report=%u\n", world.account().port(),
                    world.iax().port(), world.reports().port());
        std::fflush(stdout);

        std::signal(SIGINT, [](int) { g_stop = 1; });
        std::signal(SIGTERM, [](int) { g_stop = 1; });
        while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vocari-test-world: %s\n", error.what());
        return 1;
    }
    return 0;
}

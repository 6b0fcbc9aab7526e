// The local servers in one program, for the demo and for hand testing: the account
// service (HTTPS), the IAX2 server and the report server on loopback.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "PortArgument.h"
#include "UserStore.h"
#include "account/AccountService.h"
#include "iax/DialPlan.h"
#include "iax/IaxServer.h"
#include "report/ReportServer.h"

namespace {

// Written only by the signal handlers and polled by the main loop; sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t g_stop = 0;

void usage() {
    std::fprintf(
        stderr,
        "usage: vocari-testbed --users FILE --cert-dir DIR [--account-port N] [--iax-port N]\n"
        "                      [--report-port N] [--ring-ms N]\n"
        "       vocari-testbed --dial-plan\n"
        "Ports default to 0 (ephemeral). Prints one READY line with the ports in use.\n"
        "--dial-plan prints what the VoIP server does with each number, and exits.\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string usersFile;
    std::string certDir;
    uint16_t accountPort = 0, iaxPort = 0, reportPort = 0;
    int ringMs = 2000;
    // Honoured only as the sole argument; mixed with others it reaches the loop, matches no option
    // and ends in usage with exit code 2.
    if (argc == 2 && std::string(argv[1]) == "--dial-plan") {
        std::fputs(testbed::DialPlan::standard().describe().c_str(), stdout);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so an option given last has none, sets ok false and fails
        // with usage.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = value != nullptr;
        if (arg == "--users" && ok)
            usersFile = value;
        else if (arg == "--cert-dir" && ok)
            certDir = value;
        else if (arg == "--account-port" && ok)
            ok = testbed::parsePort(value, accountPort);
        else if (arg == "--iax-port" && ok)
            ok = testbed::parsePort(value, iaxPort);
        else if (arg == "--report-port" && ok)
            ok = testbed::parsePort(value, reportPort);
        else if (arg == "--ring-ms" && ok)
            ringMs = std::atoi(value);
        else
            ok = false;
        if (!ok) {
            usage();
            return 2;
        }
        // Skips the value just consumed; reached only when the option was accepted.
        ++i;
    }
    // Both are required; the ports may be left out and then default to 0, an ephemeral port.
    if (usersFile.empty() || certDir.empty()) {
        usage();
        return 2;
    }

    testbed::UserStore users;
    std::string error;
    if (!users.loadFile(usersFile, &error)) {
        std::fprintf(stderr, "vocari-testbed: %s\n", error.c_str());
        return 1;
    }

    // The certificate and key are expected in the cert dir as server.pem and server.key.
    testbed::AccountService account(users, {.port = accountPort,
                                            .certFile = certDir + "/server.pem",
                                            .keyFile = certDir + "/server.key"});
    testbed::IaxServer::Options iaxOptions;
    iaxOptions.port = iaxPort;
    iaxOptions.ringMs = ringMs;
    testbed::IaxServer iax(users, iaxOptions);
    testbed::ReportServer report(testbed::ReportServer::Options{.port = reportPort});

    // The || stops at the first server that fails, so later ones are never started; returning
    // leaves those already started to their destructors.
    if (!account.start() || !iax.start() || !report.start()) {
        std::fprintf(stderr, "vocari-testbed: a server could not start (port in use?)\n");
        return 1;
    }
    // Printed only once all three have bound, with the ports actually in use (those asked as 0
    // included); flushed because a piped stdout is buffered and a parent waiting for READY would
    // otherwise stall.
    std::printf("READY account=%u iax=%u report=%u\n", account.port(), iax.port(), report.port());
    std::fflush(stdout);

    // The handlers only set the flag; the loop below checks it every 100 ms, so shutdown may lag
    // by that much.
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // Stopped in the reverse of the order they were started.
    report.stop();
    iax.stop();
    account.stop();
    return 0;
}

/*
 * Builds the loopback test world around one shared user store: the account, IAX2 and report
 * servers are constructed over it, the demo users are loaded, and then each server is started.
 * environment() and demoCommandLine() then describe that world to the program under test.
 */
#include "world/TestWorld.h"

#include <unistd.h>

#include <stdexcept>

#include "support/TestSupport.h"

namespace vocari::test {
namespace {

// Sets min and max refresh to the same value, so the IAX2 server always grants exactly
// refreshSeconds (60 by default).
testbed::IaxServer::Options iaxOptions(const TestWorld::Options& options) {
    testbed::IaxServer::Options iax;
    iax.port = options.iaxPort;
    iax.ringMs = options.ringMs;
    iax.minRefresh = iax.maxRefresh = options.refreshSeconds;
    iax.busyHangupMs = options.busyHangupMs;
    return iax;
}

}  // namespace

TestWorld::TestWorld(Options options)
    : account_(users_, {.port = options.accountPort,
                        .certFile = certPath("server.pem"),
                        .keyFile = certPath("server.key")}),
      iax_(users_, iaxOptions(options)),
      reports_(testbed::ReportServer::Options{.port = options.reportPort}) {
    const std::string usersFile = std::string(VOCARI_SOURCE_DIR) + "/testbed/data/demo-users.txt";
    std::string error;
    // Users load before any server starts, so the first request already sees them.
    if (!users_.loadFile(usersFile, &error)) throw std::runtime_error(error);
    // The || stops at the first server that fails, so the servers after it are never started.
    if (!account_.start() || !iax_.start() || !reports_.start())
        throw std::runtime_error("a local server did not start (port in use?)");
}

std::vector<std::pair<std::string, std::string>> TestWorld::environment() const {
    std::vector<std::pair<std::string, std::string>> values = {
        {"VOCARI_ACCOUNT_HOST", "127.0.0.1:" + std::to_string(account_.port())},
        {"VOCARI_VOIP_HOST", "127.0.0.1:" + std::to_string(iax_.port())},
        {"VOCARI_REPORT_HOST", reports_.hostAndPort()},
        {"VOCARI_BANNER_BASE", "http://" + reports_.hostAndPort()},
        {"VOCARI_CA_FILE", certPath("ca.pem")},
        // Machines without a graphics card: the web engine draws in software at once.
        {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu"}};
    // The web engine's sandbox refuses to run as root.
    if (::geteuid() == 0) values.emplace_back("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return values;
}

std::vector<std::string> TestWorld::demoCommandLine() {
    std::vector<std::string> line{"/p1", "0", "0", kDemoUser};
    // Each key is appended in decimal after "/p1 0 0 12345".
    for (uint32_t key : kDemoKeys) line.push_back(std::to_string(key));
    return line;
}

}  // namespace vocari::test

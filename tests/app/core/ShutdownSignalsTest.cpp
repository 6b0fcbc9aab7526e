// The signals that ask the program to end, in a child process of their own each: the
// first one only leaves a request for the event loop, a second one ends the process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "app/core/ShutdownSignals.h"

namespace vocari::app {
namespace {

// What the child exits with when the signals it raised left it running.
constexpr int kRequestSeen = 10;
constexpr int kNoRequest = 11;

int raiseInChild(const std::vector<int>& signals) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ShutdownSignals::install();
        for (const int signal : signals) ::raise(signal);
        pollfd ready{fd, POLLIN, 0};
        const bool readable = fd >= 0 && ::poll(&ready, 1, 0) == 1;
        const bool taken = ShutdownSignals::take();
        ::_exit(readable && taken && !ShutdownSignals::take() ? kRequestSeen : kNoRequest);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(ShutdownSignals, OneSignalIsARequestASecondEndsTheProcess) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const int status = raiseInChild({signal});
        ASSERT_TRUE(WIFEXITED(status)) << "the signal ended the process";
        EXPECT_EQ(WEXITSTATUS(status), kRequestSeen);
    }
    const int status = raiseInChild({SIGTERM, SIGINT});
    ASSERT_TRUE(WIFSIGNALED(status)) << "the second signal was taken as a request";
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace
}  // namespace vocari::app

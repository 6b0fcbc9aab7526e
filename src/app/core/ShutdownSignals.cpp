#include "app/core/ShutdownSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vocari::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};        // written once by install(), before the handlers
std::atomic<int> g_received{0};  // any thread, the handler included (lock-free)
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int signal) {
    const int savedErrno = errno;
    if (g_received.fetch_add(1) > 0) {
        // The orderly end is under way and someone wants it over now.
        ::signal(signal, SIG_DFL);
        ::raise(signal);  // pending until this handler returns, then fatal
        errno = savedErrno;
        return;
    }
    const char byte = static_cast<char>(signal);
    // A full pipe already holds a request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

int ShutdownSignals::install() {
    if (g_pipe[0] >= 0) return g_pipe[0];
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals) ::sigaction(signal, &action, nullptr);
    return g_pipe[0];
}

bool ShutdownSignals::take() {
    if (g_pipe[0] < 0) return false;
    bool any = false;
    char buffer[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

int ShutdownSignals::received() { return g_received.load(); }

}  // namespace vocari::app

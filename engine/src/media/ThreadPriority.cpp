#include "media/ThreadPriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vocari::media {

namespace {

// The sound server's threads run at 5 by default; its clients stay below it, or they
// could keep it from the very buffers they fill.
constexpr int kRealtimePriority = 3;
constexpr int kRaisedNice = -10;

}  // namespace

ThreadPriority raiseForAudio() {
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    // On Linux 0 names the calling thread, not the process.
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0)
        return ThreadPriority::Realtime;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice) == 0)
        return ThreadPriority::Raised;
    return ThreadPriority::Ordinary;
}

}  // namespace vocari::media

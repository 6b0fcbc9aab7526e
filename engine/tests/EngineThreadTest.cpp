#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/SampleRing.h"
#include "media/ThreadPriority.h"
#include "support/EngineHarness.h"
#include "support/Eventually.h"
#include "support/Gate.h"

namespace vocari::test {
namespace {

// The server's name as this process's resolver answers it: where it leads now, and
// which threads asked.
struct NameService {
    static inline std::atomic<const char*> address{"127.0.0.1"};
    static inline std::mutex mutex;  // guards askedFrom
    static inline std::vector<std::thread::id> askedFrom;
    static std::vector<std::thread::id> asked() {
        std::lock_guard lock(mutex);
        return askedFrom;
    }
};

}  // namespace
}  // namespace vocari::test

// The engine's lookups of the test server's name reach this one before the C library's.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto real = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    using vocari::test::NameService;
    if (node == nullptr || std::string_view(node) != "voip.test")
        return real(node, service, hints, result);
    {
        std::lock_guard lock(NameService::mutex);
        NameService::askedFrom.push_back(std::this_thread::get_id());
    }
    return real(NameService::address.load(), service, hints, result);
}

namespace vocari::test {
namespace {

// A callback that blocks (as the program's does while it queries the balance over
// HTTPS) and calls back into the engine must stall neither the audio nor the engine.
std::atomic<bool> blockedOnce{false};
std::atomic<int> selectedInCallback{-2};
Gate callbackHeld;  // the callback stays blocked until the test opens it

int blockingCallback(iaxc_event e) {
    if (e.type == IAXC_EVENT_STATE && (e.ev.call.state & IAXC_CALL_STATE_COMPLETE) &&
        !blockedOnce.exchange(true)) {
        selectedInCallback = iaxc_selected_call();
        iaxc_send_dtmf('7');
        callbackHeld.pass();
    }
    return EventLog::callback(e);
}

using EngineThreadTest = EngineTest;

TEST_F(EngineThreadTest, BlockingCallbackStallsNeitherAudioNorCalls) {
    startAll();
    iaxc_set_event_callback(&blockingCallback);
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(callbackHeld.waitForArrival(ms(5000)));
    // The callback is blocked until the gate opens; meanwhile the engine answers API
    // calls and keeps sending audio, a second's worth of frames and more.
    EXPECT_EQ(iaxc_selected_call(), 0);
    const int before = server_->calls().at(0).voiceFramesIn;
    EXPECT_TRUE(eventually([&] { return server_->calls().at(0).voiceFramesIn - before >= 40; }));
    EXPECT_EQ(selectedInCallback.load(), 0);
    EXPECT_TRUE(eventually([&] { return server_->calls().at(0).digits == "7"; }));
    callbackHeld.open();
    iaxc_dump_call();
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(5000)));
}

TEST_F(EngineThreadTest, EventsWaitForProcessCallsWithoutTheThread) {
    startAll();
    ASSERT_EQ(iaxc_stop_processing_thread(), 0);
    ASSERT_GT(iaxc_register(kUser, kSecret, host().c_str()), 0);
    // The server has accepted, and the engine has had the time to take the answer in.
    ASSERT_TRUE(eventually([&] { return server_->isRegistered(kUser); }));
    waitMediaTicks(10);
    EXPECT_TRUE(EventLog::instance().registrationReplies().empty());
    iaxc_process_calls();  // delivers on this thread
    EXPECT_EQ(EventLog::instance().registrationReplies(),
              std::vector<int>{IAXC_REGISTRATION_REPLY_ACK});
}

// A server that moves to another address is followed at the next registration refresh,
// and a call (placed from the user interface's thread) never waits on a name lookup.
TEST_F(EngineThreadTest, RefreshesLookTheServerUpAnewAndCallsNeverDo) {
    testbed::IaxServer::Options options;
    options.minRefresh = options.maxRefresh = 2;  // a refresh every 5/6 of 2 s
    ASSERT_NO_FATAL_FAILURE(startAll(options));
    options.bindAddress = "127.0.0.2";
    options.port = server_->port();
    testbed::IaxServer moved(users_, options);
    ASSERT_TRUE(moved.start());

    const std::string host = "voip.test:" + std::to_string(server_->port());
    ASSERT_GT(iaxc_register(kUser, kSecret, host.c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(5000)));
    EXPECT_TRUE(server_->isRegistered(kUser));
    const size_t askedByRegistration = NameService::asked().size();

    NameService::address = "127.0.0.2";
    auto movedHolds = [&] { return moved.isRegistered(kUser); };
    eventually([&] { return movedHolds(); });
    ASSERT_TRUE(movedHolds()) << "the refresh went on to the old address";

    ASSERT_EQ(iaxc_call((std::string(kUser) + ":" + kSecret + "@" + host + "/201").c_str()), 0);
    auto callArrived = [&] { return !moved.calls().empty(); };
    eventually([&] { return callArrived(); });
    EXPECT_TRUE(callArrived()) << "the call went to the old address";
    const auto asked = NameService::asked();
    ASSERT_GT(asked.size(), askedByRegistration);
    for (size_t i = askedByRegistration; i < asked.size(); ++i)
        EXPECT_NE(asked[i], std::this_thread::get_id()) << "a lookup on the caller's thread";
    iaxc_dump_call();
    moved.stop();
}

TEST(SampleRing, CarriesEverySampleInOrderBetweenTwoThreads) {
    audio::SampleRing ring(512);
    constexpr int kTotal = 50000;
    std::thread writer([&] {
        int16_t next = 0;
        int written = 0;
        while (written < kTotal) {
            const int size = std::min(37, kTotal - written);
            int16_t chunk[37];
            for (int i = 0; i < size; ++i) chunk[i] = static_cast<int16_t>(next + i);
            const size_t n = ring.write(std::span<const int16_t>(chunk, static_cast<size_t>(size)));
            next = static_cast<int16_t>(next + static_cast<int>(n));
            written += static_cast<int>(n);
        }
    });
    int16_t expected = 0;
    int got = 0;
    bool inOrder = true;
    while (got < kTotal) {
        int16_t out[53];
        const size_t n = ring.read(out);
        for (size_t i = 0; i < n; ++i) inOrder = inOrder && out[i] == expected++;
        got += static_cast<int>(n);
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.available(), 0u);
}

TEST(SampleRing, DropsWhatDoesNotFitAndTrimsToTheNewest) {
    audio::SampleRing ring(4);
    const int16_t in[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(ring.write(in), 4u);
    ring.trimTo(2);
    int16_t out[4] = {};
    EXPECT_EQ(ring.read(out), 2u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 4);
}

// How the scheduler treats a thread, as the kernel reports it.
struct Scheduling {
    int policy = -1;  // without the reset-on-fork flag
    int priority = -1;
    int nice = 0;
    bool resetOnFork = false;
    bool operator==(const Scheduling&) const = default;
};

Scheduling schedulingOf(pid_t thread) {
    Scheduling s;
    const int policy = sched_getscheduler(thread);
    s.policy = policy & ~SCHED_RESET_ON_FORK;
    s.resetOnFork = (policy & SCHED_RESET_ON_FORK) != 0;
    sched_param param{};
    if (sched_getparam(thread, &param) == 0) s.priority = param.sched_priority;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    return s;
}

// The id of this process's thread named `name`; 0 when there is none.
pid_t threadNamed(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// Whether this process may change scheduling at all (CAP_SYS_NICE, bit 23).
bool maySetScheduling() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("CapEff:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> 23) & 1) != 0;
    return false;
}

// An audio thread gets what the system allows, and what it starts runs as an ordinary
// process; the engine's network thread, the media clock, is one of them.
TEST_F(EngineThreadTest, AudioThreadsAskForTheBeatTheyKeepAndTheirChildrenStartOrdinary) {
    const Scheduling before = schedulingOf(0);
    media::ThreadPriority got{};
    Scheduling raised;
    int childOrdinary = -1;
    std::thread([&] {
        got = media::raiseForAudio();
        raised = schedulingOf(0);
        const pid_t pid = fork();
        if (pid == 0) {
            const Scheduling s = schedulingOf(0);
            _exit(s.policy == SCHED_OTHER && s.nice >= before.nice ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        childOrdinary = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }).join();
    switch (got) {
        case media::ThreadPriority::Realtime:
            EXPECT_EQ(raised.policy, SCHED_RR);
            EXPECT_GT(raised.priority, 0);
            EXPECT_TRUE(raised.resetOnFork);
            break;
        case media::ThreadPriority::Raised:
            EXPECT_EQ(raised.policy, SCHED_OTHER);
            EXPECT_LT(raised.nice, before.nice);
            break;
        case media::ThreadPriority::Ordinary:
            EXPECT_EQ(raised, before);
            break;
    }
    EXPECT_EQ(childOrdinary, 1) << "a process started from an audio thread kept its priority";
    if (maySetScheduling()) {
        EXPECT_EQ(got, media::ThreadPriority::Realtime);
    }

    // The engine's thread names itself and then asks, as soon as it runs.
    startAll();
    Scheduling engine;
    EXPECT_TRUE(eventually([&] {
        const pid_t net = threadNamed("vocari-net");
        engine = net > 0 ? schedulingOf(net) : Scheduling{};
        return net > 0 && engine == raised;
    })) << "the network thread runs with policy "
        << engine.policy << ", nice " << engine.nice;
}

}  // namespace
}  // namespace vocari::test

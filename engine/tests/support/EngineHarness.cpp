/*
 * Collects every engine event in one process-wide log and runs the fixture that each engine test
 * builds on. The engine's callback appends to the log under a mutex and wakes all waiters. Each
 * wait re-checks its predicate over the whole log, so an event that arrived before the wait began
 * still counts. The fixture adds the test user in SetUp, starts the server before the engine in
 * startAll, and in TearDown shuts the engine down before stopping the server.
 */
#include "support/EngineHarness.h"

#include "support/Eventually.h"

#include <algorithm>

namespace vocari::test {

// A function-local static is built once, even when the first calls come from several threads, so
// the test thread and the engine's thread share one log.
EventLog& EventLog::instance() {
    static EventLog log;
    return log;
}

// Runs on the engine's thread. The event is stored under the lock, and waiters are notified only
// after the lock is released, so a woken waiter does not block on it at once.
int EventLog::callback(iaxc_event e) {
    auto& self = instance();
    {
        std::lock_guard lock(self.mutex_);
        self.events_.push_back(e);
    }
    self.changed_.notify_all();
    return 1;
}

void EventLog::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

// Returns a copy, so callers can scan it without holding the lock while the engine keeps
// appending.
std::vector<iaxc_event> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// The predicate is checked before any waiting and again after every wakeup, including spurious
// ones. It runs with the mutex held, so it must not call events() or any other locking member,
// because the mutex is not recursive.
bool EventLog::waitFor(const std::function<bool(const std::vector<iaxc_event>&)>& pred,
                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
}

// True once more than `after` matching replies are in the log: with after = 1, the second ack is
// needed and an earlier one is ignored.
bool EventLog::waitForRegistration(int reply, std::chrono::milliseconds timeout, size_t after) {
    return waitFor(
        [&](const std::vector<iaxc_event>& events) {
            size_t seen = 0;
            for (const auto& e : events)
                if (e.type == IAXC_EVENT_REGISTRATION && e.ev.reg.reply == reply && ++seen > after)
                    return true;
            return false;
        },
        timeout);
}

// Only the most recent state event of `callNo` is judged. A call that passed through the wanted
// state and then left it does not satisfy the wait.
bool EventLog::waitForState(int callNo, const std::function<bool(int)>& pred,
                            std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<iaxc_event>& events) {
            for (auto it = events.rbegin(); it != events.rend(); ++it)
                if (it->type == IAXC_EVENT_STATE && it->ev.call.callNo == callNo)
                    return pred(it->ev.call.state);
            return false;
        },
        timeout);
}

std::vector<int> EventLog::states(int callNo) const {
    std::vector<int> out;
    for (const auto& e : events())
        if (e.type == IAXC_EVENT_STATE && e.ev.call.callNo == callNo)
            out.push_back(e.ev.call.state);
    return out;
}

std::vector<int> EventLog::registrationReplies() const {
    std::vector<int> out;
    for (const auto& e : events())
        if (e.type == IAXC_EVENT_REGISTRATION) out.push_back(e.ev.reg.reply);
    return out;
}

std::vector<std::string> EventLog::texts() const {
    std::vector<std::string> out;
    for (const auto& e : events())
        if (e.type == IAXC_EVENT_TEXT) out.push_back(e.ev.text.message);
    return out;
}

void EngineTest::SetUp() {
    EventLog::instance().clear();
    testbed::UserStore::User user;
    user.number = kUser;
    user.balanceCents = 1000;
    user.ratePerMinuteCents = 60;
    users_.add(user);
    // Sets the user's secret, which startAll, registerAndWait and dial rely on.
    users_.setDerivedSecret(kUser, kSecret);
}

// The server comes first because host() and dial() need its port. A failed ASSERT here returns
// only from this helper, so callers wrap it when they must stop.
void EngineTest::startAll(testbed::IaxServer::Options options, int audio) {
    server_ = std::make_unique<testbed::IaxServer>(users_, options);
    ASSERT_TRUE(server_->start());
    ASSERT_EQ(iaxc_initialize(audio, 1), 0);
    // Set right after initialisation succeeds, so TearDown shuts the engine down even if a later
    // step here fails.
    engineUp_ = true;
    // The callback is installed before the processing thread starts, so no early event is lost.
    iaxc_set_event_callback(&EventLog::callback);
    ASSERT_EQ(iaxc_start_processing_thread(), 0);
}

void EngineTest::TearDown() {
    if (engineUp_) {
        // The engine is shut down before the callback is cleared and the server stopped, so its
        // thread does not deliver events into a cleared callback or send to a closed port.
        iaxc_shutdown();
        iaxc_set_event_callback(nullptr);
    }
    if (server_) server_->stop();
}

std::string EngineTest::host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

std::string EngineTest::dial(const std::string& number, const std::string& secret) const {
    return std::string(kUser) + ":" + secret + "@" + host() + "/" + number;
}

// EXPECT rather than ASSERT, so the id is returned and the test can go on even when the reply did
// not come.
int EngineTest::registerAndWait(int expectedReply) {
    const int id = iaxc_register(kUser, kSecret, host().c_str());
    EXPECT_GT(id, 0);
    EXPECT_TRUE(EventLog::instance().waitForRegistration(expectedReply, ms(5000)));
    return id;
}

// Each tick is 20 ms, and the limit allows three times the nominal time plus kLimit: for 10 ticks
// that is 600 ms plus kLimit.
void waitMediaTicks(long n) {
    const long start = iaxc_media_ticks();
    ASSERT_GE(start, 0);
    // A loaded machine skips ticks after a stall, so the wait may take longer than n ticks
    // of wall time; only a clock that stopped runs into the limit.
    ASSERT_TRUE(eventually([&] { return iaxc_media_ticks() - start >= n; },
                           std::chrono::milliseconds(n * 20 * 3) + kLimit))
        << "the engine's media clock stopped";
}

}  // namespace vocari::test

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "telephony/BackgroundRetry.h"

namespace vocari {
namespace {

using namespace std::chrono_literals;
using Clock = BackgroundRetry::Clock;

// A task held until the test lets it (and every later run) finish, with the result it
// chooses.
class HeldTask {
  public:
    bool run() {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        return result_;
    }
    void waitUntilEntered(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void release(bool result) {
        std::lock_guard lock(mutex_);
        released_ = true;
        result_ = result;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
    bool result_ = false;
};

TEST(BackgroundRetry, AskingWhileARunIsUnderWayJoinsItRatherThanStartingAnother) {
    HeldTask task;
    BackgroundRetry retry([&] { return task.run(); });
    EXPECT_TRUE(retry.request());
    task.waitUntilEntered(1);

    auto waiter = std::async(std::launch::async, [&] { return retry.requestAndWait(60s); });
    EXPECT_TRUE(retry.request());
    // A waiter that gives up leaves the run going.
    EXPECT_FALSE(retry.requestAndWait(1ms));
    EXPECT_EQ(retry.runs(), 1u);

    task.release(true);
    EXPECT_TRUE(waiter.get()) << "the waiter did not get the result of the run";
}

// Each failure in a row doubles the pause before the next run, up to the cap; a success
// forgets it, so the next loss is retried at once.
TEST(BackgroundRetry, BacksOffAfterFailuresUpToTheCapAndNotAfterASuccess) {
    std::atomic<int64_t> nowMs{0};
    std::atomic<bool> succeed{false};
    BackgroundRetry retry([&] { return succeed.load(); },
                          {.firstBackOff = 2s, .longestBackOff = 8s, .now = [&] {
                               return Clock::time_point(std::chrono::milliseconds(nowMs));
                           }});
    struct Step {
        int64_t atMs;
        bool runs;  // a request at that moment starts a run
        bool succeeds;
    };
    const Step steps[] = {
        {0, true, false},      {1999, false, false},  {2000, true, false},   // waits 2 s
        {5999, false, false},  {6000, true, false},                          // then 4 s
        {13999, false, false}, {14000, true, false},                         // then 8 s
        {21999, false, false}, {22000, true, true},                          // 8 s: the cap
        {22000, true, false},  {23999, false, false}, {24000, true, false},  // 2 s again
    };
    uint64_t runs = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMs);
        nowMs = step.atMs;
        succeed = step.succeeds;
        const bool succeeded = retry.requestAndWait(60s);
        if (step.runs) ++runs;
        EXPECT_EQ(retry.runs(), runs);
        EXPECT_EQ(succeeded, step.runs && step.succeeds);
    }
}

}  // namespace
}  // namespace vocari

#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UserStore.h"
#include "iax/IaxServer.h"
#include "vocari/iaxc.h"

namespace vocari::test {

// Every event the engine delivers, in order. The engine is one per process, so the
// log is too. Any thread.
class EventLog {
  public:
    static EventLog& instance();
    static int callback(iaxc_event e);

    void clear();
    std::vector<iaxc_event> events() const;
    // Waits until `pred` holds for the events so far.
    bool waitFor(const std::function<bool(const std::vector<iaxc_event>&)>& pred,
                 std::chrono::milliseconds timeout);
    bool waitForRegistration(int reply, std::chrono::milliseconds timeout, size_t after = 0);
    bool waitForState(int callNo, const std::function<bool(int)>& pred,
                      std::chrono::milliseconds timeout);
    // The state bits of call `callNo`'s events, in order.
    std::vector<int> states(int callNo) const;
    std::vector<int> registrationReplies() const;
    std::vector<std::string> texts() const;

  private:
    mutable std::mutex mutex_;  // guards events_
    std::condition_variable changed_;
    std::vector<iaxc_event> events_;
};

// A user, the local IAX2 server on an ephemeral port, and an initialised engine
// delivering events to EventLog on its processing thread.
class EngineTest : public ::testing::Test {
  protected:
    static constexpr const char* kUser = "48600100200";
    static constexpr const char* kSecret = "9f3b2c7d5e";

    void SetUp() override;
    void TearDown() override;
    // Starts the server and the engine; `audio` is the engine's backend mode.
    void startAll(testbed::IaxServer::Options options = {}, int audio = 0);
    std::string host() const;
    std::string dial(const std::string& number, const std::string& secret = kSecret) const;
    // Registers and waits for the answer; returns the registration id.
    int registerAndWait(int expectedReply);

    testbed::UserStore users_;
    std::unique_ptr<testbed::IaxServer> server_;
    bool engineUp_ = false;
};

// Waits until `n` more of the engine's 20 ms media ticks have run: by the engine's own
// clock, the moment something that must not happen would have.
void waitMediaTicks(long n);

// Milliseconds, for readable timeouts.
inline std::chrono::milliseconds ms(long long n) { return std::chrono::milliseconds(n); }

}  // namespace vocari::test

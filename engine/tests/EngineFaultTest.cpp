/*
 * Tests how the engine behaves when its IAX server is silent, stops, or restarts: a registration
 * that times out after its retries, registering again at the next refresh, and a call that ends
 * once its keep-alives go unanswered. Each test starts the engine and test server through the
 * fixture's startAll. It then watches the EventLog singleton, waiting with a deadline for a
 * registration reply or a call state.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/EngineHarness.h"
#include "support/TestSupport.h"

namespace vocari::test {
namespace {

// Retries 20 times faster than in production: a lost peer shows within ~2 s.
class EngineFaultTest : public EngineTest {
  protected:
    // As a member, it is set before any test body calls startAll.
    ScopedEnv scale_{"VOCARI_IAX_RETRY_SCALE", "0.05"};
};

TEST_F(EngineFaultTest, NoServerTimesOutAfterTheRetries) {
    startAll();
    // A bound port where nobody answers.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Port 0 lets the kernel pick a free port, and getsockname then reads back which one.
    sockaddr_in sa = iax::Endpoint{0x7f000001, 0}.toSockaddr();
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    const std::string silent = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

    const auto start = std::chrono::steady_clock::now();
    const int id = iaxc_register(kUser, kSecret, silent.c_str());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(
        EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_TIMEOUT, ms(10000)));
    const auto took = std::chrono::steady_clock::now() - start;
    // 50 ms, then 500 ms three times, then the last wait: about 2 s scaled.
    EXPECT_GE(took, ms(1500));
    EXPECT_EQ(EventLog::instance().registrationReplies(),
              std::vector<int>{IAXC_REGISTRATION_REPLY_TIMEOUT});
    // The request went out five times in all.
    int requests = 0;
    char buffer[512];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++requests;
    EXPECT_EQ(requests, 5);
    close(fd);
}

TEST_F(EngineFaultTest, RestartedServerRegistersAgainAtTheNextRefresh) {
    testbed::IaxServer::Options options;
    // Equal bounds make the server grant exactly 2 s, so refreshes come on a known beat.
    options.minRefresh = options.maxRefresh = 2;  // refreshed every 1.67 s
    startAll(options);
    registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    server_->stop();
    ASSERT_FALSE(server_->isRegistered(kUser));
    // A refresh falls while the server is away.
    ASSERT_TRUE(
        EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_TIMEOUT, ms(8000)));
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(8000), 1));
    EXPECT_TRUE(server_->isRegistered(kUser));
}

TEST_F(EngineFaultTest, ServerRestartedBetweenRefreshesIsNeverNoticed) {
    testbed::IaxServer::Options options;
    options.minRefresh = options.maxRefresh = 2;
    startAll(options);
    registerAndWait(IAXC_REGISTRATION_REPLY_ACK);
    server_->stop();
    ASSERT_TRUE(server_->start());
    // The restarted server has forgotten the registration, and the client is not told.
    EXPECT_FALSE(server_->isRegistered(kUser));
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(5000), 1));
    EXPECT_TRUE(server_->isRegistered(kUser));
    const auto replies = EventLog::instance().registrationReplies();
    // No timeout was reported: the next refresh simply registered again.
    EXPECT_EQ(std::count(replies.begin(), replies.end(), IAXC_REGISTRATION_REPLY_TIMEOUT), 0);
}

TEST_F(EngineFaultTest, ServerVanishingMidCallEndsTheCallFree) {
    startAll();
    ASSERT_EQ(iaxc_call(dial("201").c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(5000)));
    server_->stop();
    const auto start = std::chrono::steady_clock::now();
    // The next keep-alive (500 ms scaled) goes unanswered through all its retries.
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(6000)));
    // This is well under the 6 s wait, so the call ended after the scaled retries and not at the
    // deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - start, ms(4000));
    // Call slot 0 is released once the call ends.
    EXPECT_EQ(iaxc_first_free_call(), 0);
}

}  // namespace
}  // namespace vocari::test

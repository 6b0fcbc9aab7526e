// The real engine and the local IAX2 server on either side of a veth pair, the client
// in a network namespace of its own, with the program's network watcher telling the
// engine what the kernel reports. Needs CAP_NET_ADMIN (CI runs as root); skips without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <random>
#include <thread>

#include "app/core/NetworkWatcher.h"
#include "protocol/RetryPolicy.h"
#include "support/EngineHarness.h"
#include "support/Eventually.h"

namespace vocari::test {
namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Runs a command; its output (both streams) when it fails.
std::optional<std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return "popen failed";
    std::array<char, 256> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
    if (pclose(pipe) == 0) return std::nullopt;
    return output.empty() ? "failed: " + command : output;
}

// A namespace with one end of a veth pair, the other end in ours, on a /24 of its own
// (by process id, so parallel runs do not meet). Removed with everything in it when
// the object goes, a failed test included.
class VethNamespace {
  public:
    VethNamespace() {
        const int id = static_cast<int>(getpid() % 200) + 20;
        name_ = "vocari-net-" + std::to_string(getpid());
        hostIf_ = "vnh" + std::to_string(getpid());
        clientIf_ = "vnc" + std::to_string(getpid());
        prefix_ = "10.231." + std::to_string(id) + ".";
        run("ip netns del " + name_);
        if ((why_ = run("ip netns add " + name_))) return;
        made_ = true;
        for (const std::string& step :
             {"ip link add " + hostIf_ + " type veth peer name " + clientIf_ + " netns " + name_,
              "ip addr add " + serverAddress() + "/24 dev " + hostIf_,
              "ip link set " + hostIf_ + " up", inside("ip link set lo up"),
              inside("ip addr add " + clientAddress(2) + "/24 dev " + clientIf_),
              inside("ip link set " + clientIf_ + " up")})
            if ((why_ = run(step))) return;
    }
    ~VethNamespace() {
        if (!made_) return;
        run("ip netns del " + name_);  // takes its veth end, and so the pair, with it
        run("ip link del " + hostIf_);
    }
    VethNamespace(const VethNamespace&) = delete;
    VethNamespace& operator=(const VethNamespace&) = delete;

    // Why the namespace could not be made, if it could not.
    const std::optional<std::string>& failure() const { return why_; }
    std::string serverAddress() const { return prefix_ + "1"; }
    std::string clientAddress(int host) const { return prefix_ + std::to_string(host); }
    std::string inside(const std::string& command) const {
        return "ip -n " + name_ + " " + command.substr(3);
    }
    void clientLink(bool up) const {
        ASSERT_EQ(run(inside("ip link set " + clientIf_ + (up ? " up" : " down"))), std::nullopt);
    }
    void moveClient(int from, int to) const {
        // As a new lease does: the old address goes, then the new one comes.
        ASSERT_EQ(run(inside("ip addr del " + clientAddress(from) + "/24 dev " + clientIf_)),
                  std::nullopt);
        ASSERT_EQ(run(inside("ip addr add " + clientAddress(to) + "/24 dev " + clientIf_)),
                  std::nullopt);
    }
    // Runs `body` on a thread that has entered the namespace; the sockets and threads
    // it makes stay in there.
    void enter(const std::function<void()>& body) const {
        std::thread([&] {
            const int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(setns(fd, CLONE_NEWNET), 0);
            close(fd);
            body();
        }).join();
    }

  private:
    std::string name_, hostIf_, clientIf_, prefix_;
    bool made_ = false;
    std::optional<std::string> why_;
};

class NetworkRecoveryTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        net_ = std::make_unique<VethNamespace>();
        if (net_->failure())
            GTEST_SKIP() << "no network namespace (needs CAP_NET_ADMIN): " << *net_->failure();
        testbed::IaxServer::Options options;
        options.bindAddress = net_->serverAddress();
        server_ = std::make_unique<testbed::IaxServer>(users_, options);
        ASSERT_TRUE(server_->start());
    }
    void TearDown() override {
        watcher_.reset();
        EngineTest::TearDown();
        if (input_) std::fclose(input_);
        net_.reset();
    }
    // The engine and the watcher, made inside the client's namespace; with `audio`, a
    // call sends a minute of noise from a file.
    void startClient(bool audio = false) {
        if (audio) {
            input_ = std::tmpfile();
            std::mt19937 random(7);
            std::uniform_int_distribution<int> sample(-8000, 8000);
            std::vector<int16_t> noise(8000 * 60);
            for (auto& s : noise) s = static_cast<int16_t>(sample(random));
            std::fwrite(noise.data(), sizeof(int16_t), noise.size(), input_);
            std::rewind(input_);
            ASSERT_EQ(iaxc_set_files(input_, nullptr), 0);
        }
        net_->enter([&] {
            ASSERT_EQ(iaxc_initialize(audio ? 2 : 0, 1), 0);
            engineUp_ = true;
            iaxc_set_event_callback(&EventLog::callback);
            ASSERT_EQ(iaxc_start_processing_thread(), 0);
            watcher_ = std::make_unique<app::NetworkWatcher>([] { iaxc_network_changed(); });
            ASSERT_TRUE(watcher_->watching());
        });
    }
    std::string serverHost() const {
        return net_->serverAddress() + ":" + std::to_string(server_->port());
    }
    int echoPacketsReceived() const {
        int rtt = 0;
        iaxc_netstat local{}, remote{};
        return iaxc_get_netstats(0, &rtt, &local, &remote) == 0 ? local.packets : -1;
    }
    int callEcho() {
        EventLog::instance().clear();
        const std::string dial = std::string(kUser) + ":" + kSecret + "@" + serverHost() + "/201";
        const int callNo = iaxc_call(dial.c_str());
        EXPECT_EQ(callNo, 0);
        EXPECT_TRUE(EventLog::instance().waitForState(
            0, [](int s) { return s & IAXC_CALL_STATE_COMPLETE; }, ms(10000)));
        const int start = echoPacketsReceived();
        EXPECT_TRUE(eventually([&] { return echoPacketsReceived() > start + 25; }));
        return callNo;
    }

    std::unique_ptr<VethNamespace> net_;
    std::unique_ptr<app::NetworkWatcher> watcher_;
    FILE* input_ = nullptr;
};

TEST_F(NetworkRecoveryTest, RegistersAtOnceWhenTheLinkComesBackRatherThanAtTheNextRetry) {
    net_->clientLink(false);
    startClient();
    // The outage begins as the program starts: the first request and its first retry
    // are lost, and the engine's back-off puts the retry after that ten seconds on.
    const auto registered = Clock::now();
    ASSERT_GT(iaxc_register(kUser, kSecret, serverHost().c_str()), 0);
    const iax::RetryPolicy policy;
    const auto first = policy.firstInterval(-1);
    const auto scheduled = registered + first + policy.nextInterval(first);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the outage itself
    EXPECT_TRUE(EventLog::instance().events().empty())
        << "an outage is no news to the user until the retries run out";

    net_->clientLink(true);
    const auto linkUp = Clock::now();
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(20000)));
    const auto acknowledged = Clock::now();
    const long long took = msSince(linkUp) - msSince(acknowledged);
    std::cout << "registered again " << took << " ms after the link came back\n";
    RecordProperty("reregistered_after_link_up_ms", static_cast<int>(took));
    EXPECT_LT(acknowledged, scheduled)
        << "registered only at the retry the engine had scheduled anyway";
    EXPECT_GE(watcher_->notices(), 1);
    EXPECT_TRUE(server_->isRegistered(kUser));
}

TEST_F(NetworkRecoveryTest, EchoCallCarriesOnAfterAFiveSecondOutage) {
    startClient(true);
    ASSERT_GT(iaxc_register(kUser, kSecret, serverHost().c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(10000)));
    callEcho();

    net_->clientLink(false);
    std::this_thread::sleep_for(std::chrono::seconds(5));  // the outage itself
    const int beforeUp = echoPacketsReceived();
    net_->clientLink(true);
    const auto linkUp = Clock::now();
    ASSERT_TRUE(eventually([&] { return echoPacketsReceived() > beforeUp; }));
    std::cout << "echo arrived again " << msSince(linkUp) << " ms after the link came back\n";
    RecordProperty("echo_after_link_up_ms", static_cast<int>(msSince(linkUp)));
    // And keeps arriving: half a second more of it, on the same call.
    const int resumed = echoPacketsReceived();
    EXPECT_TRUE(eventually([&] { return echoPacketsReceived() > resumed + 25; }));
    EXPECT_EQ(EventLog::instance().states(0).back() & IAXC_CALL_STATE_COMPLETE,
              IAXC_CALL_STATE_COMPLETE);
    ASSERT_EQ(server_->calls().size(), 1u);
    EXPECT_FALSE(server_->calls()[0].ended);
    iaxc_dump_call();
}

// The server knows a call by the address it came from and never moves it (as
// chan_iax2): after the client's address changes, the call's frames are dropped there.
// The engine ends the call at once instead of leaving the user in silence, the
// registration follows the new address, and a new call works from it.
TEST_F(NetworkRecoveryTest, AddressChangeEndsTheCallAndTheNextCallWorksFromTheNewAddress) {
    startClient(true);
    ASSERT_GT(iaxc_register(kUser, kSecret, serverHost().c_str()), 0);
    ASSERT_TRUE(EventLog::instance().waitForRegistration(IAXC_REGISTRATION_REPLY_ACK, ms(10000)));
    callEcho();

    net_->moveClient(2, 3);
    ASSERT_TRUE(EventLog::instance().waitForState(
        0, [](int s) { return s == 0; }, ms(10000)));
    const auto texts = EventLog::instance().texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Network address changed"), texts.end());
    const auto events = EventLog::instance().events();
    const auto end = std::find_if(events.rbegin(), events.rend(), [](const iaxc_event& e) {
        return e.type == IAXC_EVENT_STATE && e.ev.call.state == 0;
    });
    EXPECT_EQ(end->ev.call.cause, IAXC_CAUSE_NETWORK_OUT_OF_ORDER);
    EXPECT_TRUE(eventually([&] {
        const auto where = server_->addressOf(kUser);
        return where && where->toString().starts_with(net_->clientAddress(3) + ":");
    }));

    callEcho();
    EXPECT_TRUE(server_->lastCaller()->toString().starts_with(net_->clientAddress(3) + ":"));
    iaxc_dump_call();
}

}  // namespace
}  // namespace vocari::test

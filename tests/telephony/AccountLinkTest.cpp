/*
 * Drives AccountLink through its three-step login and balance queries against a testbed account
 * service over HTTPS on loopback. Faults are injected per step, and reports are captured to check
 * which step failed and what it quoted. Waits are recorded rather than slept, so the tests check
 * the back-off without paying for it. Further tests cover trust-store loading, offline detection
 * through a substituted interface list, and concurrent queries on one link.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include <filesystem>
#include <thread>

#include "account/AccountService.h"
#include "support/TestSupport.h"
#include "telephony/AccountLink.h"
#include "web/NetworkReach.h"
#include "web/TokenPrimitives.h"
#include "web/TrustStore.h"

namespace vocari {
namespace {

using Fault = testbed::AccountService::Fault;
using namespace std::chrono_literals;

// A real account service over HTTPS on an ephemeral loopback port, trusted through
// the local test authority, with the program's settings pointed at it.
class AccountLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { startService("server"); }

    // Drops any running service before adding the test user and starting a new service with the
    // given certificate pair.
    void startService(const std::string& certificate) {
        service_.reset();
        users_.add({.number = "12345",
                    .keys = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01},
                    .balanceCents = 1234,
                    .ratePerMinuteCents = 20,
                    .derivedSecret = {}});
        // slowDelay sets how long the service takes under Fault::Slow.
        service_ = std::make_unique<testbed::AccountService>(
            users_,
            testbed::AccountService::Options{.certFile = test::certPath(certificate + ".pem"),
                                             .keyFile = test::certPath(certificate + ".key"),
                                             .slowDelay = 300ms});
        ASSERT_TRUE(service_->start());
        host_ = std::make_unique<test::ScopedEnv>("VOCARI_ACCOUNT_HOST",
                                                  "127.0.0.1:" + std::to_string(service_->port()));
    }

    // Waits are recorded instead of slept, so the tests check them without paying them.
    std::unique_ptr<AccountLink> makeLink() {
        auto link = std::make_unique<AccountLink>(
            [this](std::chrono::milliseconds d) { waits_.push_back(d.count()); });
        link->setCredentials("12345",
                             testbed::UserStore::accountSecret(users_.find("12345")->keys));
        return link;
    }

    testbed::UserStore users_;
    std::unique_ptr<testbed::AccountService> service_;
    // As a member this is set before SetUp starts the service, so every link trusts the local test
    // authority unless a test overrides it for a scope.
    test::ScopedEnv ca_{"VOCARI_CA_FILE", test::certPath("ca.pem")};
    std::unique_ptr<test::ScopedEnv> host_;
    // Each recorded wait is stored in milliseconds.
    std::vector<long> waits_;
    test::ReportCapture reports_;
};

TEST_F(AccountLinkTest, LogsInReadsTheBalanceAndFollowsItAfterCharges) {
    auto link = makeLink();
    // Before any login the balance reads as "-1".
    EXPECT_EQ(link->balance(), "-1");
    ASSERT_TRUE(link->ServiceLogin());

    EXPECT_EQ(waits_, (std::vector<long>{500, 100, 100, 100}));
    EXPECT_TRUE(link->connected());
    EXPECT_EQ(link->balance(), "12.34");
    // Each successful exchange issues a 64-character ticket.
    EXPECT_EQ(link->ticket().size(), 64u);
    // The VoIP password is the one the service derived for this login.
    EXPECT_EQ(link->accountSecret().size(), 32u);
    EXPECT_EQ(link->accountSecret(), users_.derivedSecret("12345"));
    EXPECT_TRUE(reports_.entries().empty());

    // 90 seconds at 20 cents a minute is 30 cents, so the balance goes from 1234 to 1204 cents,
    // shown as "12.04".
    users_.charge("12345", 90);  // 1.5 minutes at 0.20 PLN
    const std::string ticketBefore = link->ticket();
    ASSERT_TRUE(link->QueryBalance());
    EXPECT_EQ(link->balance(), "12.04");
    EXPECT_NE(link->ticket(), ticketBefore);
    // The login adds three requests (hello, answer, the first getCredits) and QueryBalance adds
    // the fourth.
    EXPECT_EQ(service_->log(),
              (std::vector<std::string>{"hello", "answer 12345", "command getCredits 12345",
                                        "command getCredits 12345"}));
}

// The first login's caller loads the engine meanwhile: it is asked once the first wait
// has passed, and nothing reaches the service before it has answered yes.
TEST_F(AccountLinkTest, LoginConnectsOnlyOnceAllowedAfterItsFirstWait) {
    // Both passes share one service, so request counts are compared with the count taken at the
    // start of each pass.
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "refused");
        waits_.clear();
        const size_t requestsBefore = service_->log().size();
        auto link = makeLink();
        std::vector<long> waitsWhenAsked;
        size_t requestsWhenAsked = 0;
        const bool loggedIn = link->ServiceLogin([&] {
            waitsWhenAsked = waits_;
            requestsWhenAsked = service_->log().size();
            return allowed;
        });
        EXPECT_EQ(loggedIn, allowed);
        EXPECT_EQ(waitsWhenAsked, (std::vector<long>{500}));
        EXPECT_EQ(requestsWhenAsked, requestsBefore);
        EXPECT_EQ(link->connected(), allowed);
        // An allowed login adds its three steps; a refused one adds no requests and no waits after
        // the first.
        EXPECT_EQ(service_->log().size(), requestsBefore + (allowed ? 3 : 0));
        EXPECT_EQ(waits_,
                  allowed ? (std::vector<long>{500, 100, 100, 100}) : (std::vector<long>{500}));
        EXPECT_TRUE(reports_.entries().empty());
    }
}

TEST_F(AccountLinkTest, EachFailingStepGivesFalseAndItsReport) {
    struct Case {
        int step;
        Fault fault;
        int line;
    };
    // Each case names the step to break, the fault, and the number the report location must carry
    // after TKPhoneDll.cpp:.
    const Case cases[] = {
        {1, Fault::Garbage, 160},         {1, Fault::BadDigest, 160},
        {1, Fault::WrongLength, 160},     {1, Fault::Empty, 160},
        {1, Fault::CloseConnection, 160}, {2, Fault::Garbage, 176},
        {2, Fault::BadDigest, 176},       {2, Fault::WrongLength, 176},
        {2, Fault::Empty, 176},           {3, Fault::BadDigest, 191},
        {3, Fault::WrongLength, 191},     {3, Fault::CloseConnection, 191},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + " fault " + std::to_string(int(c.fault)));
        // A capture for this case only, so reports from earlier cases are not counted.
        test::ReportCapture reports;
        // The service outlives the cases, so every step is reset here; only the chosen step gets a
        // fault.
        for (int step = 1; step <= 3; ++step)
            service_->setFault(step, step == c.step ? c.fault : Fault::None);
        auto link = makeLink();
        EXPECT_FALSE(link->ServiceLogin());

        auto entries = reports.entries();
        if (c.fault == Fault::CloseConnection) {
            // The body broke off: the read fails with the library's own error, and the
            // step's report quotes the part that did arrive.
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_NE(entries[0].location.find("w3c.cpp:102 - "), std::string::npos);
            EXPECT_THAT(entries[0].xml,
                        testing::HasSubstr("/tkphone.php ] response failed... Descrition:'[18, "
                                           "0x00000012] Transferred a partial file'"));
            EXPECT_THAT(entries[1].xml, testing::Not(testing::HasSubstr("res=''")));
            // Drops the library's entry so the step report is checked the same way as in the other
            // cases.
            entries.erase(entries.begin());
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_NE(entries[0].location.find("TKPhoneDll.cpp:" + std::to_string(c.line) + " - "),
                  std::string::npos)
            << entries[0].location;
        EXPECT_EQ(entries[0].category, "Message");
        const std::string prefix = "<xml><msg>Error: Step#" + std::to_string(c.step) + " req='";
        // rfind with position 0 tests whether the text starts with the prefix.
        EXPECT_EQ(entries[0].xml.rfind(prefix, 0), 0u) << entries[0].xml;
        if (c.step > 1) {
            // After step 1, the request is quoted empty: the prefix is directly followed by the
            // closing quote and res='.
            EXPECT_EQ(entries[0].xml.rfind(prefix + "' res='", 0), 0u);
        }
        EXPECT_EQ(link->balance(), "-1");
        if (c.step >= 2) {
            // A verified step 1 leaves the derived secret in place; the ticket is gone.
            EXPECT_EQ(link->accountSecret(), users_.derivedSecret("12345"));
            if (c.step == 2) {
                EXPECT_EQ(link->ticket(), "");
            }
        }
    }
}

TEST_F(AccountLinkTest, ReportCarriesTheWholeResponseBetweenQuotes) {
    service_->setFault(2, Fault::Garbage);
    auto link = makeLink();
    EXPECT_FALSE(link->ServiceLogin());
    const auto entries = reports_.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].xml,
              "<xml><msg>Error: Step#2 req='' res='this is not a token!;'</msg></xml>");
}

TEST_F(AccountLinkTest, LongAndSlowAnswersStillLogIn) {
    // Each fault is applied to all three steps at once, and the login must still succeed.
    for (Fault fault : {Fault::Padded, Fault::Slow}) {
        for (int step = 1; step <= 3; ++step) service_->setFault(step, fault);
        auto link = makeLink();
        EXPECT_TRUE(link->ServiceLogin()) << int(fault);
        EXPECT_EQ(link->balance(), "12.34");
    }
    EXPECT_TRUE(reports_.entries().empty());
}

TEST_F(AccountLinkTest, UntrustedOrMisnamedCertificatesFailTheLogin) {
    for (const char* certificate : {"untrusted", "wronghost"}) {
        SCOPED_TRACE(certificate);
        // Restarts the service with the chosen certificate; the TLS handshake fails, so no request
        // is ever logged.
        startService(certificate);
        test::ReportCapture reports;
        auto link = makeLink();
        EXPECT_FALSE(link->ServiceLogin());
        ASSERT_EQ(reports.entries().size(), 1u);
        EXPECT_NE(reports.entries()[0].xml.find("res=''"), std::string::npos);
        EXPECT_TRUE(service_->log().empty()) << "the service must never see the token";
    }
}

// The authorities are read once and kept, but a login trusts the extra authority named
// at its own start, not the one an earlier login read.
TEST_F(AccountLinkTest, EachLoginTrustsTheAuthorityNamedAtItsStart) {
    {
        // An empty value leaves only the system's authorities, which do not include the test
        // authority.
        test::ScopedEnv none("VOCARI_CA_FILE", "");
        EXPECT_FALSE(makeLink()->ServiceLogin()) << "the test authority is no system one";
    }
    EXPECT_TRUE(makeLink()->ServiceLogin());
    // Only the refused login in the inner scope reported; the second login, made after the value
    // was restored, did not.
    EXPECT_EQ(reports_.entries().size(), 1u);
}

// Every test above trusts the local authority; what users meet trusts the system's alone.
TEST(TrustStore, HoldsTheSystemsAuthoritiesAndRereadsAnExtraOneThatWasMissing) {
    auto count = [](const TrustStore& store) {
        // Counts the objects the OpenSSL store holds, which is how the extra authority is
        // detected.
        return sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()));
    };
    const TrustStore system = trustStore("");
    ASSERT_TRUE(system);
    EXPECT_GT(count(system), 100) << "the system's bundle";

    test::TempDir dir;
    const std::string late = (dir.path() / "late-ca.pem").string();
    // A file that does not exist yet gives an empty store.
    EXPECT_FALSE(trustStore(late));
    std::filesystem::copy_file(test::certPath("ca.pem"), late);
    // Once the file exists, it is read again, adding exactly one authority to the system ones.
    prepareTrustStore(late);
    const TrustStore withExtra = trustStore(late);
    ASSERT_TRUE(withExtra);
    EXPECT_EQ(count(withExtra), count(system) + 1);
}

TEST_F(AccountLinkTest, WrongSecretIsRefusedByTheService) {
    // A link whose waits do nothing.
    auto link = std::make_unique<AccountLink>([](auto) {});
    link->setCredentials("12345", "not the secret");
    EXPECT_FALSE(link->ServiceLogin());
    // The service refuses the secret at step 2, and the report names location 176, the number the
    // step-2 cases expect.
    EXPECT_EQ(service_->log().back(), "rejected secret 12345");
    ASSERT_EQ(reports_.entries().size(), 1u);
    EXPECT_NE(reports_.entries()[0].location.find(":176 - "), std::string::npos);
}

TEST_F(AccountLinkTest, FailedBalanceQueryKeepsTheBalanceAndEmptiesTheTicket) {
    auto link = makeLink();
    ASSERT_TRUE(link->ServiceLogin());
    // With the service gone, the query fails but the last known balance is kept.
    service_->stop();
    EXPECT_FALSE(link->QueryBalance());
    EXPECT_EQ(link->balance(), "12.34");
    EXPECT_EQ(link->ticket(), "");
    EXPECT_TRUE(reports_.entries().empty());
}

TEST_F(AccountLinkTest, ExchangesRunOneAtATimeFromSeveralThreads) {
    auto link = makeLink();
    ASSERT_TRUE(link->ServiceLogin());
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    // Four threads each make three queries, 12 in all.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) succeeded += link->QueryBalance();
        });
    // Reads on the test thread while queries run; no charge is made, so the balance must stay
    // "12.34" throughout.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(link->balance(), "12.34");
    for (auto& thread : threads) thread.join();
    // Each query must carry the ticket the previous one received; interleaved
    // exchanges would send a stale ticket and be refused.
    EXPECT_EQ(succeeded, 12);
}

// On a machine with no network but loopback, the login stops before any traffic with
// the report that says so; a service on this machine is still reached.
TEST(AccountLinkNoService, OfflineMachineIsReportedAsNotConnected) {
    test::ReportCapture reports;
    // Substitutes an interface list where only the second entry's flags differ from loopback, and
    // keeps the previous source. That source is restored before the assertions, so a failed ASSERT
    // cannot leave the substitute in place.
    const NetworkInterfaceSource previous = setNetworkInterfaceSource([] {
        return std::vector<NetworkInterface>{{"lo", true, true, true},
                                             {"eth0", false, false, true}};
    });
    // The host has no port, so the report names the default port 443.
    test::ScopedEnv host("VOCARI_ACCOUNT_HOST", "konto.vocari.test");
    auto link = std::make_unique<AccountLink>([](auto) {});
    link->setCredentials("12345", "x");
    EXPECT_FALSE(link->ServiceLogin());
    EXPECT_FALSE(link->connected());
    setNetworkInterfaceSource(previous);

    const auto entries = reports.entries();
    ASSERT_EQ(entries.size(), 2u);
    // Two reports: the connection layer's failure first, then the login's own report.
    EXPECT_NE(entries[0].location.find("w3c.cpp:56 - "), std::string::npos);
    EXPECT_THAT(entries[0].xml,
                testing::HasSubstr("[ https://konto.vocari.test:443 ] connect failed... "));
    EXPECT_NE(entries[1].location.find("TKPhoneDll.cpp:201 - "), std::string::npos);
    EXPECT_EQ(entries[1].xml, "<xml><msg>m_isW3Connected = FALSE</msg></xml>");
}

TEST(NetworkReach, LoopbackHostsAlwaysOthersOnlyWithAnInterfaceUp) {
    using List = std::vector<NetworkInterface>;
    const List loopbackOnly = {{"lo", true, true, true}};
    const List down = {{"lo", true, true, true}, {"eth0", false, false, true}};
    const List unaddressed = {{"lo", true, true, true}, {"eth0", true, false, false}};
    const List online = {{"lo", true, true, true}, {"wlan0", true, false, true}};
    const struct {
        const char* host;
        const List& interfaces;
        bool reachable;
    } cases[] = {
        {"127.0.0.1", loopbackOnly, true},   {"127.8.9.10", loopbackOnly, true},
        {"::1", loopbackOnly, true},         {"[::1]", loopbackOnly, true},
        {"localhost", loopbackOnly, true},   {"konto.vocari.test", loopbackOnly, false},
        {"192.0.2.7", down, false},          {"192.0.2.7", unaddressed, false},
        {"konto.vocari.test", online, true}, {"128.0.0.1", online, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(networkReachable(c.host, c.interfaces), c.reachable) << c.host;
}

TEST(AccountLinkNoService, RefusedConnectionFailsAtStepOne) {
    test::ReportCapture reports;
    // Nothing is expected to listen on port 1, so the connection is refused and step 1 reports it.
    test::ScopedEnv host("VOCARI_ACCOUNT_HOST", "127.0.0.1:1");
    auto link = std::make_unique<AccountLink>([](auto) {});
    link->setCredentials("12345", "x");
    EXPECT_FALSE(link->ServiceLogin());
    ASSERT_EQ(reports.entries().size(), 1u);
    EXPECT_NE(reports.entries()[0].location.find(":160 - "), std::string::npos);
    EXPECT_EQ(link->balance(), "-1");
}

}  // namespace
}  // namespace vocari

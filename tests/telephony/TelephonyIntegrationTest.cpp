#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "telephony/PhoneCommands.h"
#include "world/LocalWorld.h"
#include "world/RecordingMessageBoxes.h"

namespace vocari {
namespace {

using test::eventually;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;
using namespace std::chrono_literals;

// Polls `read` until it gives `last`,
// and returns the distinct values in the order they were seen.
std::vector<int> pollUntil(const std::function<int()>& read, int last,
                           std::chrono::seconds limit = 20s) {
    std::vector<int> seen;
    test::eventually(
        [&] {
            const int value = read();
            if (seen.empty() || seen.back() != value) seen.push_back(value);
            return value == last;
        },
        limit);
    return seen;
}

double amount(const std::string& balance) { return std::stod(balance); }

// The server has taken the user's release. A stop sends it and returns; the server's
// own thread takes it when it comes to it.
bool released(test::LocalWorld& world, const std::string& user) {
    const auto log = world.iax().log();
    return std::find(log.begin(), log.end(), "REGREL " + user) != log.end();
}

// Answered some time ago by the server's clock, which bills the call: a hang-up now has
// something to charge.
bool answeredAWhileAgo(const testbed::IaxServer::CallRecord& call) {
    return call.answeredAt && iax::Clock::now() - *call.answeredAt >= 100ms;
}

TEST(TelephonyIntegration, LoginCallReloginAndStopAgainstTheLocalServers) {
    test::LocalWorld world;
    test::ReportCapture reports;
    const auto& k = test::LocalWorld::kFirstKeys;

    PhoneStart(200, k[0], k[1], k[2], k[3]);
    // How many of None and Pending a poll catches depends on how quickly the local
    // servers answer; the states only go forward, and end at Registered.
    const std::vector<int> states = pollUntil(PhoneGetRegistrationState, 2);
    EXPECT_THAT(states, IsSubsetOf({0, 1, 2}));
    EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));
    EXPECT_THAT(states, Contains(2));
    EXPECT_TRUE(world.iax().isRegistered("200"));
    const std::string before = PhoneGetBalance();
    EXPECT_EQ(before, "10.00");

    // "100..." rings for a moment, then answers.
    ASSERT_TRUE(PhoneDial("+1001"));
    EXPECT_EQ(pollUntil(PhoneGetCallState, 3), (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(PhoneSendDtmf("5"));
    ASSERT_TRUE(eventually([&] { return world.iax().calls().back().digits == "5"; }));
    ASSERT_TRUE(PhoneHangUp());
    EXPECT_EQ(pollUntil(PhoneGetCallState, 4), (std::vector<int>{3, 4}));
    EXPECT_EQ(PhoneGetCallState(), 0);
    EXPECT_EQ(PhoneGetCallState(), 0);

    ASSERT_FALSE(world.iax().calls().empty());
    EXPECT_EQ(world.iax().calls().back().called, "1001");
    EXPECT_EQ(world.iax().calls().back().digits, "5");
    // The client's hang-up and its balance query travel to two servers at once, so
    // which one the service sees first is open; the call is billed all the same.
    EXPECT_TRUE(eventually([&] { return world.iax().calls().back().ended; }));
    EXPECT_EQ(world.iax().calls().back().endedBy, testbed::IaxServer::EndedBy::Client);
    const std::string billed = world.users().balanceText("200");
    EXPECT_LT(amount(billed), amount(before));

    // A call the other side ends is billed before its hang-up leaves, so the balance
    // queried before Ended is queued already shows the charge.
    ASSERT_TRUE(PhoneDial("201"));
    EXPECT_EQ(pollUntil(PhoneGetCallState, 3), (std::vector<int>{0, 2, 3}));
    ASSERT_TRUE(eventually([&] { return answeredAWhileAgo(world.iax().calls().back()); }));
    world.iax().hangupAll();
    EXPECT_EQ(pollUntil(PhoneGetCallState, 4), (std::vector<int>{3, 4}));
    EXPECT_EQ(PhoneGetCallState(), 0);
    const std::string after = PhoneGetBalance();
    EXPECT_LT(amount(after), amount(billed));
    EXPECT_EQ(after, world.users().balanceText("200"));

    const auto& k2 = test::LocalWorld::kSecondKeys;
    PhoneRelogin(300, k2[0], k2[1], k2[2], k2[3]);
    EXPECT_TRUE(eventually([&] { return world.iax().isRegistered("300"); }));
    EXPECT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    EXPECT_EQ(PhoneGetBalance(), "5.00");
    EXPECT_EQ(PhoneUserNumber(), "300");

    PhoneStop();
    EXPECT_EQ(PhoneGetRegistrationState(), 0);
    // The release is on its way when the stop returns; the server takes it in its own time.
    EXPECT_TRUE(eventually([&] { return released(world, "300"); }));
    EXPECT_FALSE(world.iax().isRegistered("300"));
    EXPECT_TRUE(reports.entries().empty());
}

// The log tells of each call, once it connects, whether it crosses the network
// encrypted; a server that offers no encryption gets a clear call as before.
TEST(TelephonyIntegration, EachCallLogsWhetherItIsEncrypted) {
    test::LocalWorld world;
    const auto& k = test::LocalWorld::kFirstKeys;
    PhoneStart(200, k[0], k[1], k[2], k[3]);
    ASSERT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
    auto callAndHangUp = [&](const char* number) {
        ASSERT_TRUE(PhoneDial(number));
        EXPECT_EQ(pollUntil(PhoneGetCallState, 3), (std::vector<int>{0, 2, 3}));
        ASSERT_TRUE(PhoneHangUp());
        EXPECT_EQ(pollUntil(PhoneGetCallState, 4), (std::vector<int>{3, 4}));
        EXPECT_EQ(PhoneGetCallState(), 0);
        EXPECT_TRUE(eventually([&] { return world.iax().calls().back().ended; }));
    };
    testing::internal::CaptureStdout();
    callAndHangUp("201");
    auto user = world.users().find("200");
    ASSERT_TRUE(user);
    user->encryption = testbed::UserStore::Encryption::Aes128KeyRotate;
    world.users().add(*user);
    callAndHangUp("202");
    const std::string log = testing::internal::GetCapturedStdout();
    PhoneStop();

    std::vector<std::string> lines;
    for (size_t at = 0; (at = log.find("call ", at)) != std::string::npos; ++at)
        if (at == 0 || log[at - 1] == '\n')
            lines.push_back(log.substr(at, log.find('\n', at) - at));
    EXPECT_EQ(lines, (std::vector<std::string>{"call in clear", "call encrypted: AES-128"}));
    ASSERT_EQ(world.iax().calls().size(), 2u);
    EXPECT_FALSE(world.iax().calls()[0].encrypted);
    EXPECT_TRUE(world.iax().calls()[1].encrypted);
}

// A second copy may switch users at any moment of the first login; whatever the moment,
// the server ends up with the new user registered and the first one released, not
// refreshed by the engine for the rest of the run.
TEST(TelephonyIntegration, ReloginBeforeDuringOrAfterTheFirstLoginLeavesOneRegistration) {
    struct Moment {
        const char* name;
        std::function<bool(test::LocalWorld&)> reached;  // when to switch to user 300
    };
    const Moment moments[] = {
        {"before", [](test::LocalWorld&) { return true; }},
        // The service has said hello, and its answer to the next step comes slowly.
        {"during",
         [](test::LocalWorld& world) {
             world.account().setFault(2, testbed::AccountService::Fault::Slow);
             const std::vector<std::string> requests = world.account().log();
             return std::find(requests.begin(), requests.end(), "hello") != requests.end();
         }},
        {"after",
         [](test::LocalWorld& world) {
             return PhoneGetRegistrationState() == 2 && world.iax().isRegistered("200");
         }},
    };
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        test::LocalWorld world;
        test::ReportCapture reports;
        const auto& k = test::LocalWorld::kFirstKeys;
        const auto& k2 = test::LocalWorld::kSecondKeys;
        PhoneStart(200, k[0], k[1], k[2], k[3]);
        struct Stop {
            ~Stop() { PhoneStop(); }  // also when an assertion ends the round early
        } stop;
        ASSERT_TRUE(eventually([&] { return moment.reached(world); }));
        PhoneRelogin(300, k2[0], k2[1], k2[2], k2[3]);

        EXPECT_TRUE(eventually([&] { return world.iax().isRegistered("300"); }));
        EXPECT_TRUE(eventually([&] { return !world.iax().isRegistered("200"); }))
            << "the first user's registration was left behind";
        EXPECT_TRUE(eventually([] { return PhoneGetRegistrationState() == 2; }));
        EXPECT_EQ(PhoneUserNumber(), "300");
        PhoneStop();
        EXPECT_TRUE(eventually([&] { return released(world, "300"); }));
        EXPECT_FALSE(world.iax().isRegistered("300"));
        EXPECT_FALSE(world.iax().isRegistered("200"));
    }
}

// One garbled answer to a balance query empties the ticket. The next balance query logs
// in again in the background, and the registration follows the secret that login
// derived; while the service refuses the login the user is told once, and calls go on
// with the secret derived before; once it answers again, a web token carries a ticket
// the service takes.
TEST(TelephonyIntegration, ALostTicketIsRegainedInTheBackground) {
    test::LocalWorld world;
    test::ReportCapture reports;
    RecordingMessageBoxes boxes;
    const auto& k = test::LocalWorld::kFirstKeys;
    PhoneStart(200, k[0], k[1], k[2], k[3]);
    struct Stop {
        ~Stop() { PhoneStop(); }
    } stop;
    ASSERT_EQ(pollUntil(PhoneGetRegistrationState, 2).back(), 2);
    ASSERT_EQ(PhoneGetBalance(), "10.00");
    const auto served = [&](const std::string& line) {
        const auto log = world.account().log();
        return std::count(log.begin(), log.end(), line);
    };
    const auto callAndEnd = [&] {
        ASSERT_TRUE(PhoneDial("201"));
        ASSERT_EQ(pollUntil(PhoneGetCallState, 3).back(), 3);
        world.iax().hangupAll();
        ASSERT_EQ(pollUntil(PhoneGetCallState, 4).back(), 4);
    };
    const auto loseTheTicket = [&] {
        world.account().setFaultOnce(3, testbed::AccountService::Fault::Garbage);
        const auto queries = served("command getCredits 200");
        callAndEnd();
        ASSERT_TRUE(eventually([&] { return served("command getCredits 200") > queries; }));
    };

    ASSERT_NO_FATAL_FAILURE(loseTheTicket());
    EXPECT_TRUE(eventually([&] { return world.users().balanceText("200") != "10.00"; }));
    EXPECT_EQ(PhoneGetBalance(), "10.00");
    ASSERT_EQ(served("hello"), 1);

    ASSERT_NO_FATAL_FAILURE(callAndEnd());
    EXPECT_TRUE(eventually([&] { return PhoneGetBalance() == world.users().balanceText("200"); }))
        << PhoneGetBalance() << " shown, " << world.users().balanceText("200") << " on the account";
    EXPECT_EQ(served("hello"), 2);
    const auto acks = [&] {
        const auto log = world.iax().log();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("REGACK 200", 0) == 0;
        });
    };
    EXPECT_TRUE(eventually([&] { return acks() >= 2; }))
        << "the registration was not renewed with the new secret";
    EXPECT_EQ(PhoneGetRegistrationState(), 2);
    EXPECT_TRUE(boxes.shown().empty());

    ASSERT_NO_FATAL_FAILURE(loseTheTicket());
    world.account().setFault(1, testbed::AccountService::Fault::Garbage);
    EXPECT_FALSE(PhoneMakeAuthToken("myAccount").empty());
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Błąd połączenia z serwerem ");
    PhoneMakeAuthToken("myAccount");
    ASSERT_NO_FATAL_FAILURE(callAndEnd()) << "the secret in use was lost with the login";
    EXPECT_EQ(boxes.shown().size(), 1u) << "a failed retry was shown again";
    EXPECT_EQ(PhoneGetRegistrationState(), 2);

    world.account().setFault(1, testbed::AccountService::Fault::None);
    testbed::AccountService::Fault applied;
    // The program's own queries (the balance after the call) may still come with the
    // lost ticket meanwhile: what this command did is read from where it began.
    size_t from = 0;
    EXPECT_TRUE(eventually([&] {
        const std::string token = PhoneMakeAuthToken("myAccount");
        from = world.account().log().size();
        return world.account().answer(token, &applied) != "error;";
    })) << testing::PrintToString(world.account().log());
    const auto log = world.account().log();
    EXPECT_NE(std::find(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())),
                        log.end(), "command myAccount 200"),
              log.end())
        << testing::PrintToString(log);
    EXPECT_EQ(boxes.shown().size(), 1u);
}

TEST(TelephonyIntegration, RefusedLoginFailsTheWorker) {
    test::LocalWorld world;
    test::ReportCapture reports;
    RecordingMessageBoxes boxes;
    // An account the service does not know.
    PhoneStart(999, 0x41424344, 0, 0, 0);
    EXPECT_EQ(pollUntil(PhoneGetRegistrationState, 3).back(), 3);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "Błąd połączenia z serwerem ");
    EXPECT_TRUE(eventually([] { return !PhoneHangUp(); }));
    EXPECT_EQ(PhoneGetBalance(), "");
    EXPECT_EQ(PhoneGetCallState(), 5);
    EXPECT_FALSE(reports.entries().empty());
    PhoneStop();
}

}  // namespace
}  // namespace vocari

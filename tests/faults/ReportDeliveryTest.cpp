// Reports from the sites of the program to the local report server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "faults/ErrorReporter.h"
#include "faults/HttpReportChannel.h"
#include "faults/Management.h"
#include "faults/PendingReports.h"
#include "report/ReportServer.h"
#include "support/TestSupport.h"
#include "web/Cp1250.h"
#include "web/WebRequest.h"

namespace vocari {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Installs a channel to `server` for the life of the object.
class ChannelTo {
  public:
    explicit ChannelTo(const testbed::ReportServer& server, int budgetSeconds = 5,
                       std::string spillDirectory = {}, size_t queueLimit = 64) {
        HttpReportChannel::Options options;
        options.host = server.hostAndPort();
        options.http.budgetSeconds = budgetSeconds;
        options.http.connectRounds = 2;
        options.spillDirectory = std::move(spillDirectory);
        options.queueLimit = queueLimit;
        channel_ = std::make_shared<HttpReportChannel>(options);
        setReportChannel(channel_);
    }
    ~ChannelTo() { setReportChannel(nullptr); }
    HttpReportChannel& operator*() { return *channel_; }
    HttpReportChannel* operator->() { return channel_.get(); }

  private:
    std::shared_ptr<HttpReportChannel> channel_;
};

TEST(ReportDelivery, LoginFailureArrivesWithItsTextAndLine) {
    testbed::ReportServer server;
    ASSERT_TRUE(server.start());
    ChannelTo channel(server);
    setReportUserNumber(4242);

    const std::string response = "0" + std::string(60, 'Q') + "5;12.50";
    reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 176),
                  "Error: Step#2 req='' res='" + response + "'");
    reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 642), "IAXC_REGISTRATION_REPLY_TIMEOUT");
    reportError(VOCARI_POSITION("TKPhoneDll.cpp", 201), "Błąd: żądanie");
    ASSERT_TRUE(server.waitForReports(3, 10s));

    const auto reports = server.reports();
    ASSERT_EQ(reports.size(), 3u);  // in the order they were made
    EXPECT_EQ(reports[0].requestLine, "POST /report.php HTTP/1.0");
    EXPECT_THAT(reports[0].field("location"),
                MatchesRegex(R"(\.\\TKPhoneDll.cpp:176 - .+ [0-9]{4})"));
    EXPECT_EQ(reports[0].field("version"), "1.0.0.14");
    EXPECT_EQ(reports[0].field("category"), "Message");
    EXPECT_EQ(reports[0].field("tkid"), "4242");
    // The response is quoted with its token material shortened, never in full.
    EXPECT_EQ(reports[0].field("message"),
              "<xml><msg>Error: Step#2 req='' res='0QQQ[+58];12.50'</msg></xml>");

    EXPECT_THAT(reports[1].field("location"), StartsWith(".\\TKPhoneDll.cpp:642 - "));
    EXPECT_EQ(reports[1].field("message"), "<xml><msg>IAXC_REGISTRATION_REPLY_TIMEOUT</msg></xml>");

    EXPECT_EQ(reports[2].field("category"), "Exception");
    EXPECT_EQ(cp1250ToUtf8(reports[2].field("message")),
              "<xml><msg>Błąd: żądanie</msg><ex></ex></xml>");
    EXPECT_THAT(reports[2].body, HasSubstr("B%B3%B9d:+%BF%B9danie"));
    EXPECT_TRUE(channel->flush(5s));
    EXPECT_EQ(channel->delivered(), 3u);
    setReportUserNumber(0);
}

TEST(ReportDelivery, WebRequestFailuresArrive) {
    testbed::ReportServer server;
    ASSERT_TRUE(server.start());
    ChannelTo channel(server);

    // A scheme the client cannot open, then a post to a port where nothing listens
    // and the read that follows it.
    WebRequest unknown;
    EXPECT_FALSE(unknown.open("gopher://127.0.0.1:1/", "", "", "Vocari"));
    WebRequest refused;
    ASSERT_TRUE(refused.open("https://127.0.0.1:1/", "", "", "Vocari"));
    refused.addField("auth", "x");
    EXPECT_FALSE(refused.post("/tkphone.php"));
    char buffer[16];
    EXPECT_EQ(refused.read(buffer, sizeof buffer), 0u);

    ASSERT_TRUE(server.waitForReports(2, 15s));
    const auto reports = server.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_THAT(reports[0].field("location"), MatchesRegex(R"(\.\\w3c[.a-z]*:56 - .*)"));
    EXPECT_THAT(reports[0].field("message"), HasSubstr("connect failed..."));
    EXPECT_THAT(reports[1].field("location"), MatchesRegex(R"(\.\\w3c[.a-z]*:102 - .*)"));
    EXPECT_THAT(reports[1].field("message"),
                StartsWith("<xml><msg>[ https://127.0.0.1:1/ ] connection failed..."));
    for (const auto& report : reports) EXPECT_EQ(report.field("category"), "Exception");
}

TEST(ReportDelivery, SilentServerHoldsUpNobodyAndLosesNothing) {
    testbed::ReportServer::Options options;
    options.neverAnswer = true;
    testbed::ReportServer silent(options);
    ASSERT_TRUE(silent.start());
    test::TempDir kept;
    setReportUserNumber(4242);
    {
        // A queue of one, so that later reports also take the way over the disk.
        ChannelTo channel(silent, 180, kept.path().string(), 1);
        // Submitting never waits for the network: all four are handed over while the
        // first is still waiting for an answer that never comes.
        for (int i = 0; i < 4; ++i) reportMessage("here", "report " + std::to_string(i));
        EXPECT_TRUE(silent.waitForConnections(1, 5s));
        EXPECT_FALSE(channel->flush(200ms));
        EXPECT_EQ(channel->delivered(), 0u);
    }
    // Closing the channel gave the reports a bounded grace instead of sitting out the
    // 180-second budget (the test's time limit is far below it), and kept the unsent
    // ones for the next start.

    // The next start sends them before it knows its user: they go as their user's.
    setReportUserNumber(0);
    testbed::ReportServer next;
    ASSERT_TRUE(next.start());
    {
        ChannelTo channel(next);
        EXPECT_EQ(sendPendingReports(kept.path().string()), 4u);
        EXPECT_TRUE(channel->flush(10s));
    }
    std::set<std::string> messages;
    for (const auto& report : next.reports()) {
        messages.insert(report.field("message"));
        EXPECT_EQ(report.field("tkid"), "4242");
        EXPECT_EQ(report.field("version"), programVersion());
    }
    EXPECT_EQ(messages, (std::set<std::string>{
                            "<xml><msg>report 0</msg></xml>", "<xml><msg>report 1</msg></xml>",
                            "<xml><msg>report 2</msg></xml>", "<xml><msg>report 3</msg></xml>"}));
}

TEST(ReportDelivery, GuardedEntryReportsWhatEscapes) {
    // The entry function sets up the fault handling, which keeps its folder in the cache.
    test::TempDir cache;
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    struct Case {
        std::function<int()> body;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {[]() -> int { throw std::runtime_error("out of patience"); }, 347,
         "<xml><msg>out of patience</msg><ex></ex></xml>"},
        {[]() -> int { throw CUserException(); }, 356,
         "<xml><msg></msg><ex><msg></msg></ex></xml>"},
        {[]() -> int { throw 7; }, 361,
         "<xml><msg>AfxWinMain other exception</msg><ex></ex></xml>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        test::ReportCapture capture;
        EXPECT_EQ(runGuarded(c.body), -1);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_THAT(entries[0].location,
                    StartsWith(".\\Management.cpp:" + std::to_string(c.line) + " - "));
        EXPECT_EQ(entries[0].category, "Exception");
        EXPECT_EQ(entries[0].xml, c.message);
    }
    test::ReportCapture capture;
    EXPECT_EQ(runGuarded([] { return 5; }), 5);
    EXPECT_TRUE(capture.entries().empty());
}

// Reports kept by earlier runs, maybe of another version and user, go with what they
// were made with; a folder that grew while the server was away is cut back to its
// limits first, the oldest reports going, and the log says so once.
TEST(ReportDelivery, KeptReportsGoAsTheirMakerSentThemAndOnlyTheNewestAreKept) {
    test::TempDir kept;
    const std::filesystem::path dir = kept.path();
    auto keep = [&](int i, size_t xmlBytes) {
        const std::string xml =
            "<xml><msg>" + std::to_string(i) + std::string(xmlBytes, '.') + "</msg></xml>";
        std::ofstream(dir / ("r" + std::to_string(100 + i) + ".report"), std::ios::binary)
            << "where\nMessage\ntkid=" << 500 + i << "\nversion=0.9.0." << i
            << "\ntime=" << 1700000000 + i << "\n"
            << xml;
    };
    // Made in the reverse order of their names: the time inside decides what is oldest.
    for (int i = 40; i >= 1; --i) keep(i, 10);
    setReportUserNumber(0);
    testbed::ReportServer server;
    ASSERT_TRUE(server.start());
    {
        ChannelTo channel(server);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sendPendingReports(dir.string()), PendingLimits{}.count);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_THAT(log, MatchesRegex("vocari: 8 kept error reports dropped[^\n]*\n"));
        EXPECT_TRUE(channel->flush(10s));
    }
    const auto reports = server.reports();
    ASSERT_EQ(reports.size(), PendingLimits{}.count);
    for (size_t n = 0; n < reports.size(); ++n) {
        const int i = static_cast<int>(n) + 9;  // 1 to 8 were the oldest
        EXPECT_EQ(reports[n].field("tkid"), std::to_string(500 + i));
        EXPECT_EQ(reports[n].field("version"), "0.9.0." + std::to_string(i));
        EXPECT_THAT(reports[n].field("message"), StartsWith("<xml><msg>" + std::to_string(i)));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // The size counts too: five reports of 100 kB leave the newest two under 256 kB.
    for (int i = 1; i <= 5; ++i) keep(i, 100 * 1024);
    testing::internal::CaptureStderr();
    EXPECT_EQ(prunePendingReports(dir.string()), 3u);
    testing::internal::GetCapturedStderr();
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"r104.report", "r105.report"}));
}

// What the program's start-up does: reports go to VOCARI_REPORT_HOST, and what an
// earlier run left on disk goes first; half-written files are not sent.
TEST(ReportDelivery, StartUpSendsLeftReportsThenNewOnes) {
    testbed::ReportServer server;
    ASSERT_TRUE(server.start());
    test::TempDir cache;
    test::ScopedEnv cacheHome("XDG_CACHE_HOME", cache.path().string());
    test::ScopedEnv reportHost("VOCARI_REPORT_HOST", server.hostAndPort());
    const std::filesystem::path pending = pendingReportDirectory();
    ASSERT_EQ(pending, cache.path() / "vocari" / "pending-reports");
    std::filesystem::create_directories(pending);
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(pending / name, std::ios::binary) << text;
    };
    write("fault-1-1-0.report", "where\nException\n<xml><msg>left</msg><ex></ex></xml>");
    write("fault-1-1-1.report.tmp", "where\nException\n<xml><msg>half</msg>");
    write("fault-1-1-2.report", "only a location");

    startErrorReporting();
    reportMessage("here", "new");
    EXPECT_TRUE(flushReports(5s));
    stopErrorReporting();

    const auto reports = server.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].field("location"), "where");
    EXPECT_EQ(reports[0].field("message"), "<xml><msg>left</msg><ex></ex></xml>");
    EXPECT_EQ(reports[1].field("message"), "<xml><msg>new</msg></xml>");
    // Sent or unreadable reports are gone; the half-written one waits for its writer.
    EXPECT_FALSE(std::filesystem::exists(pending / "fault-1-1-0.report"));
    EXPECT_FALSE(std::filesystem::exists(pending / "fault-1-1-2.report"));
    EXPECT_TRUE(std::filesystem::exists(pending / "fault-1-1-1.report.tmp"));
}

}  // namespace
}  // namespace vocari

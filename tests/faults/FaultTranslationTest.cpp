// Processor faults on the main thread become reports; faults elsewhere end the program
// and leave a report for the next start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include "FaultHelpers.h"
#include "faults/ErrorReporter.h"
#include "faults/FaultTranslator.h"
#include "faults/HttpReportChannel.h"
#include "faults/Management.h"
#include "faults/PendingReports.h"
#include "report/ReportServer.h"
#include "support/TestSupport.h"

extern char** environ;

namespace vocari {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

class FaultTranslation : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { FaultTranslator::install(pendingDir().string()); }
    static std::filesystem::path pendingDir() {
        static test::TempDir dir;
        return dir.path() / "pending";
    }
};

TEST_F(FaultTranslation, MainThreadFaultsAreReportedByTheEntryFunction) {
    struct Case {
        const char* name;
        std::function<int()> body;
        std::string message;  // a regular expression for the first line of the report
    };
    const Case cases[] = {
        {"read of address 0", [] { return test::readNull(); },
         "Exception ACCESS_VIOLATION \\(0xc0000005\\) at address 0x[0-9a-f]{8,} trying to read "
         "address 0x00000000\\."},
        {"write",
         [] {
             test::writeTo(0x18);
             return 0;
         },
         "Exception ACCESS_VIOLATION \\(0xc0000005\\) at address 0x[0-9a-f]{8,} trying to write "
         "address 0x00000018\\."},
        {"division", [] { return test::divideByZero(); },
         "Exception INT_DIVIDE_BY_ZERO \\(0xc0000094\\) at address 0x[0-9a-f]{8,}\\."},
        {"stack overflow", [] { return test::recurseForever(0); },
         "Exception STACK_OVERFLOW \\(0xc00000fd\\) at address 0x[0-9a-f]{8,}\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ReportCapture capture;
        EXPECT_EQ(runGuarded(c.body), -1);
        const auto entries = capture.entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_THAT(entries[0].location, StartsWith(".\\Management:351 - "));
        EXPECT_EQ(entries[0].category, "Exception");
        const std::string& xml = entries[0].xml;
        ASSERT_THAT(xml, StartsWith("<xml><msg></msg><ex><msg>"));
        const size_t lineEnd = xml.find("\r\n");
        ASSERT_NE(lineEnd, std::string::npos);
        EXPECT_THAT(xml.substr(25, lineEnd - 25), MatchesRegex(c.message));
        EXPECT_THAT(xml, HasSubstr("\r\nRegisters      : RAX="));
        // The frame chain reaches back through the test into the guarded entry.
        EXPECT_THAT(xml, MatchesRegex(".*Stack Trace    : [0-9a-f]*[1-9a-f][0-9a-f]* .*"));
    }
    // After all that, the main thread still works and still translates.
    test::ReportCapture capture;
    EXPECT_EQ(runGuarded([] { return 3; }), 3);
    EXPECT_EQ(runGuarded([] { return test::readNull(); }), -1);
    EXPECT_EQ(capture.entries().size(), 1u);
}

TEST_F(FaultTranslation, TheFaultingFunctionsLocalsAreDestroyed) {
    int destroyed = 0;
    struct Counter {
        int& count;
        ~Counter() { ++count; }
    };
    test::ReportCapture capture;
    runGuarded([&] {
        Counter counter{destroyed};
        return test::divideByZero();
    });
    EXPECT_EQ(destroyed, 1);
}

// A child process that faults on a worker thread must die of the fault and leave its
// report on disk; this process then sends it like the next start would.
TEST_F(FaultTranslation, WorkerThreadFaultLeavesAReportForTheNextStart) {
    test::TempDir cache;
    const std::string helper = std::string(VOCARI_BIN_DIR) + "/fault_on_thread";
    const std::string cacheVariable = "XDG_CACHE_HOME=" + cache.path().string();
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("XDG_CACHE_HOME=", 0) != 0) environment.push_back(*e);
    }
    environment.push_back(const_cast<char*>(cacheVariable.c_str()));
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // It died of the fault (or, under a sanitizer whose handler we pass the fault on
    // to, exited with that handler's failure code).
    if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    } else {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
    }

    testbed::ReportServer server;
    ASSERT_TRUE(server.start());
    HttpReportChannel::Options options;
    options.host = server.hostAndPort();
    auto channel = std::make_shared<HttpReportChannel>(options);
    setReportChannel(channel);
    const std::string dir = (cache.path() / "vocari" / "pending-reports").string();
    EXPECT_EQ(sendPendingReports(dir), 1u);
    EXPECT_TRUE(server.waitForReports(1, 10s));
    setReportChannel(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir));  // sent once, not again

    const auto reports = server.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0].field("location"), StartsWith(".\\SeException:"));
    EXPECT_EQ(reports[0].field("category"), "Exception");
    const std::string message = reports[0].field("message");
    EXPECT_THAT(message, MatchesRegex("<xml><msg>thread [0-9]+ 'worker'</msg><ex><msg>Exception "
                                      "ACCESS_VIOLATION .* trying to write address 0x00000020\\."
                                      "\r\nException      : c0000005\r\n.*Stack Trace    : .*"
                                      "</msg></ex></xml>"));
}

}  // namespace
}  // namespace vocari

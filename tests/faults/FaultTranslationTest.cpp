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
        EXPECT_THAT(entries[0].location, StartsWith(".\\Management.cpp:351 - "));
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
    test::ReportCapture capture;
    int destroyed = 0;
    EXPECT_EQ(runGuarded([&] { return test::readNullHolding(destroyed); }), -1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(capture.entries().size(), 1u);
}

// Runs the helper that faults on a worker thread in the way `how` names, with its cache
// folder in `cache`; returns its wait status.
int runFaultingChild(const std::filesystem::path& cache, const char* how) {
    const std::string helper = std::string(VOCARI_BIN_DIR) + "/fault_on_thread";
    const std::string cacheVariable = "XDG_CACHE_HOME=" + cache.string();
    std::vector<char*> environment;
    for (char** e = environ; *e; ++e) {
        if (std::string_view(*e).rfind("XDG_CACHE_HOME=", 0) != 0) environment.push_back(*e);
    }
    environment.push_back(const_cast<char*>(cacheVariable.c_str()));
    environment.push_back(nullptr);
    char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(how), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, helper.c_str(), nullptr, nullptr, argv, environment.data()) != 0) {
        return -1;
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

// A fault or an uncaught exception on a worker thread ends the child process, which
// leaves its report on disk; this process then sends it as the next start would.
TEST_F(FaultTranslation, WorkerThreadFaultLeavesAReportForTheNextStart) {
    struct Case {
        const char* how;
        int signal;
        const char* location;
        const char* message;
    };
    const Case cases[] = {
        {"fault", SIGSEGV, ".\\FaultTranslator.cpp:",
         "<xml><msg>thread [0-9]+ 'worker'</msg><ex><msg>Exception ACCESS_VIOLATION .* trying "
         "to write address 0x00000020\\.\r\nException      : c0000005\r\n.*Stack Trace    : "
         ".*</msg></ex></xml>"},
        {"overflow", SIGSEGV, ".\\FaultTranslator.cpp:",
         "<xml><msg>thread [0-9]+ 'worker'</msg><ex><msg>Exception STACK_OVERFLOW "
         "\\(0xc00000fd\\) at address 0x[0-9a-f]{8,}\\.\r\n.*</msg></ex></xml>"},
        {"throw", SIGABRT, ".\\FaultTranslator.cpp:",
         "<xml><msg>thread [0-9]+ 'worker'</msg><ex><msg>lost on a thread</msg></ex></xml>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        test::TempDir cache;
        const int status = runFaultingChild(cache.path(), c.how);
        // It died of the fault (or, under a sanitizer whose handler we pass the fault
        // on to, exited with that handler's failure code).
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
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
        EXPECT_THAT(reports[0].field("location"), StartsWith(c.location));
        EXPECT_EQ(reports[0].field("category"), "Exception");
        EXPECT_EQ(reports[0].field("tkid"), "31337");  // this process has no user
        EXPECT_EQ(reports[0].field("version"), programVersion());
        EXPECT_THAT(reports[0].field("message"), MatchesRegex(c.message));
    }
}

}  // namespace
}  // namespace vocari

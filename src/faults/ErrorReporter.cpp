/*
 * Wraps caught exceptions into report text and hands it to reportException, swallowing any throw
 * so callers never see one; it also keeps the user number that reports carry.
 */
#include "faults/ErrorReporter.h"

#include <atomic>

#include "vocari/BuildConfig.h"

namespace vocari {
namespace {

// Stays 0 until setReportUserNumber is called.
std::atomic<int> g_userNumber{0};  // any thread
constexpr size_t kMessageBuffer = 4096;

}  // namespace

void reportCException(const std::string& location, const CException& exception) noexcept {
    try {
        // A message of 4096 characters or more leaves the buffer empty, so the report carries an
        // empty msg element.
        char message[kMessageBuffer];
        exception.GetErrorMessage(message, sizeof message);
        reportException(location, std::string("<msg>") + message + "</msg>");
    } catch (...) {
    }
}

void reportCException(const std::string& location, const std::exception& exception) noexcept {
    try {
        reportException(location, std::string("<msg>") + exception.what() + "</msg>");
    } catch (...) {
    }
}

void reportSeException(const std::string& location, const CSeException& exception) noexcept {
    try {
        FaultText content;
        exception.describeAll(content);
        reportException(location, content.str());
    } catch (...) {
    }
}

void setReportUserNumber(int userNumber) noexcept { g_userNumber = userNumber; }
int reportUserNumber() noexcept { return g_userNumber.load(); }

std::string programVersion() { return build::kVersion; }

}  // namespace vocari

#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vocari {

// Start-up, before the first window: installs the fault handlers for the main thread,
// starts the report sender towards the report host (run-time override
// VOCARI_REPORT_HOST, which may carry ":port") and hands over the reports that a fault
// left on disk in an earlier run. Main thread. Idempotent.
void startErrorReporting();

// The program's body, guarded: faults on the main thread and exceptions that escape are
// reported, pending reports get a bounded time to leave, and the result is -1. Without
// an exception the result is what `body` returned.
int runGuarded(const std::function<int()>& body);

// Any thread: waits up to `timeout` for the reports submitted so far to leave.
bool flushReports(std::chrono::milliseconds timeout);

// The end of the program: pending reports get up to 2 s, then the sender stops.
void stopErrorReporting();

}  // namespace vocari

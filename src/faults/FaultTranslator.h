#pragma once

#include <string>

namespace vocari {

// Turns processor faults into reports.
//
// On the main thread, inside a Scope, SIGSEGV, SIGBUS, SIGFPE and SIGILL (and a stack
// overflow, caught on an alternate signal stack) are thrown as CSeException into the
// code that faulted, where the entry function and the event hook catch and report them.
// This needs the faulting code compiled with -fnon-call-exceptions (so the faulting
// instruction itself may throw) and frame pointers (for the stack block); the build
// gives every target both.
//
// Anywhere else (another thread, or the main thread outside a Scope) a fault still ends
// the program, but first the handler writes the report into the pending-report folder
// with async-signal-safe calls only; the next start sends it (sendPendingReports).
// An exception that escapes a thread ends the program through std::terminate, which
// leaves a report the same way.
class FaultTranslator {
  public:
    // Main thread, before any other thread starts. Idempotent. `pendingDirectory` is
    // created when missing (owner-only access).
    static void install(const std::string& pendingDirectory);
    static bool installed();

    // Any thread, at its start: gives the thread an alternate signal stack of its own
    // (unless it has one), so that running out of stack there still leaves a report.
    // The stack is released when the thread ends.
    static void prepareThread();

    // Called when an exception ends the program through std::terminate, after its
    // report is on disk: the place to give queued reports a last, bounded chance.
    static void setBeforeExit(void (*hook)());

    // Main thread only: while one exists, faults on the main thread are thrown.
    class Scope {
      public:
        Scope() noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        bool counted_;
    };
};

}  // namespace vocari

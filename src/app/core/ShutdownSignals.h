#pragma once

namespace vocari::app {

// SIGTERM, SIGINT and SIGHUP (a logout, `systemctl --user stop`, `kill`, a closed
// terminal) as a request to end the program the orderly way, as the close button does.
// The handler does nothing but count and write one byte into a pipe; the main thread's
// event loop reads it there and does the work. A second signal while the first is being
// handled ends the program at once, by the signal's default action.
class ShutdownSignals {
  public:
    // Main thread, at the very start. Idempotent. The read end of the pipe (non-blocking,
    // close-on-exec) to watch, or -1 when the pipe could not be made (the signals then
    // keep their default action).
    static int install();
    // Main thread: empties the pipe; true when a signal had come.
    static bool take();
    // Any thread: how many of these signals came so far.
    static int received();
};

}  // namespace vocari::app

// The sound system's client libraries (reached through PortAudio in the engine) are not
// built for ThreadSanitizer, so their own locking looks like races to it; ours is checked.
// Compiled into every test executable, so each test that loads the engine gets it.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse\n"
           "race:libasound\n"
           "race:libportaudio\n";
}

#pragma once

namespace vocari::media {

// How the scheduler was asked to treat the calling thread.
enum class ThreadPriority {
    Realtime,  // round-robin real-time, below the sound server's own threads
    Raised,    // an ordinary thread with a higher share (negative nice)
    Ordinary,  // the system allowed neither
};

// For a thread that must keep a 20 ms beat (the media clock, a sound device's stream):
// on a busy machine an ordinary thread waits behind whatever else is runnable, and
// each late beat is audio played late or not at all. Asks for real-time round-robin
// where the system allows it (root, or a real-time limit set for the user), else for
// a higher share, else leaves the thread as it is. Processes started from the thread
// start ordinary.
ThreadPriority raiseForAudio();

}  // namespace vocari::media

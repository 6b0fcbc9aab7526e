// Listing the sound devices where every sound system is absent: ALSA and JACK complain
// about each one they cannot reach, and none of that may land on the user's terminal,
// while the reason for having no sound still reaches the program and later errors of
// the sound systems still print. Its own program: PortAudio starts once per process.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/TestSupport.h"
#include "vocari/iaxc.h"

namespace vocari::test {
namespace {

std::mutex noticesMutex;
std::string notices;

int collect(iaxc_event e) {
    if (e.type == IAXC_EVENT_TEXT) {
        const std::lock_guard lock(noticesMutex);
        notices.append(e.ev.text.message).append("\n");
    }
    return 1;
}

// Sends this process's stderr to a file for the life of the object.
class CapturedStderr {
  public:
    explicit CapturedStderr(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

TEST(QuietProbeTest, AbsentSoundSystemsStayOffTheTerminalButNotOutOfReach) {
    TempDir dir;
    // A default device whose plugin does not exist makes ALSA complain on every
    // machine; no sound server is reachable and none may be started.
    const auto config = dir.path() / "asound.conf";
    std::ofstream(config) << "pcm.!default { type nowhere }\nctl.!default { type nowhere }\n";
    ScopedEnv alsa("ALSA_CONFIG_PATH", config.string());
    ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir.path() / "no-pulse").string());
    ScopedEnv jack("JACK_NO_START_SERVER", "1");
    ScopedEnv jackName("JACK_DEFAULT_SERVER", "vocari-no-such-server");

    CapturedStderr probing(dir.path() / "probing.txt");
    iaxc_set_event_callback(collect);
    ASSERT_EQ(iaxc_initialize(1, 1), 0);
    iaxc_audio_device* list = nullptr;
    int count = -1, in = 0, out = 0, ring = 0;
    ASSERT_EQ(iaxc_audio_devices_get(&list, &count, &in, &out, &ring), 0);
    iaxc_process_calls();
    const std::string printed = probing.text();

    EXPECT_EQ(printed.find("ALSA lib"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("jack server"), std::string::npos) << printed;
    {
        const std::lock_guard lock(noticesMutex);
        EXPECT_NE(notices.find("no sound devices were found, last: ALSA"), std::string::npos)
            << notices;
    }

    // A later error, once the devices are listed, is the user's to see again.
    CapturedStderr later(dir.path() / "later.txt");
    snd_pcm_t* pcm = nullptr;
    EXPECT_LT(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0), 0);
    const std::string after = later.text();
    EXPECT_NE(after.find("ALSA lib"), std::string::npos) << after;

    iaxc_shutdown();
}

}  // namespace
}  // namespace vocari::test

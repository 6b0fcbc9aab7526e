// A copy of "the program" for the tests that need a second real process. What it does is
// chosen by VOCARI_PEER_MODE, so its arguments stay exactly the command line under test:
//   open   opens the channel named by VOCARI_PEER_CHANNEL, prints "owner" or "handed";
//          an owner then prints "text:<text>" for every later copy and runs until killed
//   blank  blanks the secret arguments and prints its own /proc/self/cmdline
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/core/CommandLine.h"
#include "app/core/InstanceChannelOwner.h"

namespace {

class PrintingOwner : public vocari::app::InstanceChannelOwner {
  public:
    ~PrintingOwner() override { closeInstanceChannel(); }
    void OnSecondInstance(const std::string& text) override {
        std::string line = "text:" + text + "\n";
        [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, line.data(), line.size());
    }
};

void say(const char* line) {
    [[maybe_unused]] ssize_t ignored = ::write(STDOUT_FILENO, line, std::strlen(line));
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = std::getenv("VOCARI_PEER_MODE");
    if (mode == nullptr) return 2;

    if (std::strcmp(mode, "blank") == 0) {
        vocari::app::blankSecretArguments(argc, argv);
        std::ifstream file("/proc/self/cmdline", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::cout << text << std::flush;
        return 0;
    }

    if (std::strcmp(mode, "open") == 0) {
        const char* channel = std::getenv("VOCARI_PEER_CHANNEL");
        if (channel == nullptr) return 2;
        PrintingOwner owner;
        if (!owner.Open(channel)) {
            say("handed\n");
            return 0;
        }
        say("owner\n");
        for (;;) ::pause();
    }
    return 2;
}

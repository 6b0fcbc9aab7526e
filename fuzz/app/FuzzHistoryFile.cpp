// Any profile file must load without harm, and a value written into it must read back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "telephony/history/CallHistory.h"
#include "telephony/history/ProfileFile.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

int profileFd() {
    static int fd = ::memfd_create("fuzz-profile", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Through the real loading path, from a file that holds the input.
    int fd = profileFd();
    require(fd >= 0);
    require(::ftruncate(fd, 0) == 0);
    require(::pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size()));
    vocari::telephony::CallHistory history("/proc/self/fd/" + std::to_string(fd));
    history.load();
    require(history.count() <= vocari::telephony::CallHistory::kMaxRecords);
    for (std::size_t i = 0; i < history.count(); ++i)
        require(history.record(i)->number.size() <= 4095);

    // Writing a value into whatever the file holds, then reading it back: the part after
    // the first line is the value, the input itself is the file.
    auto profile = vocari::telephony::ProfileFile::parse(text);
    std::string value = text.substr(0, 64);
    profile.set("History", "ENumber1", value);
    profile.set("History", "Count", "1");
    auto reread = vocari::telephony::ProfileFile::parse(profile.text());
    for (char& c : value)
        if (c == '\n' || c == '\r') c = ' ';
    require(reread.value("History", "ENumber1") == value);
    require(reread.integer("History", "Count", -1) == 1);
    return 0;
}

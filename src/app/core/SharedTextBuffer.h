#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vocari::app {

// The 256-byte text slot of the instance channel, shared between the copies of the
// program: a file mapped into every copy ("<base>-Data-Mapping-File") and a lock file
// ("<base>-Data-Mapping-Mutex") whose flock() guards it across processes. The kernel drops
// the lock of a copy that dies, so a crashed copy never leaves the slot locked.
class SharedTextBuffer {
  public:
    static constexpr std::size_t kSize = 256;

    SharedTextBuffer() = default;
    ~SharedTextBuffer();
    SharedTextBuffer(const SharedTextBuffer&) = delete;
    SharedTextBuffer& operator=(const SharedTextBuffer&) = delete;

    // Opens (or makes, mode 0600) both files in the folder, maps the slot and clears it.
    bool create(const std::filesystem::path& folder, const std::string& baseName);

    // Copies the text with its ending zero byte into the slot when it has fewer than 256
    // characters; a longer text is not written. Nothing happens without the guard.
    void Write(std::string_view text);
    // The slot's text, or an empty text when the guard cannot be taken.
    std::string Read();
    // Fills the slot with zeros.
    void clear();

  private:
    class Guard;

    std::mutex mutex_;  // keeps the threads of this process apart; the flock keeps processes apart
    int guardFd_ = -1;  // under mutex_ after create()
    int dataFd_ = -1;   // under mutex_ after create()
    char* view_ = nullptr;  // the mapped slot; read and written only while guarded
};

}  // namespace vocari::app

/*
 * Shares one 256-byte text slot between copies of the program through a mapped file, with each
 * access guarded by this process's mutex and then an flock on a separate lock file. create() opens
 * both private files, sizes and maps the data file while holding the flock, and then clears the
 * slot. Write, Read and clear each build a Guard first and skip the slot when nothing is mapped or
 * the flock could not be taken.
 */
#include "app/core/SharedTextBuffer.h"

#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/core/PrivateRuntimeFolder.h"

namespace vocari::app {

// Holds this process's mutex and the cross-process flock for one access to the slot.
class SharedTextBuffer::Guard {
  public:
    // The mutex is taken first, so threads of this copy queue here before any flock; with no
    // mapping yet, the guard stays unheld.
    explicit Guard(SharedTextBuffer& buffer) : buffer_(buffer), lock_(buffer.mutex_) {
        if (buffer_.view_ == nullptr) return;
        int result;
        // An interrupted flock is retried; any other failure leaves held_ false.
        do {
            result = ::flock(buffer_.guardFd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        held_ = result == 0;
    }
    ~Guard() {
        if (held_) ::flock(buffer_.guardFd_, LOCK_UN);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool held() const { return held_; }

  private:
    SharedTextBuffer& buffer_;
    std::lock_guard<std::mutex> lock_;
    bool held_ = false;
};

SharedTextBuffer::~SharedTextBuffer() {
    if (view_ != nullptr) ::munmap(view_, kSize);
    if (dataFd_ >= 0) ::close(dataFd_);
    if (guardFd_ >= 0) ::close(guardFd_);
}

bool SharedTextBuffer::create(const std::filesystem::path& folder, const std::string& baseName) {
    {
        std::lock_guard lock(mutex_);
        // A repeated create() keeps the existing mapping and does not clear it.
        if (view_ != nullptr) return true;
        guardFd_ = openPrivateFile(folder / (baseName + "-Data-Mapping-Mutex"));
        if (guardFd_ < 0) return false;
        dataFd_ = openPrivateFile(folder / (baseName + "-Data-Mapping-File"));
        if (dataFd_ < 0) return false;

        // Sized under the guard, so no copy maps the file while another one grows it.
        if (::flock(guardFd_, LOCK_EX) != 0) return false;
        struct stat info {};
        bool sized = ::fstat(dataFd_, &info) == 0 &&
                     (info.st_size == off_t(kSize) || ::ftruncate(dataFd_, kSize) == 0);
        void* view = sized ? ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, dataFd_, 0)
                           : MAP_FAILED;
        ::flock(guardFd_, LOCK_UN);
        if (view == MAP_FAILED) return false;
        view_ = static_cast<char*>(view);
    }
    // Runs after the lock_guard scope has closed, because Guard locks the same non-recursive
    // mutex.
    clear();
    return true;
}

void SharedTextBuffer::Write(std::string_view text) {
    // A 256-character text is refused, since the slot needs one byte for the ending zero.
    if (text.size() >= kSize) return;
    Guard guard(*this);
    if (!guard.held()) return;
    std::memcpy(view_, text.data(), text.size());
    view_[text.size()] = '\0';
}

std::string SharedTextBuffer::Read() {
    Guard guard(*this);
    if (!guard.held()) return {};
    // strnlen caps the length at kSize, so a slot without a zero byte still reads as at most 256
    // characters.
    return std::string(view_, ::strnlen(view_, kSize));
}

void SharedTextBuffer::clear() {
    Guard guard(*this);
    if (guard.held()) std::memset(view_, 0, kSize);
}

}  // namespace vocari::app

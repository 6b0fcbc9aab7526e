#include "app/core/PrivateRuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vocari::app {

std::optional<std::filesystem::path> privateRuntimeFolder(std::string* why) {
    std::filesystem::path folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const bool inRuntime = runtime != nullptr && runtime[0] == '/';
    if (inRuntime) {
        folder = std::filesystem::path(runtime) / "vocari";
    } else {
        const char* temp = std::getenv("TMPDIR");
        std::filesystem::path base = (temp != nullptr && temp[0] == '/') ? temp : "/tmp";
        // The uid in the name keeps users apart in a shared /tmp; a folder someone else
        // made under our name is refused below rather than used.
        folder = base / ("vocari-" + std::to_string(::geteuid()));
    }
    auto fail = [&](const std::string& reason) -> std::optional<std::filesystem::path> {
        if (why != nullptr) *why = "folder " + folder.string() + ": " + reason;
        return std::nullopt;
    };

    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        // The session names a runtime folder that is not there: a broken login session,
        // worth naming as such rather than as a missing file.
        if (error == ENOENT && inRuntime)
            return fail("folder XDG_RUNTIME_DIR (" + std::string(runtime) + ") nie istnieje");
        return fail(std::strerror(error));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return fail("to nie jest folder");
    if (info.st_uid != ::geteuid()) return fail("należy do innego użytkownika");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return fail(std::strerror(errno));
    return folder;
}

namespace {

// Closes the descriptor unless it is a node of the expected kind that this user owns;
// a file left over with a wider mode is narrowed to 0600.
int checkedPrivate(int fd, mode_t expectedType) {
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & S_IFMT) != expectedType ||
        info.st_uid != ::geteuid() || ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

int openPrivateFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    return checkedPrivate(fd, S_IFREG);
}

int openPrivateFifo(const std::filesystem::path& path, int flags) {
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    return checkedPrivate(fd, S_IFIFO);
}

}  // namespace vocari::app

/*
 * Provides file helpers for the program's settings folder: finding it, reading files whole, and
 * replacing a file by writing a temporary file beside it and renaming that over the old one.
 * readFileForRewrite tells a missing file (empty text) from an unreadable one (nothing), and that
 * difference decides whether a later writeFileAtomically may replace it.
 */
#include "settings/ConfigFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vocari::settings {
namespace {

std::filesystem::path homeFolder() {
    // Only an absolute HOME is used. Otherwise the password entry of the effective user is used,
    // and "/" when neither gives a folder.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
    if (const passwd* user = ::getpwuid(::geteuid()); user != nullptr && user->pw_dir != nullptr)
        return user->pw_dir;
    return "/";
}

bool writeAll(int fd, std::string_view contents) {
    // A write may take only part of the text or be interrupted. The loop resumes after the bytes
    // already written and retries on EINTR; any other error fails.
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(std::size_t(written));
    }
    return true;
}

}  // namespace

std::filesystem::path userConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // As with HOME, a relative XDG_CONFIG_HOME is ignored.
    std::filesystem::path base = (config != nullptr && config[0] == '/')
                                     ? std::filesystem::path(config)
                                     : homeFolder() / ".config";
    return base / "vocari";
}

std::optional<std::string> readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return std::nullopt;
    return text;
}

std::optional<std::string> readFileForRewrite(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file counts as empty; permission and other open errors give nothing.
    if (fd < 0) return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return text;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents) {
    const std::filesystem::path folder = path.parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) return false;
        ::chmod(folder.c_str(), 0700);
    }

    std::string temp = path.string() + ".XXXXXX";
    // mkostemp replaces the trailing XXXXXX with a unique suffix and creates the file exclusively,
    // so two writers never share a temporary file.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    // close runs before ok is tested, so the descriptor is released even after a failed write. On
    // any failure the temporary file is removed and the target stays untouched.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the folder's entry.
    if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace vocari::settings

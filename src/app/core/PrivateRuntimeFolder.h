#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vocari::app {

// A folder that only this user can enter, for objects that carry the account secret:
// "$XDG_RUNTIME_DIR/vocari", or "vocari-<uid>" under $TMPDIR (else /tmp) when the session
// has no runtime folder. Made with mode 0700 when missing. Gives nothing when the folder
// cannot be made, is not a real folder or belongs to someone else; then `why`, when
// given, says which of these it was, in the program's language.
std::optional<std::filesystem::path> privateRuntimeFolder(std::string* why = nullptr);

// Opens (making it with mode 0600 when missing) a regular file in such a folder, refusing
// symbolic links and files of other users. Gives -1 on failure.
int openPrivateFile(const std::filesystem::path& path);

// Opens a named pipe there (making it with mode 0600 when missing) with the given open
// flags, refusing anything that is not this user's pipe. Gives -1 on failure, with errno
// kept from the failing call.
int openPrivateFifo(const std::filesystem::path& path, int flags);

}  // namespace vocari::app

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vocari::settings {

// The program's folder in the user's configuration folder: "$XDG_CONFIG_HOME/vocari", or
// "~/.config/vocari" when that is unset.
std::filesystem::path userConfigFolder();

// The whole file, or nothing when it is missing or unreadable.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// For a rewrite: the whole file, an empty text when there is no file yet, and nothing
// when a file is there but cannot be read (it must not be replaced by what little the
// caller knows).
std::optional<std::string> readFileForRewrite(const std::filesystem::path& path);

// Replaces the file in one step (a temporary file in the same folder, flushed to disk and
// renamed over it), so a crash leaves either the old or the new file, never a torn one.
// The folder is made (mode 0700) when missing; the file gets mode 0600.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace vocari::settings

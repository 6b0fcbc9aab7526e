#pragma once

#include <string>

namespace vocari {

// Overwrites the whole buffer of a text that held a secret (its spare capacity too, where
// an earlier, longer value may still lie) in a way the compiler cannot leave out, then
// empties it. Any thread.
void wipeSecret(std::string& text) noexcept;

// Replaces `text` by `value`, wiping what it held first.
void replaceSecret(std::string& text, std::string value) noexcept;

}  // namespace vocari

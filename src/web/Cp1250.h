#pragma once

#include <string>
#include <string_view>

namespace vocari {

// Our texts are UTF-8 inside the program; the report server reads code page 1250.
// A character that code page 1250 cannot hold, and a broken UTF-8 sequence, become "?".
std::string utf8ToCp1250(std::string_view utf8);

// The other way, for readers of what was sent. Bytes without a character give U+FFFD.
std::string cp1250ToUtf8(std::string_view cp1250);

}  // namespace vocari

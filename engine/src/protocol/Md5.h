#pragma once

#include <string>
#include <string_view>

namespace vocari::iax {

// Lower-case hexadecimal MD5 of `text`: the IAX2 answer to a challenge is
// md5Hex(challenge + secret).
std::string md5Hex(std::string_view text);

}  // namespace vocari::iax

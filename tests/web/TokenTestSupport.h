#pragma once

#include <string>

#include "web/TokenPrimitives.h"

namespace vocari::test {

// Builds service responses the way the account service does: a plain message sealed
// with its digest, wrapped, then ";" and the plain value.
inline std::string sealedMessage(const std::string& body) {
    return body + token::md5Hex(token::strip(body));
}
inline std::string serviceResponse(const std::string& message, const std::string& second = {}) {
    return token::wrapToken(message, 1'700'000'000) + ";" + second;
}

}  // namespace vocari::test

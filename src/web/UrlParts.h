#pragma once

#include <string>
#include <string_view>

namespace vocari {

// A URL taken apart the way the web request client needs it.
struct UrlParts {
    std::string scheme = "http";
    std::string user;
    std::string password;
    std::string host;
    int port = 80;
    std::string path = "/";
};

// Longest text any part of UrlParts holds; longer parts are cut to it.
inline constexpr size_t kUrlPartMax = 1023;

// Splits scheme://user:password@host:port/path. Without "://" the scheme is "http";
// the first "@" after the authority start (even one in the path) ends the user
// information; a port without digits is 0 (the caller then uses the default).
UrlParts splitUrl(std::string_view url);

}  // namespace vocari

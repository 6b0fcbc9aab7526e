#include "web/UrlParts.h"

namespace vocari {
namespace {

std::string part(std::string_view text) { return std::string(text.substr(0, kUrlPartMax)); }

}  // namespace

UrlParts splitUrl(std::string_view url) {
    UrlParts parts;
    size_t authority = 0;
    if (const size_t colon = url.find(':');
        colon != std::string_view::npos && colon + 1 < url.size() && url[colon + 1] == '/') {
        parts.scheme = part(url.substr(0, colon));
        authority = colon + 3;
    }
    if (authority > url.size()) authority = url.size();

    size_t hostStart = authority;
    if (const size_t at = url.find('@', authority); at != std::string_view::npos) {
        const std::string_view userInfo = url.substr(authority, at - authority);
        if (const size_t colon = userInfo.find(':'); colon != std::string_view::npos) {
            parts.user = part(userInfo.substr(0, colon));
            parts.password = part(userInfo.substr(colon + 1));
        }
        hostStart = at + 1;
    }

    size_t hostEnd = url.find('/', hostStart);
    if (hostEnd == std::string_view::npos) hostEnd = url.size();
    const std::string_view hostPart = url.substr(hostStart, hostEnd - hostStart);

    if (const size_t colon = hostPart.find(':'); colon != std::string_view::npos) {
        parts.host = part(hostPart.substr(0, colon));
        long port = 0;
        for (size_t i = colon + 1; i < hostPart.size() && hostPart[i] >= '0' && hostPart[i] <= '9';
             ++i) {
            port = port * 10 + (hostPart[i] - '0');
            if (port > 65535) port = 65536;  // no valid port; keep it from overflowing
        }
        parts.port = static_cast<int>(port);
    } else {
        parts.host = part(hostPart);
        parts.port = parts.scheme == "https" ? 443 : parts.scheme == "ftp" ? 21 : 80;
    }

    parts.path = hostEnd < url.size() ? part(url.substr(hostEnd)) : std::string("/");
    return parts;
}

}  // namespace vocari

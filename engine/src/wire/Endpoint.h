#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vocari::iax {

// An IPv4 address and UDP port. The engine and the server speak IPv4 only, so a
// socket never mixes address families.
struct Endpoint {
    uint32_t address = 0;  // host byte order
    uint16_t port = 0;

    sockaddr_in toSockaddr() const;
    static Endpoint fromSockaddr(const sockaddr_in& sa);
    std::string toString() const;
    bool operator==(const Endpoint&) const = default;

    // "host[:port]" with a name or dotted address; the port defaults to 4569.
    // Blocks on name resolution. nullopt when the text or the name is bad.
    static std::optional<Endpoint> resolve(const std::string& hostAndPort);
};

}  // namespace vocari::iax

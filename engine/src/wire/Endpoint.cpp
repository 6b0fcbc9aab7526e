/*
 * Converts endpoints between host-order fields and socket addresses, prints them as dotted text,
 * and resolves "host[:port]" text to an IPv4 endpoint.
 */
#include "wire/Endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "wire/Iax2.h"

namespace vocari::iax {

sockaddr_in Endpoint::toSockaddr() const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // Both fields are kept in host byte order, so they are swapped to the network order
    // sockaddr_in expects.
    sa.sin_addr.s_addr = htonl(address);
    sa.sin_port = htons(port);
    return sa;
}

Endpoint Endpoint::fromSockaddr(const sockaddr_in& sa) {
    return Endpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

std::string Endpoint::toString() const {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
           std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff) + ":" +
           std::to_string(port);
}

std::optional<Endpoint> Endpoint::resolve(const std::string& hostAndPort) {
    std::string host = hostAndPort;
    uint16_t port = kDefaultPort;
    // The last colon splits host from port; the port must be one to five decimal digits within 1
    // to 65535, so "host:" and "host:0" are both refused.
    if (const auto colon = hostAndPort.rfind(':'); colon != std::string::npos) {
        host = hostAndPort.substr(0, colon);
        const std::string portText = hostAndPort.substr(colon + 1);
        if (portText.empty() || portText.size() > 5) return std::nullopt;
        unsigned long value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned long>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        port = static_cast<uint16_t>(value);
    }
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    sockaddr_in sa{};
    // Only the first IPv4 result is used, and it is copied out before freeaddrinfo releases the
    // list.
    std::memcpy(&sa, found->ai_addr, sizeof sa);
    freeaddrinfo(found);
    Endpoint result = fromSockaddr(sa);
    // The port parsed from the text replaces whatever port the lookup result carries.
    result.port = port;
    return result;
}

}  // namespace vocari::iax

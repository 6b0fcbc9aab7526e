/*
 * Decides, without sending anything, whether a host may be reachable: loopback hosts always are,
 * others need a live interface that is not loopback and has an address. The interface list comes
 * from getifaddrs, merged to one entry per interface name, unless a source installed through
 * setNetworkInterfaceSource replaces it. That source is kept in a global guarded by a mutex and
 * copied out before it is called.
 */
#include "web/NetworkReach.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <mutex>

namespace vocari {
namespace {

std::mutex g_sourceMutex;         // guards g_source
NetworkInterfaceSource g_source;  // any thread, under g_sourceMutex

bool isLoopbackHost(std::string_view host) {
    // A bracketed IPv6 literal such as "[::1]" is unwrapped first; the size check leaves "[]" as
    // it is.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string text(host);
    if (text == "localhost" || text.ends_with(".localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

}  // namespace

bool networkReachable(std::string_view host, const std::vector<NetworkInterface>& interfaces) {
    if (isLoopbackHost(host)) return true;
    for (const NetworkInterface& i : interfaces)
        if (i.up && !i.loopback && i.addressed) return true;
    return false;
}

std::optional<std::vector<NetworkInterface>> systemNetworkInterfaces() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::map<std::string, NetworkInterface> byName;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        // getifaddrs can list one interface several times, once per address, so entries are merged
        // by name. addressed is only ever set here, so one IPv4 or IPv6 entry is enough.
        NetworkInterface& i = byName[a->ifa_name];
        i.name = a->ifa_name;
        i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
        i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
        const int family = a->ifa_addr ? a->ifa_addr->sa_family : AF_UNSPEC;
        if (family == AF_INET || family == AF_INET6) i.addressed = true;
    }
    ::freeifaddrs(list);
    std::vector<NetworkInterface> interfaces;
    for (auto& [name, i] : byName) interfaces.push_back(std::move(i));
    return interfaces;
}

NetworkInterfaceSource setNetworkInterfaceSource(NetworkInterfaceSource source) {
    std::lock_guard lock(g_sourceMutex);
    g_source.swap(source);
    return source;
}

bool networkReachable(std::string_view host) {
    if (isLoopbackHost(host)) return true;
    NetworkInterfaceSource source;
    {
        std::lock_guard lock(g_sourceMutex);
        // The source is copied so it runs outside the lock; a source that itself calls
        // setNetworkInterfaceSource then does not deadlock.
        source = g_source;
    }
    const std::optional<std::vector<NetworkInterface>> interfaces =
        source ? source() : systemNetworkInterfaces();
    // A system that will not list its interfaces is not taken for offline.
    return !interfaces || networkReachable(host, *interfaces);
}

}  // namespace vocari

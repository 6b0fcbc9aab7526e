#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocari {

// One network interface as the system lists it.
struct NetworkInterface {
    std::string name;
    bool up = false;         // administratively up and with a carrier
    bool loopback = false;   // "lo" and its kind
    bool addressed = false;  // holds an IPv4 or IPv6 address
};

// The cheap check made before any traffic: a host on this machine is always reached;
// any other needs an interface other than loopback that is up and has an address.
// Nothing is sent and no name is looked up.
bool networkReachable(std::string_view host, const std::vector<NetworkInterface>& interfaces);

// The system's interfaces (getifaddrs), one entry per interface; nothing when the
// system will not list them.
std::optional<std::vector<NetworkInterface>> systemNetworkInterfaces();

// Where networkReachable's list comes from when the program asks: the system's unless a
// test puts its own in (null restores the system's). Any thread; returns the previous.
using NetworkInterfaceSource = std::function<std::vector<NetworkInterface>()>;
NetworkInterfaceSource setNetworkInterfaceSource(NetworkInterfaceSource source);
bool networkReachable(std::string_view host);

}  // namespace vocari

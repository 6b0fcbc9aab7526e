/*
 * Keeps one binding per number; bind overwrites any earlier one and expire prunes them by their
 * expiry.
 */
#include "Registrar.h"

namespace testbed {

using vocari::iax::Clock;
using vocari::iax::Endpoint;

bool Registrar::bind(const std::string& number, const Endpoint& address, Clock::time_point expiry) {
    const auto it = bindings_.find(number);
    // True for a first registration as well as for a changed address, so a refresh from the same
    // address returns false.
    const bool moved = it == bindings_.end() || it->second.address != address;
    bindings_[number] = Binding{address, expiry};
    return moved;
}

void Registrar::release(const std::string& number) { bindings_.erase(number); }

std::optional<Endpoint> Registrar::find(const std::string& number) const {
    const auto it = bindings_.find(number);
    if (it == bindings_.end()) return std::nullopt;
    return it->second.address;
}

void Registrar::expire(Clock::time_point now) {
    // The strict comparison keeps a binding whose expiry equals now.
    std::erase_if(bindings_, [now](const auto& b) { return b.second.expiry < now; });
}

}  // namespace testbed

#pragma once

#include <map>
#include <optional>
#include <string>

#include "protocol/RetryPolicy.h"
#include "wire/Endpoint.h"
#include "wire/Frame.h"

namespace testbed {

// Where each registered number is reached, until its registration runs out. Not
// thread-safe: the server guards it with its own mutex.
class Registrar {
  public:
    // Binds `number` to `address` until `expiry`; true when the address is new for it.
    bool bind(const std::string& number, const vocari::iax::Endpoint& address,
              vocari::iax::Clock::time_point expiry);
    void release(const std::string& number);
    std::optional<vocari::iax::Endpoint> find(const std::string& number) const;
    // Forgets the registrations that ran out before `now`.
    void expire(vocari::iax::Clock::time_point now);
    void clear() { bindings_.clear(); }

  private:
    struct Binding {
        vocari::iax::Endpoint address;
        vocari::iax::Clock::time_point expiry;
    };
    std::map<std::string, Binding> bindings_;
};

}  // namespace testbed

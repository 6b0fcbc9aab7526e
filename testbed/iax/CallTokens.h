#pragma once

#include <cstdint>
#include <string>

#include "wire/Endpoint.h"

namespace testbed {

// Stateless call tokens: "<unix time>?<40 hex digits>", an HMAC-SHA1 over the
// sender's address and the time, valid for ten seconds. Thread-safe after creation.
class CallTokens {
  public:
    CallTokens();
    std::string issue(const vocari::iax::Endpoint& from) const;
    bool valid(const std::string& token, const vocari::iax::Endpoint& from) const;

  private:
    std::string sign(const vocari::iax::Endpoint& from, long long time) const;
    unsigned char key_[32];
};

}  // namespace testbed

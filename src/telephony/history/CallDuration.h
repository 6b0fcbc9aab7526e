#pragma once

#include <cstdint>
#include <string>

namespace vocari::telephony {

// The length of a call as the history and the account page show it: " 1:05" below an
// hour (minutes padded to two places with a blank), "1:02:05" from an hour on.
// Negative lengths count as 0.
std::string formatCallDuration(int32_t seconds);

}  // namespace vocari::telephony

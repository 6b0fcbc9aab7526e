#pragma once

#include <string>
#include <string_view>

namespace vocari {

// Reports travel over plain HTTP and the login reports quote whole service exchanges.
// Before a report leaves, every registered secret is replaced by "[secret]" and every
// run of token material (24 or more base64/hex characters with at least one digit) keeps
// its first 4 characters and says how many followed: "aB3x[+140]". The length and the
// start still tell a developer which token and which step failed.
std::string redactSecrets(std::string_view text);

// Any thread. A text that must never leave the program (the account secret, the secret
// derived from it). Empty texts and texts shorter than 6 characters are ignored: they
// would match too much.
void addReportSecret(const std::string& secret);

}  // namespace vocari

#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace vocari {

// Builds the account service's request tokens and checks and takes apart its
// responses. Holds the credentials, the derived secret and the service ticket.
// Not thread-safe: its owner keeps its operations apart.
class TokenCodec {
  public:
    using Clock = std::function<std::time_t()>;

    explicit TokenCodec(std::string clientTag, Clock clock = {});
    // Wipes the secret and the ticket.
    ~TokenCodec();
    // Moved, not copied: a copy would be one more place the secret lies.
    TokenCodec(TokenCodec&&) = default;
    TokenCodec(const TokenCodec&) = delete;
    TokenCodec& operator=(const TokenCodec&) = delete;

    // userNumber becomes exactly 10 characters ("0"-filled on the left, or its last
    // 10); accountSecret becomes `secret` again. The secret and ticket held before are
    // wiped.
    void setCredentials(std::string_view userNumber, std::string_view secret);

    std::string makeHelloToken() const;
    std::string makeCommandToken(std::string_view ticket, std::string_view command) const;

    // Checks a response "wrapped;value" and takes it apart. Both outputs are emptied
    // first; on success `first` holds the answer token (challenge response) or the new
    // ticket (ticket and command responses) and `second` the plain value. A verified
    // challenge replaces accountSecret by the derived secret. `second` receives the
    // second field whenever the first field was not empty, even when the check fails.
    bool parseResponse(std::string_view response, std::string& first, std::string& second);

    const std::string& userNumber() const { return userNumber_; }
    const std::string& accountSecret() const { return accountSecret_; }
    // Callers bind this as the first output of parseResponse, so a rejected response
    // empties it.
    std::string& ticket() { return ticket_; }
    const std::string& ticket() const { return ticket_; }

  private:
    std::string makeAnswerToken(std::string_view challengeToken);
    std::string sealed(std::string body) const;  // body + md5Hex(stripped body), wrapped
    std::time_t now() const;

    std::string clientTag_;
    Clock clock_;
    std::string userNumber_;
    std::string accountSecret_;
    std::string ticket_;
};

}  // namespace vocari

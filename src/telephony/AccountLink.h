#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "web/TokenCodec.h"
#include "web/WebRequest.h"

namespace vocari {

// The phone client's link to the account service: logs in with the messenger's
// credentials in three token exchanges, which yields the derived VoIP secret and the
// service ticket, and reads the prepaid balance.
//
// Any thread. One exchange runs at a time (a login and a balance query queue behind
// each other); the accessors never wait for a running exchange.
class AccountLink {
  public:
    using Wait = std::function<void(std::chrono::milliseconds)>;

    // `wait` performs the login's fixed pauses; tests may pass their own.
    explicit AccountLink(Wait wait = {});

    // Restores the secret given at start; must precede each login.
    void setCredentials(const std::string& userNumber, const std::string& secret);

    // Opens a new connection and runs the three steps. False (with one report) when a
    // step fails; the derived secret of a verified step 1 stays even then.
    bool ServiceLogin();
    // Asks for the balance on the connection of the last login. False, balance
    // unchanged and nothing reported when the answer is missing or not valid.
    bool QueryBalance();

    std::string accountSecret() const;
    std::string ticket() const;
    // The service's balance text; "-1" until one is known.
    std::string balance() const;
    bool connected() const;
    // A command token with the current ticket, for pages that open the web account.
    std::string makeCommandToken(const std::string& command) const;

    static constexpr const char* kScript = "/tkphone.php";
    static constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; )";

  private:
    std::string exchange(const std::string& token);  // caller holds exchangeMutex_

    Wait wait_;
    std::mutex exchangeMutex_;       // held for a whole login or balance query
    WebRequest request_;             // under exchangeMutex_
    mutable std::mutex stateMutex_;  // guards codec_, balance_, connected_
    TokenCodec codec_;
    std::string balance_ = "-1";
    bool connected_ = false;
};

}  // namespace vocari

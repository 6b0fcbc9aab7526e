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
    ~AccountLink();
    AccountLink(const AccountLink&) = delete;
    AccountLink& operator=(const AccountLink&) = delete;

    // Restores the secret given at start; must precede each login.
    void setCredentials(const std::string& userNumber, const std::string& secret);

    // Opens a new connection and runs the three steps. False (with one report) when a
    // step fails; the derived secret of a verified step 1 stays even then. With
    // `mayConnect`, asks it once the first wait has passed, before the connection is
    // opened: false ends the login there, with nothing sent or reported.
    bool ServiceLogin(const std::function<bool()>& mayConnect = {});
    // Asks for the balance on the connection of the last login. False, balance
    // unchanged and nothing reported when the answer is missing or not valid.
    bool QueryBalance();
    // A login succeeded since the last setCredentials, but a failed answer has emptied
    // its ticket since.
    bool ticketLost() const;
    // Logs in again (the same three steps, on a new connection) with the credentials
    // last given, when the ticket is lost; true when it succeeded or nothing was lost.
    // A login that fails before its first step is verified keeps the secret derived
    // before, so calls and registrations can go on with it.
    bool RegainTicket();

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
    std::string exchange(const std::string& token);            // caller holds exchangeMutex_
    bool login(const std::function<bool()>& mayConnect = {});  // caller holds exchangeMutex_

    Wait wait_;
    std::mutex exchangeMutex_;       // held for a whole login or balance query
    WebRequest request_;             // under exchangeMutex_
    mutable std::mutex stateMutex_;  // guards everything below
    TokenCodec codec_;
    std::string userNumber_;   // as last given to setCredentials
    std::string givenSecret_;  // as last given to setCredentials; wiped on destruction
    bool loggedIn_ = false;    // a login succeeded since the last setCredentials
    std::string heldSecret_;   // the derived secret in use while a regain runs
    std::string balance_ = "-1";
    bool connected_ = false;
};

}  // namespace vocari

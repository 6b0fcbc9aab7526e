#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vocari {

// What the phone client needs from the account service: the login, the balance
// query and the secret and tokens they yield. The program uses AccountLink (see
// makeAccountGateway); tests of the client's rules put a scripted one in its place.
// Implementations are used from several threads at once and serialise their
// exchanges themselves; the accessors must not wait for a running exchange.
class AccountGateway {
  public:
    virtual ~AccountGateway() = default;
    virtual void setCredentials(const std::string& userNumber, const std::string& secret) = 0;
    virtual bool ServiceLogin() = 0;
    // The login, held before it connects until `mayConnect` has answered: true lets it go
    // on, false ends it there with nothing sent and nothing reported (and false). The
    // account link asks once the first wait has passed, so whatever the answer waits for
    // runs during that wait; this default asks first.
    virtual bool ServiceLoginOnceAllowed(const std::function<bool()>& mayConnect) {
        return mayConnect() && ServiceLogin();
    }
    virtual bool QueryBalance() = 0;
    virtual std::string accountSecret() const = 0;
    virtual std::string balance() const = 0;
    virtual std::string makeCommandToken(const std::string& command) const = 0;
    // A login succeeded, but a failed answer has emptied its ticket since.
    virtual bool ticketLost() const { return false; }
    // Logs in again with the credentials last given, to regain a lost ticket; true when
    // the login succeeded or there was nothing to regain.
    virtual bool RegainTicket() { return true; }
};

// The real link to the account service.
std::unique_ptr<AccountGateway> makeAccountGateway();

}  // namespace vocari

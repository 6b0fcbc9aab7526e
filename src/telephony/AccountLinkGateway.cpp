/*
 * Adapts AccountLink to AccountGateway by forwarding each call to one owned link. The forwarded
 * ServiceLoginOnceAllowed lets the link ask mayConnect after its first wait rather than first, as
 * the base default does. makeAccountGateway hands out this adapter as the real gateway.
 */
#include "telephony/AccountGateway.h"
#include "telephony/AccountLink.h"

namespace vocari {
namespace {

class AccountLinkGateway final : public AccountGateway {
  public:
    void setCredentials(const std::string& userNumber, const std::string& secret) override {
        link_.setCredentials(userNumber, secret);
    }
    // Runs the login with no mayConnect, so nothing can hold it back.
    bool ServiceLogin() override { return link_.ServiceLogin(); }
    bool ServiceLoginOnceAllowed(const std::function<bool()>& mayConnect) override {
        return link_.ServiceLogin(mayConnect);
    }
    bool QueryBalance() override { return link_.QueryBalance(); }
    std::string accountSecret() const override { return link_.accountSecret(); }
    std::string balance() const override { return link_.balance(); }
    std::string makeCommandToken(const std::string& command) const override {
        return link_.makeCommandToken(command);
    }
    bool ticketLost() const override { return link_.ticketLost(); }
    bool RegainTicket() override { return link_.RegainTicket(); }

  private:
    AccountLink link_;  // thread-safe on its own
};

}  // namespace

std::unique_ptr<AccountGateway> makeAccountGateway() {
    return std::make_unique<AccountLinkGateway>();
}

}  // namespace vocari

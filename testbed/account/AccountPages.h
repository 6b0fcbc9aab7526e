#pragma once

#include <string>
#include <vector>

#include "UserStore.h"

// The account service's web pages, as the program's web-service window shows them:
// plain server-made HTML in UTF-8, without scripts or outside resources. Links between
// the pages stay on the service's own address ("tkphone.php?page=..."); one leads to
// the help site, a plain http site on another host. Pure functions; any thread.
namespace testbed::pages {

struct Context {
    UserStore::User user;
    std::vector<UserStore::BilledCall> calls;  // newest first
    std::vector<UserStore::Payment> payments;  // newest first
    std::string helpUrl;                       // the help site's page
    std::string formToken;                     // the session's guard for the top-up form
};

// "myAccount", "myBilling", "myPriceList", "myPayment"; empty for any other word.
std::string page(const std::string& word, const Context& context);
// The answer to an accepted top-up.
std::string topUpDone(const Context& context, int64_t cents);
// The top-up form again, with what was wrong with the amount.
std::string topUpRefused(const Context& context, const std::string& why);
// The answer to a refused token or session: no account data at all.
std::string refused(const std::string& why);
// The help site's one page; `backUrl` leads to the account overview.
std::string helpPage(const std::string& backUrl);

// Grosze from a typed amount: "10", "10.5", "10,50"; -1 when it is not an amount.
int64_t parseAmount(const std::string& text);

std::string escapeHtml(const std::string& text);

}  // namespace testbed::pages

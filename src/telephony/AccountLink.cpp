/*
 * Logs in to the account service in three token exchanges and reads the prepaid balance, keeping
 * two locks apart. exchangeMutex_ is held for a whole login, balance query or regain, so only one
 * exchange is ever on the wire. stateMutex_ is taken only briefly around the codec and the fields,
 * so the accessors answer while an exchange runs. Each step builds a token from the codec, posts
 * it, and parses the reply back into the codec, and the ticket from step 2 feeds step 3.
 * RegainTicket reruns the login with the given secret while the accessors keep handing out the
 * derived secret used before.
 */
#include "telephony/AccountLink.h"

#include <thread>

#include "report/Report.h"
#include "report/ReportRedaction.h"
#include "settings/BuildSettings.h"
#include "web/SecretWipe.h"
#include "web/TrustStore.h"

namespace vocari {

// An empty wait falls back to sleeping the calling thread for the requested duration.
AccountLink::AccountLink(Wait wait)
    : wait_(wait ? std::move(wait)
                 : Wait([](auto duration) { std::this_thread::sleep_for(duration); })),
      codec_(settings::clientTag()) {}

AccountLink::~AccountLink() {
    // Both secrets this link holds are wiped before their storage is released.
    wipeSecret(givenSecret_);
    wipeSecret(heldSecret_);
}

void AccountLink::setCredentials(const std::string& userNumber, const std::string& secret) {
    addReportSecret(secret);  // reports quote service exchanges; secrets never leave
    std::lock_guard lock(stateMutex_);
    codec_.setCredentials(userNumber, secret);
    userNumber_ = userNumber;
    // The given secret is kept so that RegainTicket can answer the login challenge with it again
    // later.
    replaceSecret(givenSecret_, secret);
    // Cleared so that ticketLost stays false until a login with these credentials succeeds.
    loggedIn_ = false;
}

// Posts the token as the single "auth" field on the connection the last login opened, then reads
// the reply in 1024-byte chunks until read returns 0. The result is empty when the post fails.
std::string AccountLink::exchange(const std::string& token) {
    request_.clearFields();
    request_.addField("auth", token);
    if (!request_.post(kScript)) return {};
    std::string response;
    char buffer[1024];
    while (const size_t count = request_.read(buffer, sizeof buffer))
        response.append(buffer, count);
    return response;
}

bool AccountLink::ServiceLogin(const std::function<bool()>& mayConnect) {
    std::lock_guard exchangeLock(exchangeMutex_);
    return login(mayConnect);
}

bool AccountLink::login(const std::function<bool()>& mayConnect) {
    using namespace std::chrono_literals;
    // The authorities the service's certificate is checked against are read meanwhile.
    prepareTrustStore(settings::extraCaFile());
    // The pause comes before mayConnect is asked, so whatever its answer waits on gets this time.
    // A refusal returns before anything is opened, with no report and connected_ unchanged.
    wait_(500ms);
    if (mayConnect && !mayConnect()) return false;
    const bool opened = request_.open("https://" + settings::accountHost(), {}, {}, kUserAgent);
    {
        std::lock_guard lock(stateMutex_);
        // Every open is recorded, failed or not, so connected() reflects the latest attempt.
        connected_ = opened;
    }
    wait_(100ms);
    if (!opened) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 201), "m_isW3Connected = FALSE");
        return false;
    }

    std::string hello;
    {
        std::lock_guard lock(stateMutex_);
        // The token is built under the state lock because the accessors read the codec
        // concurrently.
        hello = codec_.makeHelloToken();
    }
    std::string response = exchange(hello);
    wait_(100ms);
    std::string answer;
    std::string ignored;
    bool ok;
    std::string derived;
    {
        std::lock_guard lock(stateMutex_);
        ok = codec_.parseResponse(response, answer, ignored);
        if (ok) derived = codec_.accountSecret();
    }
    // The derived secret is registered for report redaction as soon as step 1 is verified, and the
    // local copy is wiped on either outcome.
    if (ok) addReportSecret(derived);
    wipeSecret(derived);
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 160),
                      "Error: Step#1 req='" + hello + "' res='" + response + "'");
        return false;
    }

    response = exchange(answer);
    wait_(100ms);
    {
        std::lock_guard lock(stateMutex_);
        // Step 2 parses straight into the codec's ticket, which step 3 and later commands use.
        ok = codec_.parseResponse(response, codec_.ticket(), ignored);
    }
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 176),
                      "Error: Step#2 req='' res='" + response + "'");
        return false;
    }

    std::string command;
    {
        std::lock_guard lock(stateMutex_);
        command = codec_.makeCommandToken(codec_.ticket(), "getCredits");
    }
    response = exchange(command);
    std::string balance;
    {
        std::lock_guard lock(stateMutex_);
        // Only a verified step 3 stores the balance and sets loggedIn_, so a login that fails
        // midway never makes ticketLost true.
        ok = codec_.parseResponse(response, codec_.ticket(), balance);
        if (ok) balance_ = balance;
        if (ok) loggedIn_ = true;
    }
    if (!ok) {
        reportMessage(VOCARI_POSITION("TKPhoneDll.cpp", 191),
                      "Error: Step#3 req='' res='" + response + "'");
        return false;
    }
    return true;
}

bool AccountLink::QueryBalance() {
    std::lock_guard exchangeLock(exchangeMutex_);
    std::string command;
    {
        std::lock_guard lock(stateMutex_);
        command = codec_.makeCommandToken(codec_.ticket(), "getCredits");
    }
    const std::string response = exchange(command);
    // The state lock is held from the parse to the end; on a failed parse balance_ keeps its old
    // value.
    std::lock_guard lock(stateMutex_);
    std::string balance;
    if (!codec_.parseResponse(response, codec_.ticket(), balance)) return false;
    balance_ = balance;
    return true;
}

bool AccountLink::ticketLost() const {
    std::lock_guard lock(stateMutex_);
    // True only after a successful login whose ticket a later reply has left empty.
    return loggedIn_ && codec_.ticket().empty();
}

bool AccountLink::RegainTicket() {
    std::lock_guard exchangeLock(exchangeMutex_);
    {
        std::lock_guard lock(stateMutex_);
        // Another login may have come first: a new user's, or an earlier regain.
        if (!loggedIn_ || !codec_.ticket().empty()) return true;
        // Calls go on with the derived secret meanwhile; the challenge is answered from
        // the secret given at start.
        replaceSecret(heldSecret_, codec_.accountSecret());
        // The codec now holds the given secret, while accountSecret() answers from heldSecret_.
        codec_.setCredentials(userNumber_, givenSecret_);
    }
    // The login runs without mayConnect and with the state lock released, so the accessors go on
    // answering meanwhile.
    const bool ok = login();
    std::lock_guard lock(stateMutex_);
    // If the codec still holds the given secret, step 1 was never verified, so the previous
    // derived secret is put back. A newly derived secret stays even if a later step failed.
    if (!ok && codec_.accountSecret() == givenSecret_)
        codec_.setCredentials(userNumber_, heldSecret_);
    // Wiping heldSecret_ leaves it empty, so accountSecret reads the codec again.
    wipeSecret(heldSecret_);
    return ok;
}

std::string AccountLink::accountSecret() const {
    std::lock_guard lock(stateMutex_);
    // While a regain runs, callers get the earlier derived secret, not the given one the codec
    // holds meanwhile.
    return heldSecret_.empty() ? codec_.accountSecret() : heldSecret_;
}

std::string AccountLink::ticket() const {
    std::lock_guard lock(stateMutex_);
    return codec_.ticket();
}

std::string AccountLink::balance() const {
    std::lock_guard lock(stateMutex_);
    return balance_;
}

bool AccountLink::connected() const {
    std::lock_guard lock(stateMutex_);
    return connected_;
}

std::string AccountLink::makeCommandToken(const std::string& command) const {
    std::lock_guard lock(stateMutex_);
    // The token carries whatever ticket the codec holds now, which may be empty.
    return codec_.makeCommandToken(codec_.ticket(), command);
}

}  // namespace vocari

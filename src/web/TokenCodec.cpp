/*
 * Builds the account service's tokens and checks its responses. Each outgoing token is a type
 * digit plus fields, sealed by appending md5Hex of the stripped body and then wrapped with the
 * current time. parseResponse unwraps the first ";" field and dispatches on its leading digit. A
 * "0" message yields an answer token, whose secret derives from whatever setCredentials or an
 * earlier challenge left in accountSecret_.
 */
#include "web/TokenCodec.h"

#include "web/SecretWipe.h"
#include "web/TokenPrimitives.h"

namespace vocari {

using namespace token;

namespace {

// Reads the next ";"-separated field: skips leading ";", reads to the next ";".
std::string nextField(std::string_view text, size_t& position) {
    while (position < text.size() && text[position] == ';') ++position;
    // find gives npos when no ";" follows, and min clamps that to the end of the text.
    const size_t end = std::min(text.find(';', position), text.size());
    std::string field = strip(text.substr(position, end - position));
    position = end;
    return field;
}

}  // namespace

TokenCodec::TokenCodec(std::string clientTag, Clock clock)
    : clientTag_(std::move(clientTag)), clock_(std::move(clock)) {}

// A Clock given at construction replaces the system time, so tokens can be built for a fixed
// moment.
std::time_t TokenCodec::now() const { return clock_ ? clock_() : std::time(nullptr); }

void TokenCodec::setCredentials(std::string_view userNumber, std::string_view secret) {
    // Example: "123" pads to 13 characters and keeps the last 10, "0000000123"; "123456789012"
    // keeps "3456789012".
    const std::string padded = "0000000000" + std::string(userNumber);
    userNumber_ = padded.substr(padded.size() - 10);
    // The secret and the ticket of the last login are of no use once a login replaces
    // them; they do not stay behind in freed memory.
    replaceSecret(accountSecret_, std::string(secret));
    wipeSecret(ticket_);
}

TokenCodec::~TokenCodec() {
    wipeSecret(accountSecret_);
    wipeSecret(ticket_);
}

std::string TokenCodec::sealed(std::string body) const {
    body += md5Hex(strip(body));
    return wrapToken(body, now());
}

std::string TokenCodec::makeHelloToken() const {
    return sealed("0" + currentTimestamp(now()) + clientTag_);
}

std::string TokenCodec::makeAnswerToken(std::string_view challengeToken) {
    const std::string challenge = unwrapToken(challengeToken);
    // Each call chains on the secret held before, so a second challenge without setCredentials in
    // between derives from the already derived secret.
    replaceSecret(accountSecret_, md5Hex(std::string(cString(challenge)) + accountSecret_));
    return sealed("1" + currentTimestamp(now()) + clientTag_ + accountSecret_ + userNumber_);
}

std::string TokenCodec::makeCommandToken(std::string_view ticket, std::string_view command) const {
    return sealed("2" + std::string(ticket) + currentTimestamp(now()) + std::string(command));
}

bool TokenCodec::parseResponse(std::string_view response, std::string& first, std::string& second) {
    first.clear();
    second.clear();
    const std::string text = strip(cString(response));

    size_t position = 0;
    std::string message = nextField(text, position);
    if (message.empty()) return false;
    message = std::string(cString(unwrapToken(message)));
    second = nextField(text, position);

    const size_t n = message.size();
    if (n == 0) return false;
    switch (message[0]) {
        case '0': {
            // A challenge message is exactly 109 characters: the type at 0, the challenge token at
            // 1..76 and a 32-character digest at 77..108.
            if (n != 109 || !verifyDigest(message, strip(message.substr(77, 32)))) return false;
            first = makeAnswerToken(strip(message.substr(1, 76)));
            return true;
        }
        case '1': {
            // A ticket message is 111 characters; characters 1..64 go to digestHalves, and the
            // digest sits at 79..110.
            if (n != 111 || !verifyDigest(message, strip(message.substr(79, 32)))) return false;
            std::string ticket = digestHalves(strip(message.substr(1, 64)));
            if (ticket.empty()) return false;
            first = std::move(ticket);
            return true;
        }
        case '2': {
            // A command message varies from 111 to 143 characters, so its digest is taken as its
            // last 32.
            if (n < 111 || n > 143 || !verifyDigest(message, strip(message.substr(n - 32))))
                return false;
            std::string ticket = strip(message.substr(1, 64));
            if (ticket.empty()) return false;
            first = std::move(ticket);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace vocari

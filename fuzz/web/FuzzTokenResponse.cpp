// Drives the account service response parser and the URL splitter with arbitrary
// bytes. Besides not crashing, a rejected response must leave the first output
// empty, and one that is accepted must fill it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "web/TokenCodec.h"
#include "web/TokenPrimitives.h"
#include "web/UrlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    vocari::TokenCodec codec("0123456789abcdef0123456789abcdef",
                             [] { return std::time_t{1'700'000'000}; });
    codec.setCredentials("12345", "secret");
    codec.ticket() = std::string(64, 't');
    std::string value;
    const bool ok = codec.parseResponse(input, codec.ticket(), value);
    if (!ok && !codec.ticket().empty()) std::abort();
    if (ok && codec.ticket().empty()) std::abort();

    const std::string message = vocari::token::unwrapToken(input);
    (void)vocari::token::verifyDigest(message, vocari::token::strip(input));
    (void)vocari::token::digestHalves(input);

    const vocari::UrlParts parts = vocari::splitUrl(input);
    if (parts.host.size() > vocari::kUrlPartMax || parts.path.size() > vocari::kUrlPartMax)
        std::abort();
    return 0;
}

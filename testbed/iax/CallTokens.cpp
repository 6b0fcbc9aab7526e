/*
 * Issues and checks stateless call tokens: issue writes the current Unix time, a "?" and the hex
 * HMAC-SHA1 of the sender's address and that time, and valid parses the time back, checks its age
 * and recomputes the same digest. The key is 32 random bytes drawn once per instance, so a token
 * checks out only on the instance that issued it and for the same address.
 */
#include "CallTokens.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <ctime>

namespace testbed {

CallTokens::CallTokens() {
    if (RAND_bytes(key_, sizeof key_) != 1) std::abort();
}

std::string CallTokens::sign(const vocari::iax::Endpoint& from, long long time) const {
    const std::string text = from.toString() + "/" + std::to_string(time);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key_, sizeof key_, reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &length);
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[mac[i] >> 4]);
        out.push_back(hex[mac[i] & 0xf]);
    }
    return out;
}

std::string CallTokens::issue(const vocari::iax::Endpoint& from) const {
    const long long now = std::time(nullptr);
    return std::to_string(now) + "?" + sign(from, now);
}

bool CallTokens::valid(const std::string& token, const vocari::iax::Endpoint& from) const {
    const auto mark = token.find('?');
    if (mark == std::string::npos || mark == 0 || mark > 12) return false;
    char* end = nullptr;
    const std::string timeText = token.substr(0, mark);
    const long long time = std::strtoll(timeText.c_str(), &end, 10);
    if (*end != '\0') return false;
    const long long age = std::time(nullptr) - time;
    // Only a token 0 to 10 seconds old passes: one stamped 1000 is refused at 1011, and one
    // stamped in the future is refused too.
    if (age < 0 || age > 10) return false;
    return token.substr(mark + 1) == sign(from, time);
}

}  // namespace testbed

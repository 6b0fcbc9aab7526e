/*
 * Computes the lower-case hexadecimal MD5 of a string with OpenSSL's one-shot EVP digest,
 * returning an empty string if the digest call fails.
 */
#include "protocol/Md5.h"

#include <openssl/evp.h>

namespace vocari::iax {

std::string md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static const char* const hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two characters, high nibble first: 0x3a gives "3a".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

}  // namespace vocari::iax

#include "web/SecretWipe.h"

#include <openssl/crypto.h>

namespace vocari {

void wipeSecret(std::string& text) noexcept {
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

void replaceSecret(std::string& text, std::string value) noexcept {
    wipeSecret(text);
    // Move-assigning would free the wiped buffer and keep the new one; either way no
    // secret byte is left behind in memory this object owned.
    text = std::move(value);
}

}  // namespace vocari

// The report form carries text that came from outside (service responses quoted in
// login reports): its code page conversion, redaction and percent-encoding must hold
// for any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "report/ReportRedaction.h"
#include "web/Cp1250.h"
#include "web/FormEncoding.h"

namespace {

bool isTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // Code page bytes survive a trip through UTF-8, except those without a character.
    const std::string back = vocari::utf8ToCp1250(vocari::cp1250ToUtf8(input));
    if (back.size() != input.size()) __builtin_trap();
    for (size_t i = 0; i < input.size(); ++i) {
        if (back[i] != input[i] && back[i] != '?') __builtin_trap();
    }
    if (vocari::utf8ToCp1250(input).size() > input.size()) __builtin_trap();

    // No run of token material with a digit survives the redaction whole.
    const std::string redacted = vocari::redactSecrets(input);
    size_t run = 0;
    bool digit = false;
    for (const char c : redacted) {
        if (isTokenChar(c)) {
            ++run;
            digit = digit || (c >= '0' && c <= '9');
            if (run >= 24 && digit) __builtin_trap();
        } else {
            run = 0;
            digit = false;
        }
    }

    // The form decodes back to the exact bytes.
    const std::string encoded = vocari::percentEncode(input);
    if (encoded.find_first_of("&=") != std::string::npos) __builtin_trap();
    if (vocari::percentDecode(encoded) != input) __builtin_trap();
    // Decoding whatever arrives never loses the way back: its encoding decodes to it.
    const std::string decoded = vocari::percentDecode(input);
    if (decoded.size() > input.size()) __builtin_trap();
    if (vocari::percentDecode(vocari::percentEncode(decoded)) != decoded) __builtin_trap();
    return 0;
}

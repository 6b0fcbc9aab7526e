// Any settings file must parse without harm, and a value of either type written into it
// must read back exactly, with its type.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/SettingsFile.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using vocari::settings::SettingsFile;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* key = "Software\\Teko-Teko\\tkphone";

    // Arbitrary bytes must parse, and looking up names in the result must not fault.
    auto file = SettingsFile::parse(text);
    for (const char* name : {"Filters", "Quality", "AudioInDevice", "AudioOutDevice"})
        (void)file.find(key, name);

    // The size is multiplied with unsigned wraparound and then truncated to 32 bits, so the DWORD
    // varies with the input length; for example, size 1 gives 2654435761.
    SettingsFile::Value number{SettingsFile::Type::Dword, uint32_t(size * 2654435761u), {}};
    SettingsFile::Value words{SettingsFile::Type::String, 0, text.substr(0, 128)};
    file.set(key, "Quality", number);
    file.set(key, "AudioInDevice", words);
    auto reread = SettingsFile::parse(file.text());
    // The value was set as "Quality", so the require below holds only if the lookup matches the
    // name regardless of letter case.
    auto gotNumber = reread.find(key, "quality");
    auto gotText = reread.find(key, "AudioInDevice");
    require(gotNumber && gotNumber->type == SettingsFile::Type::Dword &&
            gotNumber->number == number.number);
    // The string may hold any of the first 128 input bytes, including line breaks, and must still
    // read back byte for byte.
    require(gotText && gotText->type == SettingsFile::Type::String && gotText->text == words.text);
    return 0;
}

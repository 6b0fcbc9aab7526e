#include "settings/SettingsStore.h"

#include "settings/ConfigFile.h"
#include "settings/SettingsFile.h"

namespace vocari::settings {
namespace {

SettingsFile load(const std::filesystem::path& file) {
    return SettingsFile::parse(readWholeFile(file).value_or(""));
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path file, std::string keyPath)
    : file_(std::move(file)), keyPath_(std::move(keyPath)) {}

std::filesystem::path SettingsStore::defaultPath() { return userConfigFolder() / "settings.conf"; }

bool SettingsStore::readDword(std::string_view name, uint32_t& value) const {
    auto found = load(file_).find(keyPath_, name);
    if (!found || found->type != SettingsFile::Type::Dword) return false;
    value = found->number;
    return true;
}

bool SettingsStore::readString(std::string_view name, std::string& text) const {
    text.clear();
    auto found = load(file_).find(keyPath_, name);
    if (!found || found->type != SettingsFile::Type::String || found->text.size() > kMaxTextLength)
        return false;
    // A stored zero byte ends the text, as it always did for C strings.
    text = found->text.substr(0, found->text.find('\0'));
    return true;
}

bool SettingsStore::writeValue(std::string_view name, const SettingsFile::Value& value) const {
    // A file that is there but cannot be read holds values this write knows nothing of:
    // it stays as it is and the write fails.
    const std::optional<std::string> text = readFileForRewrite(file_);
    if (!text) return false;
    SettingsFile file = SettingsFile::parse(*text);
    file.set(keyPath_, name, value);
    return writeFileAtomically(file_, file.text());
}

bool SettingsStore::writeDword(std::string_view name, uint32_t value) const {
    return writeValue(name, {SettingsFile::Type::Dword, value, {}});
}

bool SettingsStore::writeString(std::string_view name, std::string_view text) const {
    return writeValue(name, {SettingsFile::Type::String, 0, std::string(text)});
}

}  // namespace vocari::settings

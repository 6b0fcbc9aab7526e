#include "UserStore.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testbed {

bool UserStore::loadFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        User user;
        if (!(fields >> user.number)) continue;  // blank line
        double balance = 0;
        if (!(fields >> user.keys[0] >> user.keys[1] >> user.keys[2] >> user.keys[3] >> balance)) {
            if (error)
                *error = path + ":" + std::to_string(lineNo) +
                         ": expected number k1 k2 k3 k4 balance [rate]";
            return false;
        }
        user.balanceCents = std::llround(balance * 100);
        int rate = 0;
        if (fields >> rate) user.ratePerMinuteCents = rate;
        std::string encryption;
        if (fields >> encryption) {
            const auto parsed = parseEncryption(encryption);
            if (!parsed) {
                if (error)
                    *error = path + ":" + std::to_string(lineNo) + ": unknown encryption " +
                             encryption + " (off, aes128, aes128+keyrotate, forced)";
                return false;
            }
            user.encryption = *parsed;
        }
        add(std::move(user));
    }
    return true;
}

std::optional<UserStore::Encryption> UserStore::parseEncryption(const std::string& text) {
    if (text == "off") return Encryption::Off;
    if (text == "aes128") return Encryption::Aes128;
    if (text == "aes128+keyrotate") return Encryption::Aes128KeyRotate;
    if (text == "forced") return Encryption::Forced;
    return std::nullopt;
}

void UserStore::add(User user) {
    std::lock_guard lock(mutex_);
    users_[user.number] = std::move(user);
}

std::optional<UserStore::User> UserStore::find(const std::string& number) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(number);
    if (it == users_.end()) return std::nullopt;
    return it->second;
}

void UserStore::setDerivedSecret(const std::string& number, const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (auto it = users_.find(number); it != users_.end()) it->second.derivedSecret = secret;
}

std::string UserStore::derivedSecret(const std::string& number) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(number);
    return it == users_.end() ? std::string() : it->second.derivedSecret;
}

std::string UserStore::balanceText(const std::string& number) const {
    std::lock_guard lock(mutex_);
    auto it = users_.find(number);
    return it == users_.end() ? std::string() : formatCents(it->second.balanceCents);
}

std::string UserStore::charge(const std::string& number, int seconds, const std::string& called) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(number);
    if (it == users_.end()) return {};
    if (seconds > 0) {
        const int64_t cost = (int64_t{seconds} * it->second.ratePerMinuteCents + 59) / 60;
        it->second.balanceCents -= cost;
        bills_[number].push_back({std::time(nullptr), called, seconds, cost});
    }
    return formatCents(it->second.balanceCents);
}

bool UserStore::topUp(const std::string& number, int64_t cents) {
    std::lock_guard lock(mutex_);
    auto it = users_.find(number);
    if (it == users_.end() || cents <= 0) return false;
    it->second.balanceCents += cents;
    payments_[number].push_back({std::time(nullptr), cents});
    return true;
}

std::vector<UserStore::BilledCall> UserStore::billedCalls(const std::string& number) const {
    std::lock_guard lock(mutex_);
    auto it = bills_.find(number);
    if (it == bills_.end()) return {};
    return {it->second.rbegin(), it->second.rend()};
}

std::vector<UserStore::Payment> UserStore::payments(const std::string& number) const {
    std::lock_guard lock(mutex_);
    auto it = payments_.find(number);
    if (it == payments_.end()) return {};
    return {it->second.rbegin(), it->second.rend()};
}

std::string UserStore::accountSecret(const uint32_t keys[4]) {
    std::string bytes;
    for (int k = 0; k < 4; ++k) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            const char byte = static_cast<char>((keys[k] >> shift) & 0xFF);
            if (byte == 0) return bytes;
            bytes += byte;
        }
    }
    return bytes;
}

std::string UserStore::formatCents(int64_t cents) {
    char text[32];
    const int64_t magnitude = cents < 0 ? -cents : cents;
    std::snprintf(text, sizeof text, "%s%lld.%02lld", cents < 0 ? "-" : "",
                  static_cast<long long>(magnitude / 100), static_cast<long long>(magnitude % 100));
    return text;
}

}  // namespace testbed

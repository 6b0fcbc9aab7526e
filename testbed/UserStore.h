#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace testbed {

// The accounts that the local servers know: the messenger number, the four secret
// numbers, the prepaid balance, and the VoIP password that the last login derived.
// Shared by the account service, the IAX2 server and the demo; any thread.
class UserStore {
  public:
    struct User {
        std::string number;        // messenger number, decimal text
        uint32_t keys[4] = {};     // k1..k4 of the command line
        int64_t balanceCents = 0;  // grosze; shown as "12.34"
        int ratePerMinuteCents = 20;
        std::string derivedSecret;  // VoIP password after the last login step 1; empty before
    };

    // Lines "number k1 k2 k3 k4 balance [rate]" ("#" starts a comment); balance in PLN
    // with up to two decimals. Returns false (and `error`) on a malformed line.
    bool loadFile(const std::string& path, std::string* error = nullptr);
    void add(User user);

    std::optional<User> find(const std::string& number) const;
    void setDerivedSecret(const std::string& number, const std::string& secret);
    // The VoIP password of `number`, empty when it has not logged in.
    std::string derivedSecret(const std::string& number) const;
    // The balance as the service sends it: "12.34", "-0.40"; empty for an unknown user.
    std::string balanceText(const std::string& number) const;
    // Lowers the balance for `seconds` connected seconds at the user's per-minute rate,
    // rounded up to whole grosze. Returns the new balance text.
    std::string charge(const std::string& number, int seconds);

    // The account secret bytes that the program builds from k1..k4: the 16 bytes most
    // significant first, up to the first zero byte.
    static std::string accountSecret(const uint32_t keys[4]);
    static std::string formatCents(int64_t cents);

  private:
    mutable std::mutex mutex_;           // guards users_
    std::map<std::string, User> users_;  // by number
};

}  // namespace testbed

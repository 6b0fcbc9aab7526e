#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testbed {

// The accounts that the local servers know: the messenger number, the four secret
// numbers, the prepaid balance, and the VoIP password that the last login derived.
// Shared by the account service, the IAX2 server and the demo; any thread.
class UserStore {
  public:
    // Whether the VoIP server encrypts the user's calls, as a peer's `encryption` and
    // `forceencryption` settings: never, AES-128 when the client offers it (with key
    // rotation when both ask for it), or AES-128 and key rotation with no clear call
    // accepted.
    enum class Encryption { Off, Aes128, Aes128KeyRotate, Forced };

    struct User {
        std::string number;        // messenger number, decimal text
        uint32_t keys[4] = {};     // k1..k4 of the command line
        int64_t balanceCents = 0;  // grosze; shown as "12.34"
        int ratePerMinuteCents = 20;
        std::string derivedSecret;  // VoIP password after the last login step 1; empty before
        Encryption encryption = Encryption::Off;
    };

    // One call the VoIP server billed, as the account's billing page lists it.
    struct BilledCall {
        std::time_t endedAt = 0;
        std::string called;
        int seconds = 0;
        int64_t costCents = 0;
    };
    // One top-up made on the account's payment page.
    struct Payment {
        std::time_t madeAt = 0;
        int64_t cents = 0;
    };

    // Lines "number k1 k2 k3 k4 balance [rate [encryption]]" ("#" starts a comment);
    // balance in PLN with up to two decimals; encryption "off", "aes128",
    // "aes128+keyrotate" or "forced". Returns false (and `error`) on a malformed line.
    bool loadFile(const std::string& path, std::string* error = nullptr);
    void add(User user);

    std::optional<User> find(const std::string& number) const;
    void setDerivedSecret(const std::string& number, const std::string& secret);
    // The VoIP password of `number`, empty when it has not logged in.
    std::string derivedSecret(const std::string& number) const;
    // The balance as the service sends it: "12.34", "-0.40"; empty for an unknown user.
    std::string balanceText(const std::string& number) const;
    // Lowers the balance for `seconds` connected seconds at the user's per-minute rate,
    // rounded up to whole grosze, and lists the call on the account's bill. Returns the
    // new balance text.
    std::string charge(const std::string& number, int seconds, const std::string& called = {});
    // Raises the balance; false for an unknown user or an amount that is not positive.
    bool topUp(const std::string& number, int64_t cents);
    // Newest first.
    std::vector<BilledCall> billedCalls(const std::string& number) const;
    std::vector<Payment> payments(const std::string& number) const;

    // The account secret bytes that the program builds from k1..k4: the 16 bytes most
    // significant first, up to the first zero byte.
    static std::string accountSecret(const uint32_t keys[4]);
    static std::string formatCents(int64_t cents);
    static std::optional<Encryption> parseEncryption(const std::string& text);

  private:
    mutable std::mutex mutex_;                              // guards everything below
    std::map<std::string, User> users_;                     // by number
    std::map<std::string, std::vector<BilledCall>> bills_;  // by number, oldest first
    std::map<std::string, std::vector<Payment>> payments_;  // by number, oldest first
};

}  // namespace testbed

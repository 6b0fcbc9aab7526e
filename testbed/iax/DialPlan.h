#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testbed {

// What the local server does with a called number. The first rule that matches wins;
// the last rule matches everything. The README and the demo print this table through
// `vocari-testbed --dial-plan` rather than writing it out again.
class DialPlan {
  public:
    enum class Action {
        Answer,          // answers at once and echoes the caller's audio
        RingThenAnswer,  // proceeds, rings for the ring time, answers and echoes
        EarlyMedia,      // progress with a 425 Hz tone from the network, then answers
        RingForever,     // proceeds and rings, never answers
        Busy,            // busy, hung up after the busy time
        Congestion,      // congestion (no free circuit), hung up after the busy time
        Reject,          // rejected with `cause` and `causeCode`
    };

    struct Rule {
        std::string number;  // the number, or its first digits when `prefix`
        bool prefix = false;
        Action action = Action::RingThenAnswer;
        std::string cause;  // Reject only
        uint8_t causeCode = 0;
        std::string meaning;  // for people
        // Refused ("Encryption required") unless the call is encrypted.
        bool encryptedOnly = false;
    };

    // The plan the server uses.
    static const DialPlan& standard();

    explicit DialPlan(std::vector<Rule> rules);
    const Rule& route(const std::string& called) const;
    const std::vector<Rule>& rules() const { return rules_; }
    // One line a rule: "201      answers at once...".
    std::string describe() const;

  private:
    std::vector<Rule> rules_;
};

}  // namespace testbed

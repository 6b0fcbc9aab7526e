/*
 * Holds the ordered routing rules and returns the first one whose number equals the called number,
 * or starts it for a prefix rule. The constructor guarantees a final empty prefix rule that
 * matches every number, so route always has a rule to return, and describe prints the table for
 * people.
 */
#include "DialPlan.h"

#include <algorithm>

#include "wire/Iax2.h"

namespace testbed {

namespace cause = vocari::iax::cause;

const DialPlan& DialPlan::standard() {
    static const DialPlan plan({
        {"201", false, Action::Answer, "", 0, "the echo test: answers at once and echoes"},
        {"202", false, Action::Answer, "", 0,
         "the echo test over an encrypted call only (AES-128; refused in clear)", true},
        {"100", true, Action::RingThenAnswer, "", 0, "rings, then answers and echoes"},
        {"180", true, Action::EarlyMedia, "", 0,
         "early media (a 425 Hz tone from the network), then answers and echoes"},
        {"300", false, Action::RingForever, "", 0, "rings, never answers"},
        {"486", false, Action::Busy, "", 0, "busy, hung up by the server after a while"},
        {"503", false, Action::Congestion, "", 0,
         "congestion (no free circuit), hung up by the server after a while"},
        {"403", false, Action::Reject, "Forbidden", cause::CallRejected, "rejected: forbidden"},
        {"404", false, Action::Reject, "No such context/extension", cause::Unallocated,
         "rejected: no such number"},
        {"", true, Action::RingThenAnswer, "", 0, "rings, then answers and echoes"},
    });
    return plan;
}

DialPlan::DialPlan(std::vector<Rule> rules) : rules_(std::move(rules)) {
    // A plan whose last rule is not an empty prefix gets a catch-all that rings and answers, so
    // the fall-through return in route hands back a rule that matches anything.
    if (rules_.empty() || !rules_.back().prefix || !rules_.back().number.empty())
        rules_.push_back({"", true, Action::RingThenAnswer, "", 0, "rings, then answers"});
}

const DialPlan::Rule& DialPlan::route(const std::string& called) const {
    // rfind at position 0 tests for a prefix: "1805" passes the exact rules 201 and 202 and the
    // prefix 100, and stops at the prefix rule 180.
    for (const auto& rule : rules_)
        if (rule.prefix ? called.rfind(rule.number, 0) == 0 : called == rule.number) return rule;
    return rules_.back();
}

std::string DialPlan::describe() const {
    std::string out;
    for (const auto& rule : rules_) {
        std::string number =
            rule.number.empty() ? "other" : rule.number + (rule.prefix ? "..." : "");
        number.resize(std::max<size_t>(number.size(), 8), ' ');
        out += number + " " + rule.meaning + "\n";
    }
    return out;
}

}  // namespace testbed

/*
 * Reproduces a C-library scan of the messenger's command line field by field. It also records
 * where each field's characters lie, so the secret can later be overwritten in place. Scanner
 * walks the text once: word() and integer() each skip white space and report whether the field was
 * assigned, the text ran out, or a wrong character was met. scanCommandLine calls them in the
 * format's order and stops at the first field that is not assigned. blankSecretArguments rescans
 * the joined arguments and maps the secret's spans back into argv.
 */
#include "app/core/CommandLine.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace vocari::app {
namespace {

// The C locale's white space, which is what the scan splits on.
bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII-only case folding; every other byte must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Mirrors the C library's %s and %d conversions on a string, including how it tells an
// input failure (text exhausted) from a matching failure (wrong character).
class Scanner {
  public:
    enum class Outcome { Assigned, InputFailure, MatchingFailure };

    explicit Scanner(std::string_view text) : text_(text) {}

    // Takes at most `width` non-blank characters, so a longer word leaves its rest for the next
    // field; only an exhausted text is a failure here, never a wrong character.
    Outcome word(std::size_t width, std::string& out, ScannedCommandLine::Span& span) {
        skipSpace();
        if (pos_ == text_.size()) return Outcome::InputFailure;
        span.begin = pos_;
        while (pos_ < text_.size() && !isScanSpace(text_[pos_]) && pos_ - span.begin < width)
            ++pos_;
        span.end = pos_;
        out.assign(text_.substr(span.begin, span.end - span.begin));
        return Outcome::Assigned;
    }

    Outcome integer(int32_t& out, ScannedCommandLine::Span& span) {
        skipSpace();
        if (pos_ == text_.size()) return Outcome::InputFailure;
        span.begin = pos_;
        bool negative = false;
        if (text_[pos_] == '+' || text_[pos_] == '-') {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        std::size_t digitsBegin = pos_;
        // The library converts the digits with strtol (saturating at the range of a
        // 64-bit long) and then stores the low 32 bits into the int.
        constexpr uint64_t kLongMax = uint64_t(std::numeric_limits<int64_t>::max());
        // A minus sign allows a magnitude one larger than the largest long, as strtol does for
        // negative values.
        const uint64_t limit = negative ? kLongMax + 1 : kLongMax;
        uint64_t magnitude = 0;
        bool saturated = false;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            uint64_t digit = uint64_t(text_[pos_] - '0');
            // Detects that magnitude * 10 + digit would pass the limit without computing it; the
            // remaining digits are still consumed.
            if (!saturated && magnitude > (limit - digit) / 10) saturated = true;
            if (!saturated) magnitude = magnitude * 10 + digit;
            ++pos_;
        }
        // A sign with no digit after it, or a letter, is a matching failure, not an input failure.
        if (pos_ == digitsBegin) return Outcome::MatchingFailure;
        span.end = pos_;
        if (saturated) magnitude = limit;
        // Two's complement negation, then truncation. "-5" gives bits 2^64-5, whose low 32 bits
        // read back as -5; an oversized positive number saturates to 2^63-1, whose low 32 bits
        // read as -1.
        uint64_t bits = negative ? (~magnitude + 1) : magnitude;
        out = static_cast<int32_t>(static_cast<uint32_t>(bits));
        return Outcome::Assigned;
    }

  private:
    void skipSpace() {
        while (pos_ < text_.size() && isScanSpace(text_[pos_])) ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

ScannedCommandLine scanCommandLine(std::string_view text) {
    // The C scan sees a zero byte as the end of the text.
    if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);

    ScannedCommandLine result;
    Scanner scanner(text);
    int assigned = 0;
    // Gives -1 only when the text ran out before the first field; a matching failure, or running
    // out later, reports the fields assigned so far.
    auto finish = [&](Scanner::Outcome outcome) {
        result.assigned =
            (outcome == Scanner::Outcome::InputFailure && assigned == 0) ? -1 : assigned;
        return result;
    };

    auto outcome = scanner.word(10, result.keyword, result.spans[0]);
    if (outcome != Scanner::Outcome::Assigned) return finish(outcome);
    ++assigned;

    int32_t* integers[] = {&result.backgroundColour, &result.secondColour, &result.userNumber,
                           &result.secret[0],        &result.secret[1],    &result.secret[2],
                           &result.secret[3]};
    for (int i = 0; i < 7; ++i) {
        int32_t value = 0;
        outcome = scanner.integer(value, result.spans[std::size_t(i) + 1]);
        if (outcome != Scanner::Outcome::Assigned) {
            // integer() set begin before failing; clearing it keeps every unassigned field's span
            // empty.
            result.spans[std::size_t(i) + 1] = {};
            return finish(outcome);
        }
        *integers[i] = value;
        ++assigned;
    }

    outcome = scanner.word(50, result.dialNumber, result.spans[8]);
    if (outcome != Scanner::Outcome::Assigned) return finish(outcome);
    ++assigned;
    return finish(outcome);
}

bool isAcceptedCommandLine(const ScannedCommandLine& scanned) {
    return scanned.assigned >= 4 && equalsIgnoringCase(scanned.keyword, "/p1");
}

std::optional<ScannedCommandLine> scanHandedOverCommandLine(std::string_view text) {
    // The search is case-sensitive, so "/P1" is not found here even though the acceptance check
    // would take it.
    const auto keyword = text.find("/p1");
    if (keyword == std::string_view::npos) return std::nullopt;
    ScannedCommandLine scanned = scanCommandLine(text.substr(keyword));
    if (!isAcceptedCommandLine(scanned)) return std::nullopt;
    return scanned;
}

std::string commandLineArguments(int argc, const char* const* argv) {
    std::string text;
    // With no arguments past the program path, the text is empty.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

void blankSecretArguments(int argc, char** argv) {
    const std::string text = commandLineArguments(argc, argv);
    const ScannedCommandLine scanned = scanCommandLine(text);

    // Offsets in the joined text map back to argument i and a position inside it, since
    // the arguments are joined with exactly one blank.
    std::vector<std::size_t> argumentStart(std::size_t(std::max(argc, 1)), 0);
    std::size_t offset = 0;
    for (int i = 1; i < argc; ++i) {
        argumentStart[i] = offset;
        offset += std::strlen(argv[i]) + 1;
    }

    // spans[4] to spans[7] hold the secret, and field index f was assigned only when more than f
    // fields were: assigned 6 blanks secret[0] and secret[1].
    for (int field = 4; field < 8 && field < scanned.assigned; ++field) {
        const auto& span = scanned.spans[std::size_t(field)];
        for (std::size_t at = span.begin; at < span.end; ++at) {
            // The last argument starting at or before the offset holds it; scanned characters are
            // never blanks, so the offset never lands on a joining blank.
            for (int i = argc - 1; i >= 1; --i) {
                if (at >= argumentStart[std::size_t(i)]) {
                    argv[i][at - argumentStart[std::size_t(i)]] = 'x';
                    break;
                }
            }
        }
    }
}

}  // namespace vocari::app

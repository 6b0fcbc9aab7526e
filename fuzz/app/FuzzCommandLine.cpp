// Differential check of the command-line scan against the C library's own sscanf, plus the
// secret blanking over the same text cut into arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/CommandLine.h"

namespace {

// Aborting is what the fuzzer records as a failing input.
void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The sizes are the scan widths plus one for the terminator: %10s writes at most 11 bytes and
    // %50s at most 51.
    char keyword[11] = {};
    char number[51] = {};
    int values[7] = {};
    // sscanf returns the number of conversions assigned, or EOF when the input ends before the
    // first one, and scanCommandLine must report the same count.
    const int expected =
        std::sscanf(text.c_str(), "%10s %d %d %d %d %d %d %d %50s", keyword, &values[0], &values[1],
                    &values[2], &values[3], &values[4], &values[5], &values[6], number);
    const auto scanned = vocari::app::scanCommandLine(text);
    require(scanned.assigned == expected);
    if (expected >= 1) require(scanned.keyword == keyword);
    const int ours[7] = {scanned.backgroundColour, scanned.secondColour, scanned.userNumber,
                         scanned.secret[0],        scanned.secret[1],    scanned.secret[2],
                         scanned.secret[3]};
    // Conversion 0 is the keyword, so values[i] is conversion i+1 and is compared only when at
    // least i+2 were assigned; for example, expected 3 compares values[0] and values[1].
    for (int i = 0; i < 7 && i + 2 <= expected; ++i) require(ours[i] == values[i]);
    if (expected == 9) require(scanned.dialNumber == number);

    // The same bytes as an argument vector: blanks separate arguments, as a shell would.
    std::vector<std::string> storage{"vocari"};
    std::string current;
    // The text is cut at the first NUL because sscanf saw only up to it through c_str(). Each
    // blank ends an argument, so two blanks in a row make an empty argument.
    for (char c : text.substr(0, text.find('\0'))) {
        if (c == ' ') {
            storage.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    storage.push_back(current);
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    const std::string before = vocari::app::commandLineArguments(int(argv.size()), argv.data());
    vocari::app::blankSecretArguments(int(argv.size()), argv.data());
    const std::string after = vocari::app::commandLineArguments(int(argv.size()), argv.data());
    require(after.size() == before.size());
    // Spans come from scanning the joined argument text, while the loop below is limited by the
    // count from the raw text. Fields 4 to 7 are the four secret numbers.
    const auto spans = vocari::app::scanCommandLine(before).spans;
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool secret = false;
        for (int field = 4; field < 8 && field < scanned.assigned; ++field)
            secret = secret ||
                     (i >= spans[std::size_t(field)].begin && i < spans[std::size_t(field)].end);
        // Each byte inside a secret's span must be 'x' after blanking, and every other byte must
        // be unchanged.
        require(after[i] == (secret ? 'x' : before[i]));
    }
    return 0;
}

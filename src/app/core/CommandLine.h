#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vocari::app {

// The messenger starts the program with "/p1 <colour> <colour> <user> <k1> <k2> <k3> <k4>
// [number]". The text is read the way the messenger's side has always produced it: with the
// C scan format "%10s %d %d %d %d %d %d %d %50s", so a word longer than its field is split
// and the rest becomes the next field. `scanCommandLine` reproduces that scan exactly.
struct ScannedCommandLine {
    static constexpr int kFieldCount = 9;

    // What the scan returned: the number of fields assigned, or -1 when the text ended
    // (or held only white space) before the first field.
    int assigned = -1;
    std::string keyword;              // field 1, at most 10 characters
    int backgroundColour = 0;         // field 2, read and ignored
    int secondColour = 0;             // field 3, read and ignored
    int userNumber = 0;               // field 4
    std::array<int32_t, 4> secret{};  // fields 5 to 8; unassigned ones stay 0
    std::string dialNumber;           // field 9, at most 50 characters; empty when absent

    // Where each assigned field's characters lie in the scanned text: [begin, end).
    struct Span {
        std::size_t begin = 0, end = 0;
    };
    std::array<Span, kFieldCount> spans{};
};

ScannedCommandLine scanCommandLine(std::string_view text);

// True when the scan assigned at least four fields and field 1 is "/p1" in any case.
bool isAcceptedCommandLine(const ScannedCommandLine& scanned);

// A later copy's whole command line (program path included), as the instance channel
// delivers it: the scan starts at the first "/p1" (found with case), and the result is
// given only when it is accepted as above.
std::optional<ScannedCommandLine> scanHandedOverCommandLine(std::string_view text);

// The text that follows the program path: argv[1..] joined by single blanks.
std::string commandLineArguments(int argc, const char* const* argv);

// Once the arguments have been read, overwrites the characters of the account secret
// (fields 5 to 8) in the process's own argument memory, so other users' `ps` and
// /proc/<pid>/cmdline no longer show them. Other arguments stay as they were.
void blankSecretArguments(int argc, char** argv);

}  // namespace vocari::app

#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The building blocks of the account service's tokens. Pure functions of their
// inputs, apart from the clock and the random generator, so any thread may use them.
namespace vocari::token {

// Removes leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
std::string strip(std::string_view text);

// Standard base64 with "=" fill and no line breaks.
std::string base64Encode(std::string_view bytes);
// Reads from the start and stops at the first "=", at the first character outside the
// base64 alphabet, or at the end. A trailing group of 3 characters gives 2 bytes, of 2
// gives 1 byte, of 1 gives nothing.
std::string base64Decode(std::string_view text);

// Lower-case hexadecimal MD5 of the bytes up to the first NUL.
std::string md5Hex(std::string_view text);

// n letters "a".."z" from a generator seeded with `now` (whole seconds), so two calls
// in the same second give the same letters: the receiver discards the nonce, only its
// form matters.
std::string randomLetters(size_t n, std::time_t now);
// 32 lower-case hexadecimal digits.
std::string makeNonce(std::time_t now);
// Local time as "%Y%m%d%H%M%S".
std::string currentTimestamp(std::time_t now);

// Mixes a 32-character nonce into a text and takes it out again; for every text of at
// least 32 characters splitNonce(interleaveNonce(A, N)) gives back N and A.
std::string interleaveNonce(std::string_view text, std::string_view nonce);
// Returns the base text; `nonce` receives the nonce (empty below 32 characters).
std::string splitNonce(std::string_view interleaved, std::string& nonce);

// Reorders a text from both ends inwards, reversed; unfoldEnds undoes it for texts of
// even length.
std::string foldEnds(std::string_view text);
std::string unfoldEnds(std::string_view text);

std::string wrapToken(std::string_view message, std::time_t now);
std::string unwrapToken(std::string_view token);

// True when md5Hex of `message` without its last 32 characters, stripped, equals
// `digest` byte for byte.
bool verifyDigest(std::string_view message, std::string_view digest);

// md5Hex of each stripped 32-character half of a 64-character text, joined; empty
// for any other length.
std::string digestHalves(std::string_view material);

// The text up to its first NUL, as the service's C strings end there.
std::string_view cString(std::string_view text);

}  // namespace vocari::token

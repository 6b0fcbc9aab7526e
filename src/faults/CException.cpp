/*
 * Supplies the message copy shared by exception overrides, and a CUserException whose message is
 * always empty.
 */
#include "faults/CException.h"

#include <cstring>

namespace vocari {

int CException::ReportError(unsigned, unsigned) const {
    char message[4096];
    GetErrorMessage(message, sizeof message);
    return 1;
}

bool CException::copyMessage(const char* message, size_t length, char* buffer, size_t size,
                             unsigned* helpContext) {
    if (helpContext) *helpContext = 0;
    if (!buffer || size == 0) return false;
    // A message exactly as long as the buffer fails too, because the terminator needs one more
    // byte; length 4 with size 4 is refused.
    if (length >= size) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, message, length);
    buffer[length] = '\0';
    return true;
}

bool CUserException::GetErrorMessage(char* buffer, size_t size, unsigned* helpContext) const {
    return copyMessage("", 0, buffer, size, helpContext);
}

}  // namespace vocari

#pragma once

#include <cstddef>

namespace vocari {

// The root of the program's own exception types: an exception that can write its
// message as text. The catch sites report it by that message.
class CException {
  public:
    virtual ~CException() = default;
    // True and the message in `buffer` when the message is shorter than `size`;
    // otherwise false and an empty buffer. `helpContext`, when given, is set to 0.
    virtual bool GetErrorMessage(char* buffer, size_t size,
                                 unsigned* helpContext = nullptr) const = 0;
    // Formats the message and shows nothing; always 1.
    virtual int ReportError(unsigned style = 0, unsigned messageId = 0) const;

  protected:
    // Shared by the overrides: copies `message` when it fits with its terminator.
    static bool copyMessage(const char* message, size_t length, char* buffer, size_t size,
                            unsigned* helpContext);
};

// A deliberate, silent abort of an operation: the catch sites let it pass unreported.
class CUserException : public CException {
  public:
    bool GetErrorMessage(char* buffer, size_t size, unsigned* helpContext = nullptr) const override;
};

}  // namespace vocari

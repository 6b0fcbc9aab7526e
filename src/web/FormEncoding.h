#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocari {

// One field of a form posted to the account service.
struct FormField {
    std::string name;
    std::string value;
};

// The urlencoded body of a form: name=value pairs joined by "&", copied byte for byte.
// The account service reads its tokens unescaped (they hold "+", "/" and "="), so the
// body must not be percent-encoded.
std::string formBody(const std::vector<FormField>& fields);

// Percent-encoding for the report form: letters, digits and "/:-_@." stay, a space
// becomes "+", every other byte becomes "%XX" in upper-case hexadecimal.
std::string percentEncode(std::string_view text);

// The reverse, for whatever reads a form: "+" is a space, "%XX" (either case) the byte;
// a "%" without two hexadecimal digits after it stays as it is.
std::string percentDecode(std::string_view text);

// A growing percent-encoded form text.
class ReportForm {
  public:
    // Appends "name=value" (preceded by "&" unless the form is empty); an absent value
    // leaves "name=".
    void add(std::string_view name, std::optional<std::string_view> value);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace vocari

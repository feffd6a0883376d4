/*
 * Puts a numbered fallback over the platform's own message lookup, so an error's text is never
 * empty.
 */
#include "ground/syserr.h"

namespace vantrel {

std::string system_error_text(unsigned long code) {
    std::string text = system_message(code);
    if (text.empty()) text = "σφάλμα " + std::to_string(code);
    return text;
}

Error system_error(unsigned long code) {
    return Error::of(ErrorKind::Other, system_error_text(code), static_cast<int>(code));
}

}  // namespace vantrel

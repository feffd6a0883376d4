#include "ground/syserr.h"

namespace vantrel {

std::string system_error_text(unsigned long code) {
    std::string text = system_message(code);
    if (text.empty()) text = "σφάλμα " + std::to_string(code);
    return text;
}

}  // namespace vantrel

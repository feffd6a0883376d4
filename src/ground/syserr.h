// The system's own text for an error code, for the messages the program
// builds around a failed system call.
#pragma once

#include <string>

#include "ground/error.h"

namespace vantrel {

// The system's message for `code` (FormatMessageW on Windows, strerror
// natively) without trailing line breaks or spaces; empty when the system
// has none for it.
std::string system_message(unsigned long code);

// system_message(code), or "σφάλμα N" when the system has no message.
std::string system_error_text(unsigned long code);

// A failed system call's error: its text as above, the code kept.
Error system_error(unsigned long code);

}  // namespace vantrel

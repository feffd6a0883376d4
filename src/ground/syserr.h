// The system's own text for an error code, for the messages the program
// builds around a failed system call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"

namespace vantrel {

// The network failures a user meets on every network. They get texts of
// our own: the system's come in the system's language (English under Wine).
enum class NetFailure : std::uint8_t {
    NameNotFound,
    TryAgain,
    Refused,
    TimedOut,
    NetUnreachable,
    HostUnreachable,
    Reset,
};

// Our Greek text for `f`.
std::string_view net_failure_text(NetFailure f);

// Which of them a system error code is (a Winsock code on Windows, an errno
// value natively); nullopt for every other code.
std::optional<NetFailure> net_failure_of_system_code(unsigned long code);

// Which of them a resolver's result is (what getaddrinfo returns: Winsock
// codes on Windows, EAI_* values natively); nullopt for every other value.
std::optional<NetFailure> net_failure_of_resolver_code(int code);

// The system's message for `code` (FormatMessageW on Windows, strerror
// natively) without trailing line breaks or spaces; empty when the system
// has none for it.
std::string system_message(unsigned long code);

// Our text for a network failure above, else system_message(code), else
// "σφάλμα N" when the system has no message.
std::string system_error_text(unsigned long code);

// The same for a resolver's result: our text for a network failure, else the
// resolver's own text (gai_strerror natively, the system's on Windows).
std::string resolver_error_text(int code);

// A failed system call's error: its text as above, the code kept.
Error system_error(unsigned long code);

}  // namespace vantrel

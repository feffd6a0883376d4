// The one error value of the program and the result type built on it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vantrel {

// What went wrong, independent of the platform: system codes of Winsock and
// POSIX map onto the same kinds so callers can react alike on both.
enum class ErrorKind : std::uint8_t {
    Other,
    InvalidData,
    UnexpectedEnd,
    TimedOut,
    Refused,
    Reset,
    Aborted,
    WriteZero,
    Interrupted,
    NotFound,
    PermissionDenied,
    AddrInUse,
    AddrNotAvailable,
    NotConnected,
    Unsupported,
    AlreadyExists,
};

// Typed extra data that a few errors carry (e.g. why a host wants a
// password); a caller recognises it by its type with dynamic_cast, never by
// the text.
struct ErrorPayload {
    virtual ~ErrorPayload() = default;
};

struct Error {
    ErrorKind kind = ErrorKind::Other;
    std::string text;
    int os_code = 0;  // the system's own code where one exists, else 0
    std::shared_ptr<const ErrorPayload> payload;  // none for most errors

    static Error other(std::string t) { return {ErrorKind::Other, std::move(t), 0}; }
    static Error invalid_data(std::string t) { return {ErrorKind::InvalidData, std::move(t), 0}; }
    static Error unexpected_end(std::string t) { return {ErrorKind::UnexpectedEnd, std::move(t), 0}; }
    static Error of(ErrorKind k, std::string t, int code = 0) { return {k, std::move(t), code}; }
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(ErrorKind k, std::string text, int code = 0) {
    return std::unexpected<Error>(Error{k, std::move(text), code});
}

// Ends the whole process at once after printing "Σφάλμα: " and the text.
// Only for faults the program cannot continue from (a failed system random
// generator, a broken invariant).
[[noreturn]] void fatal(const std::string& text);

}  // namespace vantrel

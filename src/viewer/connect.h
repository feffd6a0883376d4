// Opening one session from the viewer side: reaching the host by its device
// ID through the ID server or directly by address, the secure greeting, the
// trust store, Hello, the password proof and the host's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "transport/net.h"
#include "transport/secure.h"

namespace vantrel {

// Why the host wants a password the viewer did not give (one byte).
enum class CodeKind : std::uint8_t {
    Access = 0,     // maximum security: the access code (or the permanent password)
    Permanent = 1,  // the host has a permanent password
    Legacy = 2,     // an older host that does not say what it wants
};

// "Access", "Permanent" or "Legacy".
std::string_view code_kind_name(CodeKind kind);

// The payload of a NeedCode error.
struct NeedCode final : ErrorPayload {
    explicit NeedCode(CodeKind k) : kind(k) {}
    CodeKind kind;
};

inline constexpr const char* NEED_CODE_TEXT = "ο άλλος υπολογιστής ζητά κωδικό";
inline constexpr const char* BUSY_PEER_TEXT =
    "ο άλλος υπολογιστής είναι ήδη σε άλλη σύνδεση· δοκιμάστε ξανά σε λίγο";
inline constexpr const char* WRONG_CODE_TEXT = "λάθος κωδικός";

// Kind Other, NEED_CODE_TEXT, with a NeedCode payload.
Error need_code_error(CodeKind kind);
// The CodeKind when the error's payload is a NeedCode, else nothing.
std::optional<CodeKind> need_code_kind(const Error& error);
// "NeedCode(Access)" for a NeedCode error, else the error's text.
std::string error_debug_text(const Error& error);

// The payload of a wrong-password error: the kind of password the host's
// challenge asked for, so a new prompt can ask for the right one.
struct WrongCode final : ErrorPayload {
    explicit WrongCode(CodeKind k) : kind(k) {}
    CodeKind kind;
};
// Kind Other, WRONG_CODE_TEXT, with a WrongCode payload.
Error wrong_code_error(CodeKind kind);
// The CodeKind when the error's payload is a WrongCode, else nothing.
std::optional<CodeKind> wrong_code_kind(const Error& error);
// The password a challenge's flags ask for: Legacy without the base bit,
// then Access for maximum security, Permanent for a permanent password,
// else Access (a host that needs none still takes its access code).
CodeKind challenge_code_kind(std::uint8_t flags);

// A reset, abort or unexpected end becomes kind Other with BUSY_PEER_TEXT;
// every other error passes through unchanged.
Error busy_peer_error(Error error);

// Waits of one connection attempt; tests shorten them.
struct ViewerTimeouts {
    Millis id_server_reply{30000};  // the ID server's answer to CONNECT
    Millis address_connect{5000};   // the TCP connect by address
    Millis handshake{15000};        // from the greeting until Auth is sent
    Millis decision{120000};        // the host's answer to Auth (includes consent)
};

// A session the host accepted. Owns everything in it.
struct ViewerSession {
    SecureWriter writer;  // every sender writes through it under one lock
    SecureReader reader;  // only the receive loop reads
    std::string host_label;  // "ID 123 456 789" or "<target> · ID 123 456 789"
    TcpStream socket;  // a duplicate of the session socket: time-outs, shutdown
    std::uint32_t width = 0;  // 0 in a session without screen
    std::uint32_t height = 0;
    bool calls_supported = false;
    bool permanent_accepted = false;
    bool non_screen = false;
    bool pointer_highlight_supported = false;
    bool frames_shown_wanted = false;
    std::uint8_t codec = 0;  // 1 run-length tiles, 2 H.264
};

// One connection attempt from scratch. `target` is a device ID in any form
// parse_device_id takes (connects through the ID server of the data folder's
// settings, and the host's key must give that ID) or "host:port". A present
// password, even empty, is proven; without one a host that wants one gives a
// NeedCode error. `request` is the Hello flags byte, `name` the computer's
// display name. Blocking; the data folder is read for the trust store.
Result<ViewerSession> viewer_connect(const std::string& target,
                                     const std::optional<std::string>& password,
                                     std::uint8_t request, const std::string& name,
                                     const ViewerTimeouts& timeouts = {});

}  // namespace vantrel

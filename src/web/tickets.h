// The two small exchanges of a host session with the web service: the check
// of a call ticket before a call may ring, and the event that reports an
// accepted session to the account of this computer.
#pragma once

#include <optional>
#include <string>

#include "transport/device_id.h"
#include "web/https.h"

namespace vantrel {

inline constexpr const char* DEFAULT_CALLER_NAME = "Χρήστης Vantrel";

// The caller's name when the web service confirms the ticket for this
// computer (status 200, "ok" the boolean true); nothing otherwise, errors
// included. Blocks for up to the request's time-outs.
std::optional<std::string> verify_call_ticket(const HttpsTransport& transport, const std::string& ticket, DeviceId id);
std::optional<std::string> verify_call_ticket(const std::string& ticket, DeviceId id);

// One accepted session as the account's history shows it.
struct SessionEventReport {
    std::string who;   // the viewer's label without guillemets
    std::string what;  // "screen", "files", "chat" or "call"
    std::string how;   // "permanent" or "password"
};

// The request body of an event.
std::string session_event_body(const SessionEventReport& event);
// Posts the event with the account token; nothing at all without a token.
// The outcome is ignored. Meant as the body of a short-lived thread.
void post_session_event(const HttpsTransport& transport, SessionEventReport event);
void post_session_event(SessionEventReport event);

}  // namespace vantrel

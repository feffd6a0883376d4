/*
 * Asks the web service whether a call ticket is valid for this computer, and reports accepted
 * sessions to the account. Both exchanges are JSON POST requests through `web_json_request`; the
 * ticket check sends no account token, while the event needs one.
 */
#include "web/tickets.h"

#include <utility>
#include <vector>

#include "web/account.h"
#include "web/json.h"

namespace vantrel {

std::optional<std::string> verify_call_ticket(const HttpsTransport& transport, const std::string& ticket, DeviceId id) {
    const std::vector<std::pair<std::string, std::string>> pairs{{"ticket", ticket}, {"device_id", device_id_web(id)}};
    auto r = web_json_request(transport, "POST", "/api/app/call/verify", json_object_from_pairs(pairs), std::nullopt);
    // `r` is tested first because the later conditions dereference it. Each failure ends alike, so
    // a caller cannot tell a refused ticket from a network error.
    if (!r || r->status != 200 || !r->value.is_object() || !r->value.member("ok").flag()) return std::nullopt;
    const JsonValue& caller = r->value.member("caller");
    // A confirmed ticket without a text name still counts as confirmed and gets the default name.
    if (caller.is_string()) return caller.text();
    return std::string(DEFAULT_CALLER_NAME);
}

std::optional<std::string> verify_call_ticket(const std::string& ticket, DeviceId id) {
    return verify_call_ticket(system_https(), ticket, id);
}

std::string session_event_body(const SessionEventReport& event) {
    const std::vector<std::pair<std::string, std::string>> pairs{
        {"type", "session"}, {"who", event.who}, {"what", event.what}, {"how", event.how}};
    return json_object_from_pairs(pairs);
}

void post_session_event(const HttpsTransport& transport, SessionEventReport event) {
    const auto token = load_account_token();
    if (!token) return;
    (void)web_json_request(transport, "POST", "/api/app/event", session_event_body(event), *token);
}

void post_session_event(SessionEventReport event) { post_session_event(system_https(), std::move(event)); }

}  // namespace vantrel

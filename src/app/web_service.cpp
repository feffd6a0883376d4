/*
 * Fills two HostOptions callbacks that go to the web service. Each lambda captures the transport
 * by value, so both can be called after this returns.
 */
#include "app/web_service.h"

#include <utility>

#include "web/tickets.h"

namespace vantrel {

void use_web_service(HostOptions& options, HttpsTransport transport) {
    options.verify_call_ticket = [transport](const std::string& ticket, DeviceId id) {
        return verify_call_ticket(transport, ticket, id);
    };
    options.post_session_event = [transport](SessionEvent e) {
        post_session_event(transport, SessionEventReport{std::move(e.who), std::move(e.what), std::move(e.how)});
    };
}

}  // namespace vantrel

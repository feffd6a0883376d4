// What a host with a web account plugs into its HostState: call tickets
// checked with the web service and accepted sessions reported to it. The
// console host has no account and plugs in neither.
#pragma once

#include "host/host.h"
#include "web/https.h"

namespace vantrel {

// Sets the ticket check and the session-event poster of `options` to the
// web service's, over `transport`.
void use_web_service(HostOptions& options, HttpsTransport transport = system_https());

}  // namespace vantrel

// The native build talks to no web service: every request fails as a
// network failure, and nothing is opened.
#include "web/https.h"

namespace vantrel {

Result<HttpResponse> https_request(const HttpRequest&) { return fail(winhttp_error_from_code("αίτημα", 0)); }

Error winhttp_error(std::string_view stage) { return winhttp_error_from_code(stage, 0); }

void open_https_url(const std::string&) {}

}  // namespace vantrel

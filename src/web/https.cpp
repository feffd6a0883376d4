/*
 * Builds requests to the web service and turns what comes back into JSON values or errors.
 * web_json_request passes a request to a transport, which callers can supply themselves or leave
 * to system_https, and json_response_from then judges the status. BodyCollector gathers a reply's
 * body in pieces under a fixed cap. The remaining functions supply the host, the headers and the
 * error texts.
 */
#include "web/https.h"

#include <algorithm>

#include "ground/env.h"

namespace vantrel {

std::string web_host() {
    auto v = get_env("KIVRA_WEB");
    // An empty variable counts as unset.
    if (v && !v->empty()) return *v;
    return BUILTIN_WEB_HOST;
}

std::string user_agent() { return std::string("Vantrel/") + PROGRAM_VERSION; }

std::string request_headers(bool has_body, const std::optional<std::string>& token) {
    std::string h = "Accept: application/json\r\nX-Vantrel-Version: ";
    h += PROGRAM_VERSION;
    h += "\r\n";
    if (has_body) h += "Content-Type: application/json; charset=utf-8\r\n";
    // Each header ends with its own CRLF, so optional ones can be left out without disturbing the
    // rest.
    if (token) h += "Authorization: Bearer " + *token + "\r\n";
    return h;
}

const char* winhttp_error_text(unsigned long code) {
    switch (code) {
        case 12002: return "λήξη χρόνου";
        case 12007: return "δεν βρέθηκε ο server (DNS)";
        case 12029:
        case 12030: return "δεν υπάρχει σύνδεση στο internet";
        case 12037:
        case 12038:
        case 12045:
        case 12175: return "πρόβλημα με το πιστοποιητικό ασφαλείας";
        default: return "σφάλμα δικτύου";
    }
}

Error winhttp_error_from_code(std::string_view stage, unsigned long code) {
    // Only 12002 becomes TimedOut, which lets callers tell a timeout by kind; the number itself
    // goes into both the text and the error.
    const ErrorKind kind = code == 12002 ? ErrorKind::TimedOut : ErrorKind::Other;
    return Error::of(kind, std::string(stage) + ": " + winhttp_error_text(code) + " (" + std::to_string(code) + ")",
                     static_cast<int>(code));
}

Result<JsonResponse> json_response_from(HttpResponse response) {
    JsonResponse out;
    out.status = response.status;
    out.value = json_parse_body(response.body);
    // Status 429 and those from 500 up become errors. Others, 401 among them, are returned with
    // their status for the caller to judge, as fetch_account does.
    if (out.status == 429) return fail(ErrorKind::Other, "πολλά αιτήματα· δοκιμάστε σε ένα λεπτό");
    if (out.status >= 500)
        return fail(ErrorKind::Other, std::string("το ") + BUILTIN_WEB_HOST + " δεν απαντά σωστά (" +
                                          std::to_string(out.status) + ")");
    return out;
}

Result<JsonResponse> web_json_request(const HttpsTransport& transport, std::string method, std::string path,
                                      std::optional<std::string> body, std::optional<std::string> token) {
    auto r = transport(HttpRequest{std::move(method), std::move(path), std::move(body), std::move(token), JSON_BODY_CAP});
    if (!r) return fail(std::move(r.error()));
    return json_response_from(std::move(*r));
}

Result<JsonResponse> web_json_request(std::string method, std::string path, std::optional<std::string> body,
                                      std::optional<std::string> token) {
    return web_json_request(system_https(), std::move(method), std::move(path), std::move(body), std::move(token));
}

const HttpsTransport& system_https() {
    static const HttpsTransport t = [](const HttpRequest& r) { return https_request(r); };
    return t;
}

BodyCollector::BodyCollector(std::size_t cap, std::optional<std::uint64_t> expected_length) : cap_(cap) {
    // One buffer of the announced size, so a large file is never copied on
    // its way in; a lying length costs at most the cap.
    if (expected_length) body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*expected_length, cap)));
}

bool BodyCollector::append(std::string_view chunk) {
    // body_ never exceeds cap_, so the subtraction cannot wrap, whereas adding the sizes could. A
    // refused chunk leaves the body as it was.
    if (chunk.size() > cap_ - body_.size()) return false;
    const std::size_t need = body_.size() + chunk.size();
    if (need > body_.capacity()) {
        // Grow geometrically but never past the cap: reserve on a fresh string
        // allocates exactly what is asked.
        std::string bigger;
        // With a cap of 100 and a full buffer of 40, a chunk of 10 needs 50 and reserves 80; when
        // 90 are needed, doubling gives 160 and the cap cuts it to 100.
        bigger.reserve(std::min(cap_, std::max(need, 2 * body_.capacity())));
        bigger.append(body_);
        body_.swap(bigger);
    }
    body_.append(chunk);
    return true;
}

// Only the prefix is compared, and case counts: a scheme in capitals is refused.
bool is_openable_https_url(std::string_view url) { return url.size() >= 8 && url.starts_with("https://"); }

}  // namespace vantrel

// Requests to the web service: one synchronous HTTPS request routine, its
// JSON wrapper with the status rules, the choice of host, and the texts of
// network failures. Requests block for up to their time-outs: call them only
// from worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "web/json.h"

namespace vantrel {

// The web service host when KIVRA_WEB names none; it also names the service
// in error texts, whatever host was used.
inline constexpr const char* BUILTIN_WEB_HOST = "vantrel.example";
inline constexpr const char* PROGRAM_VERSION = "0.9.13";
inline constexpr std::uint16_t WEB_PORT = 443;

inline constexpr std::size_t JSON_BODY_CAP = 1'048'576;
inline constexpr std::size_t RELEASE_BODY_CAP = 64u * 1024 * 1024;
inline constexpr std::size_t BODY_CHUNK = 16'384;

inline constexpr std::uint32_t RESOLVE_TIMEOUT_MS = 10'000;
inline constexpr std::uint32_t CONNECT_TIMEOUT_MS = 10'000;
inline constexpr std::uint32_t SEND_TIMEOUT_MS = 15'000;
inline constexpr std::uint32_t RECEIVE_TIMEOUT_MS = 20'000;

inline constexpr const char* TOO_LARGE_TEXT = "πολύ μεγάλη απάντηση";

struct HttpResponse {
    std::uint32_t status = 0;  // 0 when no status code was available
    std::string body;
};

struct JsonResponse {
    std::uint32_t status = 0;
    JsonValue value;  // null when the body was not one well-formed value
};

struct HttpRequest {
    std::string method;  // "GET" or "POST"
    std::string path;    // absolute, with any query
    std::optional<std::string> body;
    std::optional<std::string> token;
    std::size_t cap = JSON_BODY_CAP;
};

// Whatever carries a request: https_request in the program, a recording
// fake in tests.
using HttpsTransport = std::function<Result<HttpResponse>(const HttpRequest& request)>;

// The real transport (WinHTTP); natively every request fails.
Result<HttpResponse> https_request(const HttpRequest& request);
const HttpsTransport& system_https();

// https_request with the JSON cap, then the body and status rules.
Result<JsonResponse> web_json_request(const HttpsTransport& transport, std::string method, std::string path,
                                      std::optional<std::string> body, std::optional<std::string> token);
Result<JsonResponse> web_json_request(std::string method, std::string path, std::optional<std::string> body,
                                      std::optional<std::string> token);
// The status rules on a response already read: 429 and 5xx are errors,
// everything else is the status with the parsed body.
Result<JsonResponse> json_response_from(HttpResponse response);

// KIVRA_WEB when set and not empty (unchanged), else the built-in host.
std::string web_host();

// "Vantrel/0.9.13".
std::string user_agent();
// The request's own header lines, each ending in CR LF: Accept and version,
// Content-Type when there is a body, Authorization last when there is a token.
std::string request_headers(bool has_body, const std::optional<std::string>& token);

// "{stage}: {text} ({code})" with the text for the WinHTTP code.
Error winhttp_error_from_code(std::string_view stage, unsigned long code);
// The Greek text for a WinHTTP code.
const char* winhttp_error_text(unsigned long code);
// The error of the WinHTTP call that just failed (reads the thread's last
// error at once). Windows only.
Error winhttp_error(std::string_view stage);

// Collects a body chunk by chunk under a cap. A body of exactly the cap is
// accepted; one byte more is TOO_LARGE_TEXT. The expected length (from the
// response's headers) only sizes the buffer, never beyond the cap.
class BodyCollector {
public:
    BodyCollector(std::size_t cap, std::optional<std::uint64_t> expected_length);
    // Appends one chunk; false (and the body left as it was) when it would
    // pass the cap.
    bool append(std::string_view chunk);
    std::string take() { return std::move(body_); }

private:
    std::size_t cap_;
    std::string body_;
};

// True for a URL that open_https_url would open: at least 8 bytes, starting
// with exactly "https://".
bool is_openable_https_url(std::string_view url);
// Opens the URL in the default browser (ShellExecuteW "open"); anything but
// an https URL is silently not opened; the outcome is ignored.
void open_https_url(const std::string& url);

}  // namespace vantrel

/*
 * https_request carries one request through WinHTTP: it opens a session, a connection and a
 * request in that order, sends the headers and body together, waits for the response, then reads
 * the body in chunks into a BodyCollector. Each handle sits in an Internet guard, so an early
 * return closes whatever was opened, the newest first. A failed WinHTTP open, send, receive or
 * read becomes an Error through winhttp_error, which must run before another call can change the
 * thread's last error. An HTTP status such as 404 is no failure here; it goes back with its body.
 */
#include <windows.h>
#include <shellapi.h>
#include <winhttp.h>

#include <string>

#include "drawing/wide.h"
#include "web/https.h"

namespace vantrel {

namespace {

// One WinHTTP handle, closed on every path.
class Internet {
public:
    explicit Internet(HINTERNET h = nullptr) : h_(h) {}
    // A copy would close the same handle a second time, so a guard can't be copied.
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    ~Internet() {
        if (h_) WinHttpCloseHandle(h_);
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

void set_timeouts(HINTERNET h) {
    WinHttpSetTimeouts(h, RESOLVE_TIMEOUT_MS, CONNECT_TIMEOUT_MS, SEND_TIMEOUT_MS, RECEIVE_TIMEOUT_MS);
}

void set_dword_option(HINTERNET h, DWORD option, DWORD value) {
    WinHttpSetOption(h, option, &value, sizeof value);
}

// Gives nullopt when the header is missing, doesn't fit the buffer or holds anything but digits.
// The caller uses the result only as a size hint, so nullopt doesn't fail the request.
std::optional<std::uint64_t> content_length(HINTERNET request) {
    wchar_t text[32] = {};
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    std::uint64_t v = 0;
    bool any = false;
    for (const wchar_t* p = text; *p; ++p) {
        // The bound is tested before the multiplication: v is at most 2^40 there, so v * 10 + 9
        // stays far below 2^64 and can't wrap.
        if (*p < L'0' || *p > L'9' || v > (1ull << 40)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(*p - L'0');
        any = true;
    }
    if (!any) return std::nullopt;
    return v;
}

// Tries automatic proxy detection first and falls back to the default proxy setting if that
// session can't be opened. When both fail, the last error is that of the second call.
HINTERNET open_session() {
    const std::wstring agent = to_wide(user_agent());
    HINTERNET h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (h) return h;
    return WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace

Error winhttp_error(std::string_view stage) { return winhttp_error_from_code(stage, GetLastError()); }

Result<HttpResponse> https_request(const HttpRequest& req) {
    Internet session(open_session());
    if (!session) return fail(winhttp_error("WinHttpOpen"));
    set_timeouts(session.get());

    const std::wstring host = to_wide(web_host());
    Internet connection(WinHttpConnect(session.get(), host.c_str(), WEB_PORT, 0));
    if (!connection) return fail(winhttp_error("σύνδεση"));

    const std::wstring method = to_wide(req.method);
    const std::wstring path = to_wide(req.path);
    Internet request(WinHttpOpenRequest(connection.get(), method.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return fail(winhttp_error("αίτημα"));
    // Time-outs set only on the session do not reach every wait of the
    // request (a silent server would hold it for ever under Wine).
    set_timeouts(request.get());
    set_dword_option(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, RECEIVE_TIMEOUT_MS);
    // WinHTTP would resend our headers, the bearer token included, to
    // wherever a redirect points: a request that carries the token follows
    // none.
    if (req.token) set_dword_option(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);

    const std::wstring headers = to_wide(request_headers(req.body.has_value(), req.token));
    // A body that is present but empty still gets its Content-Type line, as request_headers is
    // given has_value(), but no data is sent and the length is 0.
    const bool has_data = req.body && !req.body->empty();
    LPVOID data = has_data ? const_cast<char*>(req.body->data()) : WINHTTP_NO_REQUEST_DATA;
    const DWORD length = has_data ? static_cast<DWORD>(req.body->size()) : 0;
    // Built ahead of the calls so that no string has to be allocated between a failed call and the
    // reading of its error code.
    const std::string failed_stage = BUILTIN_WEB_HOST;
    if (!WinHttpSendRequest(request.get(), headers.c_str(), static_cast<DWORD>(headers.size()), data, length, length, 0))
        return fail(winhttp_error(failed_stage));
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(winhttp_error(failed_stage));

    HttpResponse out;
    DWORD status = 0;
    DWORD status_size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
        status = 0;
    out.status = status;

    BodyCollector body(req.cap, content_length(request.get()));
    std::string chunk(BODY_CHUNK, '\0');
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
            return fail(winhttp_error("ανάγνωση"));
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (got == 0) break;
        if (!body.append(std::string_view(chunk.data(), got))) return fail(ErrorKind::InvalidData, TOO_LARGE_TEXT);
    }
    out.body = body.take();
    return out;
}

void open_https_url(const std::string& url) {
    // The "open" verb also launches programs and documents, so this test has to come before the
    // call.
    if (!is_openable_https_url(url)) return;
    ShellExecuteW(nullptr, L"open", to_wide(url).c_str(), nullptr, nullptr, SW_SHOW);
}

}  // namespace vantrel

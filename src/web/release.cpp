/*
 * Turns the web service's reply about the newest release into a checked description, downloads the
 * file it names, and compares version texts. A description from `release_from_json` has passed its
 * rules; `download_release` requests its path and lets `check_release_download` hold the body
 * against its size and digest, so the bytes come out only after the last check. The overloads
 * without a transport use `system_https()`. Version comparison stands apart and works on texts
 * alone.
 */
#include "web/release.h"

#include <algorithm>
#include <span>

#include "ground/text.h"
#include "transport/crypto.h"

namespace vantrel {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Takes "/" and "/files/a"; refuses "", "files/a" and "//host/a", since a leading "//" introduces
// a host in URL syntax.
bool path_allowed(const std::string& p) { return !p.empty() && p[0] == '/' && (p == "/" || !p.starts_with("//")); }

}  // namespace

std::optional<ReleaseInfo> release_from_json(const JsonValue& v) {
    ReleaseInfo r{v.member("version").text(), v.member("title").text(), v.member("path").text(),
                  v.member("sha256").text(), v.member("size").unsigned_number()};
    if (r.version.empty() || !path_allowed(r.path) || r.sha256.size() != 64 || r.size == 0) return std::nullopt;
    return r;
}

Result<std::optional<ReleaseInfo>> fetch_release_info(const HttpsTransport& transport) {
    auto r = web_json_request(transport, "GET", "/api/app/version", std::nullopt, std::nullopt);
    if (!r) return fail(std::move(r.error()));
    // An unusable reply counts as success without a release, which keeps it distinct from a
    // transport error.
    if (r->status != 200 || !r->value.is_object()) return std::optional<ReleaseInfo>();
    return release_from_json(r->value);
}

Result<std::optional<ReleaseInfo>> fetch_release_info() { return fetch_release_info(system_https()); }

Result<std::string> check_release_download(const ReleaseInfo& info, HttpResponse response) {
    if (response.status != 200)
        return fail(ErrorKind::Other,
                    std::string("το ") + BUILTIN_WEB_HOST + " απάντησε " + std::to_string(response.status));
    const std::string& body = response.body;
    if (body.size() != info.size)
        return fail(ErrorKind::InvalidData, "το αρχείο δεν κατέβηκε ολόκληρο (" + std::to_string(body.size()) +
                                                " από " + std::to_string(info.size) + " byte)");
    // The length test must come first: it makes reading the first two bytes valid. A Windows
    // executable begins with "MZ".
    if (body.size() < RELEASE_MIN_SIZE || body[0] != 'M' || body[1] != 'Z')
        return fail(ErrorKind::InvalidData, "το αρχείο που κατέβηκε δεν είναι πρόγραμμα Windows");
    const Digest d = sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!same_ignoring_ascii_case(lower_hex(d), trim_white_space(info.sha256)))
        return fail(ErrorKind::InvalidData,
                    "ο έλεγχος ακεραιότητας (SHA-256) απέτυχε· το αρχείο δεν χρησιμοποιήθηκε");
    // A member is not moved implicitly on return; without the move the whole body would be copied.
    return std::move(response.body);
}

Result<std::string> download_release(const HttpsTransport& transport, const ReleaseInfo& info) {
    auto r = transport(HttpRequest{"GET", info.path, std::nullopt, std::nullopt, RELEASE_BODY_CAP});
    if (!r) return fail(std::move(r.error()));
    return check_release_download(info, std::move(*r));
}

Result<std::string> download_release(const ReleaseInfo& info) { return download_release(system_https(), info); }

std::optional<std::uint64_t> version_part_iter(std::string_view& rest) {
    const std::size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    std::uint64_t n = 0;
    std::size_t digits = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') break;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. With n =
        // 1844674407370955161 a next digit 5 still fits, giving the 64-bit maximum, while 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
}

std::vector<std::uint64_t> parse_version(std::string_view text) {
    std::string_view rest = trim_white_space(text);
    while (!rest.empty() && (rest[0] == 'v' || rest[0] == 'V')) rest.remove_prefix(1);
    std::vector<std::uint64_t> out;
    // An empty text is one empty part, which yields nothing.
    bool more = true;
    while (more) {
        // Looked up before the call, which consumes the dot. "1.2b.x.4" gives 1, then 2 (the "b"
        // ends the digits), then stops at "x", so the 4 is not reached.
        more = rest.find('.') != std::string_view::npos;
        auto n = version_part_iter(rest);
        if (!n) break;
        out.push_back(*n);
    }
    return out;
}

bool version_is_newer(std::string_view candidate, std::string_view reference) {
    std::vector<std::uint64_t> a = parse_version(candidate);
    std::vector<std::uint64_t> b = parse_version(reference);
    if (a.empty() || b.empty()) return false;
    const std::size_t n = std::max(a.size(), b.size());
    // Vector comparison ranks a longer vector above its own prefix, so unpadded "1.2.0" would
    // count as newer than "1.2". Numbers compare by value: "1.10" is newer than "1.9".
    a.resize(n, 0);
    b.resize(n, 0);
    return a > b;
}

}  // namespace vantrel

/*
 * Tests release checking and download against lambda transports, so no network is touched. A
 * release passes through four steps: the version text is parsed and compared, the JSON answer is
 * turned into a ReleaseInfo or refused, the request for it is built, and the downloaded bytes are
 * checked before they are handed back. The helpers below build a body that passes as a program
 * together with its matching digest; each refusal case then spoils one property of a good input,
 * so the expected error text shows which check fired.
 */
#include "web/release.h"

#include <gtest/gtest.h>

#include "ground/text.h"
#include "transport/crypto.h"

namespace vantrel {
namespace {

std::string program_bytes(std::size_t n) {
    std::string s(n, '\0');
    // Steps of 7 run through all 256 byte values before repeating, so bodies cut or changed
    // anywhere differ in content. The index is narrowed to a char on purpose.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    // The MZ mark is written last, over the pattern, which would otherwise start with bytes 3 and
    // 10.
    if (n >= 2) s[0] = 'M', s[1] = 'Z';
    return s;
}

std::string digest_of(const std::string& s) {
    return lower_hex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(VersionTest, Parse) {
    // Parsing keeps the numeric parts up to the first one with no leading digits: "0.9.x.5" gives
    // {0, 9}, and the 5 after the bad part is not picked up. Outer whitespace, Unicode spaces
    // included, and any run of v or V go first. A part over 64 bits ends the list just as text
    // does. The literal before "3.1" is split because a hex escape would otherwise swallow the 3.
    const std::pair<std::string, std::vector<std::uint64_t>> cases[] = {
        {"0.9.13", {0, 9, 13}},
        {"0.9.13-beta", {0, 9, 13}},
        {"0.9.x.5", {0, 9}},
        {"abc", {}},
        {"vV1.2", {1, 2}},
        {" \t2.0\n", {2, 0}},
        {"\xC2\xA0" "3.1\xE2\x80\x83", {3, 1}},
        {"", {}},
        {"1..2", {1}},
        {"1.", {1}},
        {".1", {}},
        {"18446744073709551615.1", {18446744073709551615ull, 1}},
        {"1.18446744073709551616", {1}},
        {"v", {}},
        {"007.08", {7, 8}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << text;
}

TEST(VersionTest, PartIterConsumesOnePart) {
    // The view is advanced in place past the digits, the leftover text of that part and its dot,
    // so repeated calls walk the version.
    std::string_view rest = "12a.3";
    EXPECT_EQ(version_part_iter(rest), 12u);
    EXPECT_EQ(rest, "3");
    EXPECT_EQ(version_part_iter(rest), 3u);
    EXPECT_EQ(rest, "");
}

TEST(VersionTest, Newer) {
    // Parts compare as numbers, so 0.10 beats 0.9.13 because 10 > 9. Missing parts count as zero,
    // which makes 0.9.13.0.0 equal to 0.9.13. If either side has no numeric part the answer is
    // false, so an unreadable version never prompts an update.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"v0.9.14", "0.9.13", true}, {"0.9.13", "0.9.13", false}, {"0.10", "0.9.13", true},
        {"1", "0.9.13", true},       {"0.9.13.1", "0.9.13", true}, {"0.9.13.0", "0.9.13", false},
        {"0.9.12", "0.9.13", false}, {"abc", "0.9.13", false},     {"0.9.14", "abc", false},
        {"0.9.13", "0.9.13.0.0", false},
    };
    for (const auto& [cand, ref, want] : cases) EXPECT_EQ(version_is_newer(cand, ref), want) << cand << " vs " << ref;
}

TEST(ReleaseInfoTest, Rules) {
    const std::string sha(64, 'a');
    // The size and version are pasted in raw, so a case can pass a number where a string belongs,
    // or the reverse.
    auto make = [&](std::string path, std::string s, std::string size, std::string version = "\"0.9.14\"") {
        return "{\"version\":" + version + ",\"title\":\"Νέα\",\"path\":\"" + path + "\",\"sha256\":\"" + s +
               "\",\"size\":" + size + "}";
    };
    // A path must start with exactly one slash, since "//host/x" would name another host. The
    // digest is judged by its length of 64 here, and the size must be a positive JSON number.
    const std::pair<std::string, bool> cases[] = {
        {make("/dl/Vantrel.exe", sha, "2048"), true},
        {make("/", sha, "2048"), true},
        {make("//evil.example/x", sha, "2048"), false},
        {make("dl/Vantrel.exe", sha, "2048"), false},
        {make("", sha, "2048"), false},
        {make("/x", std::string(63, 'a'), "2048"), false},
        {make("/x", std::string(65, 'a'), "2048"), false},
        {make("/x", std::string(64, 'z'), "2048"), true},  // judged at the download
        {make("/x", sha, "0"), false},
        {make("/x", sha, "-5"), false},
        {make("/x", sha, "\"2048\""), false},
        {make("/x", sha, "2048", "\"\""), false},
        {make("/x", sha, "2048", "1"), false},
    };
    for (const auto& [body, ok] : cases) EXPECT_EQ(release_from_json(json_parse_body(body)).has_value(), ok) << body;
    // A fractional size is cut, not rounded: 2048.9 becomes 2048.
    auto r = release_from_json(json_parse_body(make("/dl/V.exe", sha, "2048.9")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "0.9.14");
    EXPECT_EQ(r->title, "Νέα");
    EXPECT_EQ(r->size, 2048u);
}

TEST(ReleaseInfoTest, FetchNeedsStatus200AndAnObject) {
    const std::string good = R"({"version":"1.0","path":"/v","sha256":")" + std::string(64, 'b') + R"(","size":5000})";
    const std::tuple<std::uint32_t, std::string, bool> cases[] = {
        {200, good, true}, {201, good, false}, {404, good, false}, {200, "[" + good + "]", false}};
    for (const auto& [status, body, ok] : cases) {
        std::vector<HttpRequest> seen;
        HttpsTransport t = [&, s = status, b = body](const HttpRequest& r) -> Result<HttpResponse> {
            seen.push_back(r);
            return HttpResponse{s, b};
        };
        auto r = fetch_release_info(t);
        // The outer result says whether the exchange worked, the inner optional whether it carried
        // a usable release. A 404 is therefore a success without a value, whereas the 503 below is
        // an error.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->has_value(), ok) << status;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/api/app/version");
        EXPECT_FALSE(seen[0].token);
    }
    HttpsTransport busy = [](const HttpRequest&) -> Result<HttpResponse> { return HttpResponse{503, ""}; };
    auto e = fetch_release_info(busy);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "το vantrel.example δεν απαντά σωστά (503)");
}

TEST(ReleaseDownloadTest, ChecksInOrder) {
    const std::string file = program_bytes(4096);
    const ReleaseInfo info{"1.0", "", "/dl/V.exe", digest_of(file), file.size()};
    const std::string integrity = "ο έλεγχος ακεραιότητας (SHA-256) απέτυχε· το αρχείο δεν χρησιμοποιήθηκε";
    const std::string not_program = "το αρχείο που κατέβηκε δεν είναι πρόγραμμα Windows";
    std::string flipped = file;
    // One changed bit past the header keeps the length and the MZ mark intact, leaving the digest
    // as the only check that can notice.
    flipped[2000] ^= 1;
    std::string no_mz = file;
    no_mz[0] = 'X';
    ReleaseInfo upper_info = info;
    // The digest is still accepted in upper case and with whitespace around it.
    upper_info.sha256 = " " + upper(info.sha256) + "\n";
    ReleaseInfo bad_digits = info;
    bad_digits.sha256 = std::string(64, 'z');
    const std::string small = program_bytes(1024);
    const ReleaseInfo small_info{"1.0", "", "/s", digest_of(small), 1024};
    const std::string smaller = program_bytes(1023);
    // Mark, length and digest all match here, so the refusal can come only from the minimum of
    // 1024 bytes for a program.
    const ReleaseInfo smaller_info{"1.0", "", "/s", digest_of(smaller), 1023};

    struct Case {
        const char* name;
        const ReleaseInfo* info;
        HttpResponse response;
        std::optional<std::string> error;
    };
    // Status is checked before length: the 206 case also has a short body but reports the status.
    // The no_mz body has a wrong digest too, yet reports that it is no program, so that check runs
    // before the hash.
    const Case cases[] = {
        {"good", &info, {200, file}, std::nullopt},
        {"upper_case_digest", &upper_info, {200, file}, std::nullopt},
        {"status", &info, {404, file}, "το vantrel.example απάντησε 404"},
        {"status_before_length", &info, {206, "MZ"}, "το vantrel.example απάντησε 206"},
        {"short", &info, {200, file.substr(0, 4000)}, "το αρχείο δεν κατέβηκε ολόκληρο (4000 από 4096 byte)"},
        {"long", &info, {200, file + "x"}, "το αρχείο δεν κατέβηκε ολόκληρο (4097 από 4096 byte)"},
        {"no_mz", &info, {200, no_mz}, not_program},
        {"flipped", &info, {200, flipped}, integrity},
        {"not_hex", &bad_digits, {200, file}, integrity},
        {"exactly_1024", &small_info, {200, small}, std::nullopt},
        {"only_1023", &smaller_info, {200, smaller}, not_program},
    };
    for (const auto& c : cases) {
        auto r = check_release_download(*c.info, c.response);
        if (c.error) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text, *c.error) << c.name;
        } else {
            // The streamed error text is evaluated only when the assertion fails, so error() is
            // not called on a good result.
            ASSERT_TRUE(r) << c.name << ": " << r.error().text;
            EXPECT_EQ(*r, c.response.body) << c.name;
        }
    }
}

TEST(ReleaseDownloadTest, AsksForThePathWithTheReleaseCap) {
    const std::string file = program_bytes(2048);
    const ReleaseInfo info{"1.0", "", "/dl/V.exe", digest_of(file), file.size()};
    std::vector<HttpRequest> seen;
    HttpsTransport t = [&](const HttpRequest& r) -> Result<HttpResponse> {
        seen.push_back(r);
        return HttpResponse{200, file};
    };
    ASSERT_TRUE(download_release(t, info));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/dl/V.exe");
    // 64 MiB, that is 64 * 1024 * 1024. The cap travels with the request, so the transport is what
    // enforces it.
    EXPECT_EQ(seen[0].cap, 67'108'864u);
    EXPECT_FALSE(seen[0].token);
    // A transport failure must reach the caller with its own text, not reworded as a download
    // error.
    HttpsTransport big = [](const HttpRequest&) -> Result<HttpResponse> {
        return fail(ErrorKind::InvalidData, TOO_LARGE_TEXT);
    };
    auto e = download_release(big, info);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text, "πολύ μεγάλη απάντηση");
}

}  // namespace
}  // namespace vantrel

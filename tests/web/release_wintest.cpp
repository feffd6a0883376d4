// Release check and download against the tests' own HTTPS service (run
// through tests/support/with-web-standin; skipped without it).
#include <gtest/gtest.h>

#include "ground/text.h"
#include "support/web_standin.h"
#include "transport/crypto.h"
#include "web/release.h"

namespace vantrel {
namespace {

// Upper case on purpose: the service announces the digest this way, while lower_hex gives lower
// case, so the download has to compare without regard to case.
std::string upper_hex_digest(const std::string& s) {
    std::string h = lower_hex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
    for (char& c : h)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return h;
}

TEST(ReleaseStandinTest, CheckThenDownloadWithEveryRefusal) {
    auto standin = testing::WebStandin::from_env();
    if (!standin) GTEST_SKIP() << "no web stand-in";
    ASSERT_TRUE(standin->reset());

    // The announced JSON below spells this size out as 300000; change both together, or the good
    // download fails its length check.
    constexpr std::size_t kSize = 300'000;
    // Built locally with the same size and prefix that the service is later told to fill with. The
    // two fills must agree byte for byte, or the announced digest will not match.
    const std::string file = testing::standin_fill(kSize, "MZ");
    const std::string sha = upper_hex_digest(file);
    ASSERT_TRUE(standin->answer({.status = 200,
                                 .body = R"({"version":"0.9.14","title":"Νέα έκδοση","path":"/dl/Vantrel.exe","sha256":")" +
                                         sha + R"(","size":300000})"}));
    auto info = fetch_release_info();
    ASSERT_TRUE(info) << info.error().text;
    ASSERT_TRUE(info->has_value());
    const ReleaseInfo r = **info;
    EXPECT_EQ(r.title, "Νέα έκδοση");
    // Holds only while PROGRAM_VERSION is below the announced 0.9.14; raise the announced version
    // when the program reaches it.
    EXPECT_TRUE(version_is_newer(r.version, PROGRAM_VERSION));

    // The answer has to be replaced before the download, since the one set earlier is the JSON.
    ASSERT_TRUE(standin->answer({.status = 200, .fill_size = kSize, .fill_prefix = "MZ"}));
    auto good = download_release(r);
    ASSERT_TRUE(good) << good.error().text;
    EXPECT_EQ(*good, file);

    struct Case {
        const char* name;
        testing::StandinAnswer answer;
        std::string error;
    };
    // Each case departs from the good answer in one respect: a changed byte in the middle, one
    // byte too few, a wrong second letter, a 404, or one byte over the cap. The last fails with
    // the transport's own text, not the length message.
    const Case cases[] = {
        {"flipped", {.status = 200, .fill_size = kSize, .fill_prefix = "MZ", .flip = 150'000},
         "ο έλεγχος ακεραιότητας (SHA-256) απέτυχε· το αρχείο δεν χρησιμοποιήθηκε"},
        {"length", {.status = 200, .fill_size = kSize - 1, .fill_prefix = "MZ"},
         "το αρχείο δεν κατέβηκε ολόκληρο (299999 από 300000 byte)"},
        {"no_mz", {.status = 200, .fill_size = kSize, .fill_prefix = "MX"},
         "το αρχείο που κατέβηκε δεν είναι πρόγραμμα Windows"},
        {"status", {.status = 404, .body = "{}"}, "το vantrel.example απάντησε 404"},
        {"too_large", {.status = 200, .fill_size = RELEASE_BODY_CAP + 1, .fill_prefix = "MZ"}, "πολύ μεγάλη απάντηση"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(standin->answer(c.answer));
        auto d = download_release(r);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error().text, c.error) << c.name;
    }
    auto reqs = standin->take();
    ASSERT_TRUE(reqs);
    // One version check, one good download and five refused ones make seven. A retry after a
    // refusal would raise the count.
    ASSERT_EQ(reqs->size(), 7u);
    EXPECT_EQ((*reqs)[0].path, "/api/app/version");
    for (std::size_t i = 1; i < reqs->size(); ++i) EXPECT_EQ((*reqs)[i].path, "/dl/Vantrel.exe");
}

}  // namespace
}  // namespace vantrel

/*
 * Tests device keys, the ids derived from them and the two files kept per folder: the device's own
 * key in identity.key and the remembered peers in known_hosts.txt. File tests work in a folder of
 * their own, where put lays down exact bytes, the call under test gets the folder as a UTF-8 path,
 * and slurp reads the bytes back. The tests check what is on disk as well as the returned result.
 * An identity file without a key is replaced, while existing entries in the known-hosts file stay
 * untouched.
 */
#include "transport/identity.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/secure_channel.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using secure_testing::from_hex;

// Binary mode keeps line ends as they are on disk, so "\r\n" or a missing last line end can be
// compared exactly. A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncating drops what the previous loop case left, and binary mode stops Windows from turning
// "\n" into "\r\n".
void put(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// In C++20 u8string() gives char8_t units, which do not convert to std::string, so they are copied
// one by one. On Windows p.string() would go through the narrow code page and could lose the Greek
// letters.
std::string path_utf8(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A fresh folder per test, with a Greek name as user folders have.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        Key32 r{};
        random_bytes(r);
        // Twelve hex digits are six random bytes, enough to keep test processes that run side by
        // side out of each other's folders. The pointer from c_str() stays valid because the
        // temporary string lives until the whole expression ends.
        root_ = fs::temp_directory_path() /
                fs::path(u8"vantrel-ταυτότητα-" + std::u8string(reinterpret_cast<const char8_t*>(
                                                    key_to_hex(r).substr(0, 12).c_str())));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload does not throw, so a folder that cannot be removed does not fail
        // a test that has passed.
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

// RFC 7748 section 6.1, Alice's key pair.
constexpr const char* kAliceSecret = "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb";
constexpr const char* kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

Key32 key_of(const char* hex) {
    auto k = key_from_hex(hex);
    // ASSERT macros need a function returning void, so a bad constant is reported here and the
    // caller goes on with a zero key instead of an empty optional.
    EXPECT_TRUE(k.has_value());
    return k.value_or(Key32{});
}

TEST(DeviceIdTest, DerivedFromFirstDigestBytesLittleEndian) {
    // Worked out independently (Python hashlib); a big-endian reading gives
    // 934986448, 377140802, 920516922 instead.
    struct Case {
        const char* key;
        DeviceId id;
    } cases[] = {
        {kAlicePublic, 444936163},
        {"de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f", 274056467},
        {"0000000000000000000000000000000000000000000000000000000000000000", 83145657},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 75495362},
    };
    // An id may have fewer than nine digits: 83145657 and 75495362 have eight, as numbers carry no
    // leading zeros.
    for (const auto& c : cases) EXPECT_EQ(device_id_from_key(key_of(c.key)), c.id) << c.key;
}

TEST(DeviceIdTest, IdentityFromSecretDerivesPublicKeyAndId) {
    const Identity id = identity_from_secret(key_of(kAliceSecret));
    EXPECT_EQ(key_to_hex(id.public_key()), kAlicePublic);
    // The secret is kept as given, not in the clamped form X25519 works with: clamping would turn
    // the first byte from 77 into 70 and the last from 2a into 6a.
    EXPECT_EQ(key_to_hex(id.secret()), kAliceSecret);
    EXPECT_EQ(id.device_id(), 444936163u);
}

TEST(HexTest, KeyFromHexAcceptsOnly64HexDigits) {
    const std::string lower(kAlicePublic);
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(key_from_hex(upper), key_from_hex(lower));
    // Two empty optionals also compare equal, so the check above proves nothing until this one
    // shows that the key was parsed.
    ASSERT_TRUE(key_from_hex(lower));
    EXPECT_EQ(key_to_hex(*key_from_hex(lower)), lower);

    // Besides the wrong lengths 63, 65 and 0, the other entries are exactly 64 bytes long, so a
    // length check alone would let them pass. The Greek alpha counts as two bytes, and "0x" takes
    // the place of two digits.
    const std::string bad[] = {
        lower.substr(0, 63), lower + "0", "", lower.substr(0, 62) + "g0",
        lower.substr(0, 31) + " " + lower.substr(32), lower.substr(0, 63) + "\n",
        "0x" + lower.substr(2), lower.substr(0, 62) + "\xce\xb1",  // Greek alpha
    };
    for (const auto& b : bad) EXPECT_FALSE(key_from_hex(b)) << b;
}

using IdentityFileTest = TempDir;

TEST_F(IdentityFileTest, CreatesFolderAndKeyFileThenReloadsIt) {
    // Neither "a" nor the folder inside it exists yet, so the call has to create both levels.
    const fs::path dir = root_ / "a" / u8"φάκελος";
    auto first = load_or_create_identity(path_utf8(dir));
    ASSERT_TRUE(first) << first.error().text;
    const std::string content = slurp(dir / "identity.key");
    EXPECT_EQ(content, key_to_hex(first->secret()));  // 64 lower-case digits, no line end
    // No temporary file is left beside it.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"identity.key"});
    EXPECT_EQ(first->public_key(), x25519_public_key(first->secret()));
    EXPECT_EQ(first->device_id(), device_id_from_key(first->public_key()));
    EXPECT_LT(first->device_id(), 1000000000u);

    auto again = load_or_create_identity(path_utf8(dir));
    ASSERT_TRUE(again) << again.error().text;
    // A second call that made a new key instead of loading the first would show up here as a
    // different secret.
    EXPECT_EQ(again->secret(), first->secret());
    EXPECT_EQ(again->device_id(), first->device_id());
    EXPECT_EQ(slurp(dir / "identity.key"), content);
}

TEST_F(IdentityFileTest, CallersRacingForTheFirstKeyAllEndWithTheKeyOnDisk) {
    constexpr int kCallers = 4;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // A new folder per round means that every round starts without a key; in a reused one the
        // callers would only load it.
        const fs::path dir = root_ / ("round" + std::to_string(round));
        // Both vectors get their full size before the threads start and each thread writes only
        // its own element, so no lock is needed; join makes the results visible here.
        std::vector<std::string> keys(kCallers);
        std::vector<std::string> errors(kCallers);
        std::barrier start(kCallers);
        std::vector<std::thread> threads;
        for (int i = 0; i < kCallers; ++i)
            threads.emplace_back([&, i] {
                // Holds each thread until all four have arrived, so that the calls overlap as
                // closely as possible.
                start.arrive_and_wait();
                auto id = load_or_create_identity(path_utf8(dir));
                if (id) keys[i] = key_to_hex(id->secret());
                else errors[i] = id.error().text;
            });
        for (auto& t : threads) t.join();
        const std::string on_disk = slurp(dir / "identity.key");
        ASSERT_EQ(on_disk.size(), 64u);
        for (int i = 0; i < kCallers; ++i) {
            // A failed caller leaves its key empty and fails the next check too; this one prints
            // the reason.
            EXPECT_EQ(errors[i], "");
            EXPECT_EQ(keys[i], on_disk) << "caller " << i;
        }
        std::vector<fs::path> left;
        for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<fs::path>{"identity.key"});
    }
}

TEST_F(IdentityFileTest, AcceptsKeyWithWhiteSpaceAroundOrUpperCase) {
    std::string upper = kAliceSecret;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The white space in the last entry is multi-byte UTF-8, so trimming that knows only ASCII
    // spaces would leave it in place and the key would not parse.
    const std::string contents[] = {
        std::string(kAliceSecret) + "\n",
        std::string(" \t") + kAliceSecret + "\r\n\r\n",
        upper,
        "\xc2\xa0" + std::string(kAliceSecret) + "\xe3\x80\x80",  // no-break and ideographic space
    };
    for (const auto& c : contents) {
        put(root_ / "identity.key", c);
        auto id = load_or_create_identity(path_utf8(root_));
        ASSERT_TRUE(id) << id.error().text;
        EXPECT_EQ(key_to_hex(id->secret()), kAliceSecret);
        EXPECT_EQ(slurp(root_ / "identity.key"), c) << "a valid file is left as it is";
    }
}

TEST_F(IdentityFileTest, ContentThatIsNoKeyIsReplacedByANewIdentity) {
    const std::string lower(kAliceSecret);
    // White space is dropped around a key but not inside it, so the entry with a space in the
    // middle is no key. The last entry starts with bytes that are not valid UTF-8.
    const std::string contents[] = {
        lower.substr(0, 63), lower + "0", "", lower.substr(0, 31) + "x" + lower.substr(32),
        lower.substr(0, 32) + " " + lower.substr(32), "\xff\xfe" + lower,
    };
    for (const auto& c : contents) {
        put(root_ / "identity.key", c);
        auto id = load_or_create_identity(path_utf8(root_));
        ASSERT_TRUE(id) << id.error().text;
        EXPECT_NE(key_to_hex(id->secret()), lower);
        // The new key must also reach the disk, or the next start would come up with yet another
        // identity.
        EXPECT_EQ(slurp(root_ / "identity.key"), key_to_hex(id->secret()));
    }
}

TEST_F(IdentityFileTest, UnreadableKeyFileIsAnErrorAndIsKept) {
    // A folder in the file's place cannot be read as a file on either system.
    fs::create_directories(root_ / "identity.key" / "inside");
    auto id = load_or_create_identity(path_utf8(root_));
    ASSERT_FALSE(id);
    // NotFound would look like a first start, the case in which a new key is made.
    EXPECT_NE(id.error().kind, ErrorKind::NotFound);
    EXPECT_NE(id.error().text.find("identity.key"), std::string::npos) << id.error().text;
    EXPECT_TRUE(fs::exists(root_ / "identity.key" / "inside"));
}

TEST_F(IdentityFileTest, FolderThatCannotBeCreatedIsAnError) {
    // A regular file in the middle of the path makes it impossible to create the folder below it.
    put(root_ / "plain-file", "x");
    auto id = load_or_create_identity(path_utf8(root_ / "plain-file" / "data"));
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.error().text.empty());
}

// --- trust store ---------------------------------------------------------------

class KnownHostsTest : public TempDir {
protected:
    Key32 key = key_of(kAlicePublic);
    Key32 other = key_of("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // Members are initialised in the order they are declared, so this one must stay below key.
    const std::string id = std::to_string(device_id_from_key(key));
    fs::path store() const { return root_ / "known_hosts.txt"; }
    // The id is that of key whatever k is, so line(other) is an entry for the right device with
    // the wrong key.
    std::string line(const Key32& k) const { return id + " " + key_to_hex(k) + "\n"; }
    // The grouped id is written out by hand and belongs to kAlicePublic, so another key in this
    // fixture needs another text here.
    std::string warning() const {
        return "ΠΡΟΣΟΧΗ: ο υπολογιστής με ID 444 936 163 έχει διαφορετικό κλειδί από την "
               "προηγούμενη φορά.\nΜπορεί να έγινε επανεγκατάσταση, αλλά μπορεί και κάποιος να "
               "προσποιείται ότι είναι αυτός.\nΗ σύνδεση σταμάτησε. Αν είστε βέβαιοι, σβήστε τη "
               "γραμμή του από το " +
               path_utf8(store());
    }
};

TEST_F(KnownHostsTest, FirstUseRemembersThenMatchTrustsWithoutRewriting) {
    ASSERT_EQ(id, "444936163");
    const fs::path dir = root_ / "new";
    auto first = check_known_host(path_utf8(dir), key);
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(slurp(dir / "known_hosts.txt"), line(key));
    auto second = check_known_host(path_utf8(dir), key);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(slurp(dir / "known_hosts.txt"), line(key));
}

TEST_F(KnownHostsTest, FirstLineForTheIdDecides) {
    // A line for the id that has no key or a damaged one is refused like a differing key, not
    // skipped as if the device were new. Lines for other ids, comments and "x444936163 y" do not
    // count, so the last case is a first use.
    struct Case {
        const char* name;
        std::string content;
        bool trusted;
    } cases[] = {
        {"other key", line(other), false},
        {"id alone", id + "\n", false},
        {"malformed key", id + " " + key_to_hex(key).substr(1) + "\n", false},
        {"first of two differs", line(other) + line(key), false},
        {"first of two matches", line(key) + line(other), true},
        {"crlf, tabs, extra fields, upper case",
         "# comment\n\r\n1 2\n00" + id + "\t " + [&] {
             // This entry reads "00444936163", a tab and a space, the key in upper case and a
             // further field. It still matches, so the id and key are compared by value and not as
             // text.
             std::string h = key_to_hex(key);
             for (auto& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return h;
         }() + "  extra\r\n",
         true},
        {"unicode white space between fields", id + "\xe2\x80\x83" + key_to_hex(key) + "\n", true},
        {"other ids only: new entry", "1 " + key_to_hex(other) + "\nx" + id + " y\n", true},
    };
    for (const auto& c : cases) {
        put(store(), c.content);
        auto r = check_known_host(path_utf8(root_), key);
        EXPECT_EQ(r.has_value(), c.trusted) << c.name;
        // error() may only be asked of a failed result; a case wrongly trusted has already been
        // reported above.
        if (!c.trusted && !r) {
            EXPECT_EQ(r.error().kind, ErrorKind::Other) << c.name;
            EXPECT_EQ(r.error().text, warning()) << c.name;
            EXPECT_EQ(slurp(store()), c.content) << c.name << ": the store is never rewritten";
        }
    }
}

TEST_F(KnownHostsTest, AppendAfterLastLineWithoutLineEndKeepsBothEntries) {
    // Without a line end added first, the new id would run straight on from the last digit of this
    // key and spoil both entries.
    const std::string before = "1 " + key_to_hex(other);  // no line end
    put(store(), before);
    ASSERT_TRUE(check_known_host(path_utf8(root_), key));
    EXPECT_EQ(slurp(store()), before + "\n" + line(key));
    ASSERT_TRUE(check_known_host(path_utf8(root_), key));
    // The stored line pairs this key with id 1, but its own id is 274056467, and the lookup goes
    // by id.
    auto fresh = check_known_host(path_utf8(root_), other);  // id 1 is not its id: a new entry
    EXPECT_TRUE(fresh);
    EXPECT_EQ(slurp(store()), before + "\n" + line(key) +
                                  std::to_string(device_id_from_key(other)) + " " +
                                  key_to_hex(other) + "\n");
}

TEST_F(KnownHostsTest, UnreadableOrUndecodableStoreTrustsNobody) {
    // The byte 0xff never occurs in UTF-8. A reader that skipped the bad line would find no entry
    // for the id and trust the key as on first use.
    put(store(), std::string("\xff\xfe") + "\n");
    auto bad_text = check_known_host(path_utf8(root_), key);
    ASSERT_FALSE(bad_text);
    EXPECT_EQ(bad_text.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(slurp(store()), "\xff\xfe\n");

    fs::remove(store());
    fs::create_directories(store() / "x");
    auto unreadable = check_known_host(path_utf8(root_), key);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().text.find("known_hosts.txt"), std::string::npos);
}

TEST_F(KnownHostsTest, UnwritableFolderStillTrustsEveryTime) {
    put(root_ / "plain-file", "x");
    const fs::path dir = root_ / "plain-file" / "data";
    // No entry can be read or saved below a plain file, so both keys count as first uses, and the
    // failed save does not turn into an error.
    EXPECT_TRUE(check_known_host(path_utf8(dir), key));
    EXPECT_TRUE(check_known_host(path_utf8(dir), other));
}

}  // namespace
}  // namespace vantrel

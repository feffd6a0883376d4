/*
 * Exercises the encrypted channel between viewer and host: the handshake, the sealed records that
 * follow it, and the password proof bound to the handshake transcript. Handshake tests join two
 * sockets over loopback and run one or both sides in threads, or speak raw bytes to one side and
 * compare with the fixed values in Vector. Record tests feed a SecureReader or SecureWriter from
 * memory, so that cuts, time-outs and bytes consumed are under control. Sender and receiver each
 * count records, and a record opens only under the counter it was sealed with; most record tests
 * rest on that.
 */
#include "transport/secure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "support/secure_channel.h"

namespace vantrel {
namespace {

using namespace secure_testing;

// These texts are compared whole with the error text, so a change of wording in the transport code
// has to be made here too.
constexpr const char* kZeroKeyText = "άκυρο κλειδί από την άλλη πλευρά";
constexpr const char* kBadLengthText = "άκυρο μέγεθος κρυπτογραφημένης εγγραφής";
constexpr const char* kBadTagText = "αλλοιωμένα κρυπτογραφημένα δεδομένα";

// Fixed handshake worked out independently (Python `cryptography`): the
// viewer's ephemeral secret and the host's identity secret are RFC 7748's
// Alice and Bob; the host's ephemeral secret is the bytes 0x20..0x3f.
struct Vector {
    Bytes viewer_secret = from_hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    Bytes identity_secret = from_hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
    Bytes host_secret = from_hex("2026138e82abc096308cc24c510fc527f967f0b09eb679d8445ca745535eb6b3");
    Bytes viewer_public = from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    Bytes identity_public = from_hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    Bytes host_public = from_hex("358072d6365880d1aeea329adf9121383851ed21a28e3b75e965d0d2cd166254");
    // Kept as hex text, unlike the keys, because the tests compare it with to_hex output; from_hex
    // turns it back where raw bytes are needed.
    std::string transcript = "2b7f33780d7d5f8385c9e2a511015c5eba9cbb744cc8a76a01e454bb8bc7c714";
    Bytes viewer_to_host = from_hex("2b127bdf5ef0a4cf94857c733076ac20081b4ab91c5fe5d01364b9a246910cb2");
    Bytes host_to_viewer = from_hex("8d5a8d48f3c5bd25e270be2ab0d292697c7da033d7e3c829048cdcf3f580f611");
    // "hello", viewer to host, counter 0; "world!", host to viewer, counter 1.
    std::string hello_record = "15000000a2afe1efbbfd2d6370b6a31602d83d448ab4fb3da3";
    // The first four bytes are the little-endian length of ciphertext plus tag: 0x16 is 22, that
    // is 6 bytes for "world!" and 16 for the tag. Likewise 0x15 is 21 for "hello". The records
    // open only at the counters noted above, so a test must send one other record before this one.
    std::string world_record = "160000002fe4c5a8c5e4c1338bc4a190e0933eb4b7475b905480";
    // Must be the ID that follows from identity_secret: the handshake tests that check the ID pass
    // this value and expect success.
    DeviceId host_id = 274056467;

    Identity identity() const { return identity_from_secret(k(identity_secret)); }
    // Gives a view, not a copy: the Bytes must outlive the span and hold at least 32 bytes, as the
    // size is not checked here.
    static std::span<const std::uint8_t, 32> k(const Bytes& b) {
        return std::span<const std::uint8_t, 32>(b.data(), 32);
    }
    // 8 bytes of magic and a 32-byte key make 40, the size of the greeting buffers below.
    Bytes greeting() const { return cat(bytes_of("VELKsec1"), viewer_public); }
    // The identity key comes before the ephemeral key: 8 + 32 + 32 = 72 bytes. Tests that forge a
    // reply build it in the same order.
    Bytes reply() const { return cat(cat(bytes_of("VELKsec1"), identity_public), host_public); }
    // Takes the first argument by value and appends to that copy, so the members passed in stay
    // unchanged and calls can be nested.
    static Bytes cat(Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

// Points of small order (and their non-canonical forms): X25519 of any
// clamped scalar with them is zero.
const char* const kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000080",
};

// launch::async forces a real thread; a deferred task would run only at get(), and a test that
// first talks to the other side would wait for a peer that had not started. The future's
// destructor also waits for the task, so locals declared before it outlive the references the
// lambda holds.
template <class F>
auto in_thread(F f) {
    return std::async(std::launch::async, std::move(f));
}

// After the other side gave up, reading shows the connection closed.
void expect_closed(TcpStream& s) {
    // Either outcome counts as closed: 0 bytes for an orderly end, or an error such as a reset,
    // which can happen when a socket is closed with unread data. Only a read that delivers bytes
    // fails the check.
    std::uint8_t b[16];
    auto got = s.read(b);
    EXPECT_TRUE(!got || *got == 0) << "the handshake should have closed its socket";
}

// --- handshake ----------------------------------------------------------------

TEST(SecureHandshakeTest, ViewerAndHostAgreeAndTalkBothWaysAtOnce) {
    // Throughout the tests the first end of a pair is the viewer's and the second the host's.
    auto pair = loopback_pair();
    const Identity host_identity = identity_from_secret(test_key(7));
    // The stream is moved into the closure, which therefore has to be mutable to move it on into
    // the handshake. The thread then owns that end, and it closes when the handshake gives up.
    auto host = in_thread([&, s = std::move(pair.second)]() mutable {
        return host_handshake(std::move(s), host_identity);
    });
    auto viewer = client_handshake(std::move(pair.first), true, host_identity.device_id());
    // Both results are collected before either is asserted, so a failure on one side does not
    // leave the other thread running.
    auto hosted = host.get();
    ASSERT_TRUE(viewer) << viewer.error().text;
    ASSERT_TRUE(hosted) << hosted.error().text;
    EXPECT_EQ(viewer->peer_identity, host_identity.public_key());
    // On the host too, peer_identity holds the host's own identity key: the viewer sends only an
    // ephemeral key and has no identity to report.
    EXPECT_EQ(hosted->peer_identity, host_identity.public_key());
    EXPECT_EQ(viewer->transcript, hosted->transcript);

    // The host echoes; the viewer writes on one thread and reads on another,
    // more than the socket buffers hold, so the halves must work at once.
    const Bytes data = pattern(3 * 1024 * 1024 + 123);
    // A failing side shuts its socket down so that the others do not wait.
    auto echo = in_thread([&]() -> Status {
        // The buffer matches neither the record size nor a divisor of it, so one record comes out
        // over several reads. A read may return fewer bytes than asked for; only the first *got
        // are sent back.
        Bytes buf(70000);
        std::size_t total = 0;
        while (total < data.size()) {
            auto got = hosted->reader.read(buf);
            Status st = got ? hosted->writer.write_all(std::span(buf).first(*got)) : fail(got.error());
            if (!st) {
                hosted->writer.socket()->shutdown();
                return st;
            }
            total += *got;
        }
        return {};
    });
    auto send = in_thread([&] { return viewer->writer.write_all(data); });
    Bytes back(data.size());
    auto st = viewer->reader.read_exact(back);
    // Must come before the two get() calls: if reading failed, the sender or the echo could still
    // be blocked on a full socket and get() would not return.
    if (!st) viewer->writer.socket()->shutdown();
    EXPECT_TRUE(st) << st.error().text;
    EXPECT_TRUE(send.get());
    EXPECT_TRUE(echo.get());
    EXPECT_EQ(back, data);
}

// The test plays the host with raw bytes, so the viewer is measured against fixed values and not
// against this library's own host side, which could share the same mistake.
TEST(SecureHandshakeTest, ViewerSideMatchesWorkedExample) {
    const Vector v;
    auto pair = loopback_pair();
    // The return type is spelled out because the branches return different types, a channel and a
    // failure, that both convert to Result.
    auto viewer = in_thread([&, s = std::move(pair.first)]() mutable -> Result<SecureChannel> {
        auto ch = client_handshake_with(std::move(s), true, v.host_id, Vector::k(v.viewer_secret));
        if (!ch) return ch;
        if (auto st = ch->writer.write_all(bytes_of("hello")); !st) return fail(st.error());
        return ch;
    });
    TcpStream& host = pair.second;
    Bytes greeting(40);
    // The viewer speaks first, so its 40 bytes can be read before anything is sent. The reply must
    // then go out before the record is read, since the viewer cannot derive keys without it.
    ASSERT_TRUE(host.read_exact(greeting));
    EXPECT_EQ(greeting, v.greeting());
    ASSERT_TRUE(host.write_all(v.reply()));
    auto record = read_raw_record(host);
    ASSERT_TRUE(record);
    // A match here proves the key, the direction, the starting counter 0 and the length field at
    // once, because a change in one of them changes the bytes.
    EXPECT_EQ(to_hex(*record), v.hello_record);

    auto ch = viewer.get();
    ASSERT_TRUE(ch) << ch.error().text;
    EXPECT_EQ(to_hex(ch->transcript), v.transcript);
    EXPECT_EQ(Bytes(ch->peer_identity.begin(), ch->peer_identity.end()), v.identity_public);
    // Host-to-viewer records under the other key, counters 0 then 1.
    ASSERT_TRUE(host.write_all(seal_record(Vector::k(v.host_to_viewer), 0, bytes_of("x"))));
    ASSERT_TRUE(host.write_all(from_hex(v.world_record)));
    // One byte from the first record and six from the second: read_exact has to carry on across a
    // record boundary.
    Bytes got(7);
    ASSERT_TRUE(ch->reader.read_exact(got));
    EXPECT_EQ(got, bytes_of("xworld!"));
    // The counter is that of the next record expected: records 0 and 1 have been opened.
    EXPECT_EQ(ch->reader.counter(), 2u);
}

TEST(SecureHandshakeTest, HostSideMatchesWorkedExample) {
    const Vector v;
    const Identity identity = v.identity();
    auto pair = loopback_pair();
    auto host = in_thread([&, s = std::move(pair.second)]() mutable -> Result<SecureChannel> {
        // host_handshake is done here in its two steps, because the second has a variant that
        // takes a given ephemeral secret; with a random one the reply could not be compared with
        // fixed bytes.
        auto viewer_key = host_read_greeting(s);
        if (!viewer_key) return fail(viewer_key.error());
        auto ch = host_answer_greeting_with(std::move(s), identity, *viewer_key,
                                            Vector::k(v.host_secret));
        if (!ch) return ch;
        if (auto st = ch->writer.write_all(bytes_of("x")); !st) return fail(st.error());
        // A separate write makes a separate record. Joined with the "x" it would be one record at
        // counter 0, and world_record was sealed at counter 1.
        if (auto st = ch->writer.write_all(bytes_of("world!")); !st) return fail(st.error());
        return ch;
    });
    TcpStream& viewer = pair.first;
    ASSERT_TRUE(viewer.write_all(v.greeting()));
    Bytes reply(72);
    ASSERT_TRUE(viewer.read_exact(reply));
    EXPECT_EQ(reply, v.reply());
    // The "x" record is read only to get past it; the worked example gives no bytes for it.
    ASSERT_TRUE(read_raw_record(viewer));
    auto second = read_raw_record(viewer);
    ASSERT_TRUE(second);
    EXPECT_EQ(to_hex(*second), v.world_record);

    auto ch = host.get();
    ASSERT_TRUE(ch) << ch.error().text;
    EXPECT_EQ(to_hex(ch->transcript), v.transcript);
    EXPECT_EQ(ch->peer_identity, identity.public_key());
    // Checks the other direction: the host must open a record sealed under the viewer's key at
    // counter 0, although it has itself already sent two. Sending and receiving count separately.
    ASSERT_TRUE(viewer.write_all(from_hex(v.hello_record)));
    Bytes got(5);
    ASSERT_TRUE(ch->reader.read_exact(got));
    EXPECT_EQ(got, bytes_of("hello"));
}

TEST(SecureHandshakeTest, KeyScheduleMatchesWorkedExample) {
    const Vector v;
    // Needs a name of its own, as the span passed to session_keys_from_dh below points into it.
    const auto t = from_hex(v.transcript);
    EXPECT_EQ(to_hex(transcript_hash(Vector::k(v.viewer_public), Vector::k(v.identity_public),
                                     Vector::k(v.host_public))),
              v.transcript);
    // dh1 joins the two ephemeral keys, dh2 the viewer's ephemeral key and the host's identity
    // key. Only the holder of the identity secret can compute dh2, which ties the session to that
    // identity.
    const Key32 dh1 = x25519(Vector::k(v.viewer_secret), Vector::k(v.host_public));
    const Key32 dh2 = x25519(Vector::k(v.viewer_secret), Vector::k(v.identity_public));
    // The host's view of the same secrets.
    EXPECT_EQ(dh1, x25519(Vector::k(v.host_secret), Vector::k(v.viewer_public)));
    EXPECT_EQ(dh2, x25519(Vector::k(v.identity_secret), Vector::k(v.viewer_public)));
    // Returns a result that has to be checked, since the handshake refuses a shared secret of
    // zero.
    auto keys = session_keys_from_dh(Vector::k(t), dh1, dh2);
    ASSERT_TRUE(keys);
    EXPECT_EQ(to_hex(keys->viewer_to_host.bytes()), to_hex(v.viewer_to_host));
    EXPECT_EQ(to_hex(keys->host_to_viewer.bytes()), to_hex(v.host_to_viewer));
    // The input is dh1 followed by dh2, 64 bytes. The output is 64 bytes too: the viewer-to-host
    // key, then the host-to-viewer key. Swapping the order on either side would give keys that do
    // not match the peer's.
    Bytes ikm(dh1.begin(), dh1.end());
    ikm.insert(ikm.end(), dh2.begin(), dh2.end());
    const auto okm = derive_session_keys(t, ikm);
    EXPECT_EQ(to_hex(okm), to_hex(v.viewer_to_host) + to_hex(v.host_to_viewer));
}

TEST(SecureHandshakeTest, ZeroSharedSecretIsRefusedOnBothSides) {
    const Vector v;
    const Identity identity = v.identity();
    for (const char* point_hex : kLowOrderPoints) {
        const Bytes point = from_hex(point_hex);
        SCOPED_TRACE(point_hex);
        // dh1 zero (host ephemeral), then dh2 zero (host identity key).
        for (int which = 0; which < 2; ++which) {
            auto pair = loopback_pair();
            auto viewer = in_thread([s = std::move(pair.first)]() mutable {
                // With the check off the expected ID of 0 is not compared, so a forged identity
                // key cannot be refused for its ID before the zero result is noticed.
                return client_handshake(std::move(s), false, 0);
            });
            Bytes greeting(40);
            ASSERT_TRUE(pair.second.read_exact(greeting));
            Bytes reply = bytes_of("VELKsec1");
            reply = Vector::cat(reply, which == 1 ? point : v.identity_public);
            reply = Vector::cat(reply, which == 0 ? point : v.host_public);
            ASSERT_TRUE(pair.second.write_all(reply));
            auto r = viewer.get();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::Other);
            EXPECT_EQ(r.error().text, kZeroKeyText);
            expect_closed(pair.second);
        }
        // A viewer's ephemeral key of small order zeroes both results.
        auto pair = loopback_pair();
        auto host = in_thread([&, s = std::move(pair.second)]() mutable {
            return host_handshake(std::move(s), identity);
        });
        // A complete greeting of 40 bytes with the right magic, so that nothing but the key can be
        // the reason for refusal.
        ASSERT_TRUE(pair.first.write_all(Vector::cat(bytes_of("VELKsec1"), point)));
        auto r = host.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::Other);
        EXPECT_EQ(r.error().text, kZeroKeyText);
    }
}

TEST(SecureHandshakeTest, WrongMagicIsRefusedBothWays) {
    const Vector v;
    const Identity identity = v.identity();
    // Near misses: another last character, another case, another first character, and zero bytes.
    // The comparison must cover all eight bytes exactly.
    for (const char* magic : {"VELKsec2", "velksec1", "XELKsec1", "\0\0\0\0\0\0\0\0"}) {
        // Built from a pointer range and not from a C string, because the last entry starts with a
        // zero byte and would otherwise have length 0.
        Bytes m(magic, magic + 8);
        {
            auto pair = loopback_pair();
            auto viewer = in_thread([s = std::move(pair.first)]() mutable {
                return client_handshake(std::move(s), false, 0);
            });
            Bytes greeting(40);
            ASSERT_TRUE(pair.second.read_exact(greeting));
            // The keys behind the wrong magic are valid ones, so the magic alone decides.
            Bytes reply = Vector::cat(Vector::cat(m, v.identity_public), v.host_public);
            ASSERT_TRUE(pair.second.write_all(reply));
            auto r = viewer.get();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::Other);
            EXPECT_EQ(r.error().text, "ο άλλος υπολογιστής δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)");
            expect_closed(pair.second);
        }
        {
            auto pair = loopback_pair();
            auto host = in_thread([&, s = std::move(pair.second)]() mutable {
                return host_handshake(std::move(s), identity);
            });
            ASSERT_TRUE(pair.first.write_all(Vector::cat(m, v.viewer_public)));
            auto r = host.get();
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::Other);
            // The host words its refusal differently from the viewer, so the two texts must not be
            // merged into one constant.
            EXPECT_EQ(r.error().text, "ο viewer δεν μιλά το πρωτόκολλο Vantrel (παλιά έκδοση;)");
            expect_closed(pair.first);
        }
    }
}

TEST(SecureHandshakeTest, HostWithAnotherIdIsRefusedOnlyWhenCheckingTheId) {
    const Vector v;
    const Identity identity = v.identity();
    struct Case {
        bool check;
        DeviceId expected;
        bool ok;
    } cases[] = {{true, v.host_id + 1, false}, {true, v.host_id, true}, {false, 12345, true}};
    for (const auto& c : cases) {
        auto pair = loopback_pair();
        auto host = in_thread([&, s = std::move(pair.second)]() mutable {
            return host_handshake(std::move(s), identity);
        });
        // The viewer alone compares the ID, after the host's reply, so the host's own result says
        // nothing about the case and is only waited for.
        auto r = client_handshake(std::move(pair.first), c.check, c.expected);
        (void)host.get();
        ASSERT_EQ(r.has_value(), c.ok) << c.expected;
        if (!r) {
            EXPECT_EQ(r.error().kind, ErrorKind::Other);
            EXPECT_EQ(r.error().text,
                      "ο υπολογιστής που απάντησε δεν έχει το ID που ζητήσατε — η σύνδεση σταμάτησε");
        }
    }
}

TEST(SecureHandshakeTest, ConnectionClosedInTheGreetingIsUnexpectedEnd) {
    const Identity identity = Vector().identity();
    {
        auto pair = loopback_pair();
        auto viewer = in_thread([s = std::move(pair.first)]() mutable {
            return client_handshake(std::move(s), false, 0);
        });
        Bytes greeting(40);
        ASSERT_TRUE(pair.second.read_exact(greeting));
        // 14 of the 72 bytes of a reply: the magic is right, but the keys are cut off.
        ASSERT_TRUE(pair.second.write_all(bytes_of("VELKsec1 short")));
        // Replacing the stream closes the old one. This has to happen before get(), or the viewer
        // would go on waiting for the missing 58 bytes.
        pair.second = TcpStream();
        auto r = viewer.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
    }
    {
        auto pair = loopback_pair();
        auto host = in_thread([&, s = std::move(pair.second)]() mutable {
            return host_handshake(std::move(s), identity);
        });
        // The magic without the 32-byte key, cut short in the same way for the host.
        ASSERT_TRUE(pair.first.write_all(bytes_of("VELKsec1")));
        pair.first = TcpStream();
        auto r = host.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
    }
}

// --- records --------------------------------------------------------------------

struct RecordView {
    // Counts ciphertext and tag, not the four bytes of the length field itself.
    std::uint32_t length;
    Bytes body;  // ciphertext and tag
};

// Cuts a stream into records by their length fields, without opening them. It is meant for a
// writer's complete output: the length is not compared with the bytes that are left.
std::vector<RecordView> split_records(const Bytes& stream) {
    std::vector<RecordView> out;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        // Little-endian: 10 00 10 00 reads as 0x100010, a full 1 MiB record with its tag. The top
        // byte is widened before the shift because shifting it as a signed int could overflow.
        const std::uint32_t len = stream[at] | stream[at + 1] << 8 | stream[at + 2] << 16 |
                                  static_cast<std::uint32_t>(stream[at + 3]) << 24;
        out.push_back({len, Bytes(stream.begin() + at + 4, stream.begin() + at + 4 + len)});
        at += 4 + len;
    }
    // Fails if one to three bytes are left over, too few for another length field.
    EXPECT_EQ(at, stream.size());
    return out;
}

TEST(SecureRecordTest, LargeWriteIsCutIntoMebibyteRecordsAndReadBackInAnySizes) {
    const Key32 key = test_key();
    auto out = std::make_shared<Bytes>();
    SecureWriter writer(std::make_unique<MemorySink>(out), key);
    ASSERT_TRUE(writer.write_all(bytes_of("ab")));  // counter 0
    const Bytes data = pattern(2 * 1024 * 1024 + 512 * 1024);
    // Marks the end of the "ab" record, so that only the records of the large write are split
    // below.
    const std::size_t before = out->size();
    ASSERT_TRUE(writer.write_all(data));
    // One record for "ab" and three for the 2.5 MiB: counters 0 to 3 are used and 4 is next.
    EXPECT_EQ(writer.counter(), 4u);

    const auto records = split_records(Bytes(out->begin() + static_cast<std::ptrdiff_t>(before), out->end()));
    ASSERT_EQ(records.size(), 3u);
    const std::size_t sizes[] = {0x100000, 0x100000, 0x80000};
    std::size_t offset = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(records[i].length, sizes[i] + 16);
        // The tag is taken off because aead_open wants it separately; it decrypts body in place,
        // which is why body can be compared with the data afterwards.
        Bytes body(records[i].body.begin(), records[i].body.end() - 16);
        const std::span<const std::uint8_t, 16> tag(records[i].body.data() + sizes[i], 16);
        // The first of these records has counter 1, not 0, since "ab" used 0.
        ASSERT_TRUE(aead_open(key, record_nonce(1 + i), body, tag)) << "counter " << 1 + i;
        EXPECT_TRUE(std::equal(body.begin(), body.end(), data.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += sizes[i];
    }

    // The reader hands the bytes out in order whatever it is asked for,
    // while the source gives them in odd pieces.
    SecureReader reader(std::make_unique<MemorySource>(*out, 99991), key);
    Bytes ab(2);
    ASSERT_TRUE(reader.read_exact(ab));
    EXPECT_EQ(ab, bytes_of("ab"));
    Bytes back;
    // Sizes below, near and above a record. The request for 0x100000 + 3 is more than one record
    // can hold, and the single bytes leave the reader with a partly used one.
    const std::size_t asks[] = {1, 7, 4096, 0x100000 + 3, 65536, 1};
    std::size_t k = 0;
    while (back.size() < data.size()) {
        Bytes buf(asks[k++ % std::size(asks)]);
        auto got = reader.read(buf);
        ASSERT_TRUE(got) << got.error().text;
        // A successful read of 0 bytes would keep this loop running for good.
        ASSERT_GT(*got, 0u);
        back.insert(back.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(reader.counter(), 4u);
    Bytes more(1);
    auto end = reader.read(more);
    ASSERT_FALSE(end);
    // When the source runs dry the reader reports an error and not 0 bytes, even between two
    // records, so a cut connection cannot pass for a finished stream.
    EXPECT_EQ(end.error().kind, ErrorKind::UnexpectedEnd);
}

TEST(SecureRecordTest, EmptyWriteSendsNothing) {
    auto out = std::make_shared<Bytes>();
    SecureWriter writer(std::make_unique<MemorySink>(out), test_key());
    auto n = secure_write(writer, {});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    EXPECT_TRUE(writer.write_all({}));
    EXPECT_TRUE(out->empty());
    EXPECT_EQ(writer.counter(), 0u);
    auto one = secure_write(writer, bytes_of("z"));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, 1u);
    // Equal to a record sealed at counter 0, which shows that the two empty writes used up no
    // counter. If they had, the peer, having received nothing, would be out of step.
    EXPECT_EQ(*out, seal_record(test_key(), 0, bytes_of("z")));
}

TEST(SecureRecordTest, LengthFieldOutsideItsRangeIsRefusedBeforeReadingOn) {
    const Key32 key = test_key();
    // The accepted range is 16, a tag alone, to 0x100010, 1 MiB and its tag. 15 and 0x100011 lie
    // just outside it.
    for (std::uint32_t len : {0u, 15u, 0x100011u, 0xFFFFFFFFu}) {
        Bytes stream = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                        static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
        // A valid record at counter 0 follows on purpose: a reader that skipped the bad length and
        // went on would succeed here and be caught.
        const Bytes rest = seal_record(key, 0, bytes_of("more bytes that must stay unread"));
        stream.insert(stream.end(), rest.begin(), rest.end());
        // Shared, because the source moves into the reader and the count must still be readable
        // from here.
        auto consumed = std::make_shared<std::size_t>(0);
        SecureReader reader(std::make_unique<MemorySource>(std::deque<MemorySource::Step>{{stream, {}}},
                                                           SIZE_MAX, consumed),
                            key);
        Bytes buf(64);
        auto r = secure_read(reader, buf);
        ASSERT_FALSE(r) << len;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(r.error().text, kBadLengthText);
        // Only the length field may have been taken from the source.
        EXPECT_EQ(*consumed, 4u) << len;
        EXPECT_FALSE(secure_read(reader, buf)) << "no resynchronisation";
    }
}

// A reader limited to small records refuses a longer one from its length
// field alone; lifting the limit accepts full-size records again.
TEST(SecureRecordTest, RecordLimitRefusesFromTheLengthField) {
    const Key32 key = test_key();
    struct Case {
        std::size_t plaintext;
        bool accepted;
    } cases[] = {{0, true}, {100, true}, {101, false}, {MAX_RECORD_PLAINTEXT, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plaintext);
        const Bytes body = pattern(c.plaintext, 7);
        Bytes stream = seal_record(key, 0, body);
        // Sealed with the counter the reader would expect next: 1 after an accepted record, still
        // 0 after a refused one. A reader that wrongly carried on would thus find a record it
        // could open.
        const Bytes after = seal_record(key, c.accepted ? 1 : 0, bytes_of("x"));
        stream.insert(stream.end(), after.begin(), after.end());
        auto consumed = std::make_shared<std::size_t>(0);
        SecureReader reader(std::make_unique<MemorySource>(std::deque<MemorySource::Step>{{stream, {}}},
                                                           SIZE_MAX, consumed),
                            key);
        // The limit counts plaintext: 100 bytes give a length field of 116, which passes, and 101
        // give 117, which is refused.
        reader.set_record_limit(100);
        // One byte more than the body, so the read must go on into the "x" record. With an empty
        // body this is the only byte, and it shows the empty record was passed over.
        Bytes got(body.size() + 1);
        auto r = reader.read_exact(got);
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error().text;
            EXPECT_EQ(Bytes(got.begin(), got.end() - 1), body);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
            EXPECT_EQ(r.error().text, kBadLengthText);
            EXPECT_EQ(*consumed, 4u);
            // The refusal comes before buffer space is set aside for the record.
            EXPECT_EQ(reader.buffer_size(), 0u);
        }
    }
    const Bytes big = pattern(MAX_RECORD_PLAINTEXT, 8);
    SecureReader lifted(std::make_unique<MemorySource>(seal_record(key, 0, big), 65536), key);
    lifted.set_record_limit(100);
    lifted.set_record_limit(MAX_RECORD_PLAINTEXT);
    Bytes got(big.size());
    ASSERT_TRUE(lifted.read_exact(got));
    EXPECT_EQ(got, big);
}

// A deadline of the endpoint bounds the reads, however the peer paces its
// bytes; without one the socket's own time-out applies again.
TEST(SecureRecordTest, EndpointDeadlineBoundsEveryRead) {
    // Port 0 lets the system choose a free port, which local_port() then gives to the client.
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    // Connecting before accept() works on one thread because the system completes the connection
    // in the listener's queue.
    auto out = TcpStream::connect("127.0.0.1", listener->local_port(), Millis(3000));
    ASSERT_TRUE(out);
    auto in = listener->accept();
    ASSERT_TRUE(in);
    TcpEndpoint end(std::move(*in));
    std::uint8_t b[4] = {};
    // Two bytes for three reads: "a" is taken under the far deadline, and "b" has to survive the
    // refused read and be there for the one after it.
    ASSERT_TRUE(out->write_all(bytes_of("ab")));

    end.set_read_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    auto first = end.read(std::span(b, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 1u);

    end.set_read_deadline(std::chrono::steady_clock::now() - Millis(1));
    auto late = end.read(std::span(b, 1));
    ASSERT_FALSE(late);  // passed: refused although a byte is waiting
    EXPECT_EQ(late.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(late.error().text, "ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως");

    // One deadline covers the next two reads. "b" is already waiting and comes at once; the second
    // read uses up what remains of the 200 ms.
    end.set_read_deadline(std::chrono::steady_clock::now() + Millis(200));
    auto rest = end.read(std::span(b, 1));
    ASSERT_TRUE(rest);
    EXPECT_EQ(b[0], 'b');
    auto silent = end.read(std::span(b, 1));  // nothing more comes
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(silent.error().text, "ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως");

    // The last deadline has passed by now, so the read of "c" would be refused if it were still in
    // force.
    end.set_read_deadline(std::nullopt);
    ASSERT_TRUE(end.stream().set_read_timeout(Millis(5000)));
    ASSERT_TRUE(out->write_all(bytes_of("c")));
    auto after = end.read(std::span(b, 1));
    ASSERT_TRUE(after);
    EXPECT_EQ(b[0], 'c');
}

TEST(SecureRecordTest, EmptyRecordIsSkippedAndLargestRecordAccepted) {
    const Key32 key = test_key();
    const Bytes big = pattern(MAX_RECORD_PLAINTEXT, 5);
    Bytes stream = seal_record(key, 0, {});
    ASSERT_EQ(stream.size(), 4u + 16u);
    // The low byte of the length: no ciphertext, just the 16-byte tag.
    EXPECT_EQ(stream[0], 16);
    for (const auto& rec : {seal_record(key, 1, {}), seal_record(key, 2, big)}) {
        stream.insert(stream.end(), rec.begin(), rec.end());
    }
    SecureReader reader(std::make_unique<MemorySource>(stream, 65536), key);
    Bytes got(big.size());
    // Two empty records stand before the data, so a reader that took one for the end of the stream
    // would fail here.
    ASSERT_TRUE(reader.read_exact(got));
    EXPECT_EQ(got, big);
    // Empty records use up a counter like others: 0 and 1 for them, 2 for the large one.
    EXPECT_EQ(reader.counter(), 3u);
}

TEST(SecureRecordTest, EndOfStreamIsUnexpectedEndAndTimeOutResumesTheRecord) {
    const Key32 key = test_key();
    const Bytes rec = seal_record(key, 0, bytes_of("split across a time-out"));
    // The record is 4 + 23 + 16 = 43 bytes. The cuts fall before it, inside the length field, just
    // after it, inside the ciphertext, and one byte before the end of the tag.
    for (std::size_t cut : {std::size_t{0}, std::size_t{2}, std::size_t{4}, std::size_t{10}, rec.size() - 1}) {
        SCOPED_TRACE(cut);
        SecureReader ended(std::make_unique<MemorySource>(Bytes(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(cut))), key);
        Bytes buf(64);
        auto r = ended.read(buf);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);

        std::deque<MemorySource::Step> steps = {
            {Bytes(rec.begin(), rec.begin() + static_cast<std::ptrdiff_t>(cut)), {}},
            {{}, Error::of(ErrorKind::TimedOut, "time-out")},
            {Bytes(rec.begin() + static_cast<std::ptrdiff_t>(cut), rec.end()), {}},
        };
        // Pieces of 3 bytes split the four-byte length field as well, so it too has to be
        // collected over several reads.
        SecureReader resumed(std::make_unique<MemorySource>(steps, 3, std::make_shared<std::size_t>()), key);
        auto first = resumed.read(buf);
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind, ErrorKind::TimedOut);
        // The reader must have kept what arrived before the time-out. A byte lost or taken twice
        // would spoil the length or the tag, and the text would not come out.
        auto second = resumed.read(buf);
        ASSERT_TRUE(second) << second.error().text;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*second)),
                  bytes_of("split across a time-out"));
    }
}

TEST(SecureRecordTest, BufferGrowsWithArrivingBytesNotWithTheLengthField) {
    const Key32 key = test_key();
    const Bytes rec = seal_record(key, 0, pattern(MAX_RECORD_PLAINTEXT, 3));
    // unused
    std::deque<MemorySource::Step> steps = {
        {Bytes(rec.begin(), rec.begin() + 104), {}},
        {{}, Error::of(ErrorKind::TimedOut, "time-out")},
        {Bytes(rec.begin() + 104, rec.end()), {}},
    };
    SecureReader reader(std::make_unique<MemorySource>(steps, SIZE_MAX, std::make_shared<std::size_t>()), key);
    Bytes buf(MAX_RECORD_PLAINTEXT);
    // The source gives the length field and 100 bytes of the body, then times out; the length
    // already promises 1 MiB and 16 bytes.
    ASSERT_FALSE(reader.read(buf));
    EXPECT_LE(reader.buffer_size(), 64u * 1024u) << "a bare length field must not reserve 1 MiB";
    ASSERT_TRUE(reader.read_exact(buf));
    EXPECT_EQ(buf, pattern(MAX_RECORD_PLAINTEXT, 3));
    // In the end the buffer is exactly ciphertext and tag, 1048592 bytes, without the length field
    // and without spare room from growing.
    EXPECT_EQ(reader.buffer_size(), rec.size() - 4);
}

// A writer whose connection broke stops: part of a record may be out.
TEST(SecureRecordTest, WriterStopsAfterASendError) {
    struct BrokenSink final : ByteSink {
        int calls = 0;
        Status write_all(std::span<const std::uint8_t>) override {
            ++calls;
            return fail(ErrorKind::TimedOut, "time-out");
        }
    };
    auto sink = std::make_unique<BrokenSink>();
    // The writer takes ownership of the sink; this pointer is for reading the call count and is
    // valid only while the writer lives.
    BrokenSink* raw = sink.get();
    SecureWriter writer(std::move(sink), test_key());
    EXPECT_FALSE(writer.write_all(bytes_of("a")));
    auto again = writer.write(bytes_of("b"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, ErrorKind::TimedOut);
    // The second write returned the earlier error without touching the sink. Another record sent
    // after a partial one would be read by the peer as the rest of it.
    EXPECT_EQ(raw->calls, 1);
}

// A man in the middle between a real viewer and a real host: passes the
// greeting through, then forwards the viewer's records as it chooses.
struct Middle {
    TcpStream from_viewer, to_host;
    // Left null when that side's handshake failed, so callers must test both before use.
    std::unique_ptr<SecureChannel> viewer, host;
};

// Runs both real handshakes in threads and copies the 40-byte greeting and the 72-byte reply
// unchanged. Viewer and host therefore share keys that the middle does not have, while all later
// records still pass through its two sockets.
Middle handshake_through_middle(const Identity& identity) {
    Middle m;
    auto viewer_link = loopback_pair();
    auto host_link = loopback_pair();
    m.from_viewer = std::move(viewer_link.second);
    m.to_host = std::move(host_link.first);
    auto host = in_thread([&, s = std::move(host_link.second)]() mutable {
        return host_handshake(std::move(s), identity);
    });
    auto viewer = in_thread([s = std::move(viewer_link.first)]() mutable {
        return client_handshake(std::move(s), false, 0);
    });
    Bytes greeting(40), reply(72);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(m.from_viewer.read_exact(greeting));
    EXPECT_TRUE(m.to_host.write_all(greeting));
    EXPECT_TRUE(m.to_host.read_exact(reply));
    EXPECT_TRUE(m.from_viewer.write_all(reply));
    auto v = viewer.get();
    auto h = host.get();
    if (v) m.viewer = std::make_unique<SecureChannel>(std::move(*v));
    if (h) m.host = std::make_unique<SecureChannel>(std::move(*h));
    return m;
}

TEST(SecureRecordTamperTest, AlteredReplayedReorderedOrDroppedRecordsAreRefused) {
    const Identity identity = identity_from_secret(test_key(9));
    const std::string texts[] = {"first", "second", "third"};
    struct Sent {
        std::size_t record;
        // The default -1 leaves the record as it is. Values from 0 up are offsets into the whole
        // record, so 0 to 3 would hit the length field.
        std::ptrdiff_t flip = -1;  // byte to alter: 4 = first ciphertext byte; -2 = last tag byte
    };
    // Every refusal but those for flipped bits comes from the counter. A replayed record 0 arrives
    // when 1 is expected, record 1 sent first meets 0, and with record 1 dropped, record 2 meets
    // 1; the nonce differs and the tag does not match.
    struct Case {
        const char* name;
        std::vector<Sent> sent;
        std::size_t good;  // records delivered before the refusal
    } cases[] = {
        {"untouched", {{0}, {1}, {2}}, 3},
        {"bit in ciphertext", {{0}, {1, 4}}, 1},
        {"bit in tag", {{0, -2}}, 0},
        {"replayed", {{0}, {0}}, 1},
        {"reordered", {{1}, {0}}, 0},
        {"dropped", {{0}, {2}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Middle m = handshake_through_middle(identity);
        ASSERT_TRUE(m.viewer && m.host);
        std::vector<Bytes> recs;
        // All three records are captured before one is forwarded, so a case can pick them in
        // whatever order it likes.
        for (const auto& t : texts) {
            ASSERT_TRUE(m.viewer->writer.write_all(bytes_of(t)));
            auto r = read_raw_record(m.from_viewer);
            ASSERT_TRUE(r);
            recs.push_back(*r);
        }
        for (const auto& s : c.sent) {
            Bytes r = recs[s.record];
            if (s.flip == -2) r.back() ^= 0x01;
            if (s.flip >= 0) r[static_cast<std::size_t>(s.flip)] ^= 0x10;
            ASSERT_TRUE(m.to_host.write_all(r));
        }
        // Ends the stream after the chosen records, so that the last read of the untouched case
        // meets the end and does not wait.
        m.to_host.shutdown();
        for (std::size_t i = 0; i < c.good; ++i) {
            // Compares with texts[i] in order, which holds because the records delivered before a
            // refusal are the leading ones.
            Bytes got(texts[i].size());
            ASSERT_TRUE(m.host->reader.read_exact(got));
            EXPECT_EQ(got, bytes_of(texts[i]));
        }
        Bytes buf(16);
        auto r = secure_read(m.host->reader, buf);
        ASSERT_FALSE(r);
        // A record that fails to open does not advance the counter, so it equals the number of
        // records delivered.
        EXPECT_EQ(m.host->reader.counter(), c.good) << "the counter stays";
        // Nothing was altered here, so the refusal is only the end of the stream and the checks
        // for a bad tag do not apply.
        if (c.good == 3) {
            EXPECT_EQ(r.error().kind, ErrorKind::UnexpectedEnd);
            continue;
        }
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
        EXPECT_EQ(r.error().text, kBadTagText);
        EXPECT_FALSE(secure_read(m.host->reader, buf)) << "no resynchronisation";
    }
}

// --- password proof --------------------------------------------------------------

TEST(PasswordProofTest, MatchesWorkedExampleAndVerifiesOnlyTheSamePassword) {
    const Vector v;
    const Bytes t = from_hex(v.transcript);
    Bytes nonce(32);
    for (std::size_t i = 0; i < 32; ++i) nonce[i] = static_cast<std::uint8_t>(i);
    // Both are views into nonce and t, so the checks below alter copies and leave these two as
    // they are.
    const auto n = Vector::k(nonce);
    const auto tr = Vector::k(t);
    // HMAC-SHA-256 worked out with Python's hmac module.
    EXPECT_EQ(to_hex(password_proof("κωδικός", n, tr)),
              "c43b33d0e29277563b3a48dcb1d5dad38139295a27585e690e0fa83c0be49e61");
    EXPECT_EQ(to_hex(password_proof("", n, tr)),
              "13ce9b775ceafee204905b2d52cd33cb5864e9c71bfab54198e93b3192844f3a");

    for (std::string pw : {"", "κωδικός", "12345678"}) {
        SCOPED_TRACE(pw);
        const Digest proof = password_proof(pw, n, tr);
        EXPECT_TRUE(verify_password_proof(proof, n, tr, pw));
        EXPECT_TRUE(verify_permanent_password_proof(proof, n, tr, pw));
        // "1234567" is "12345678" without its last character, so a comparison of only the leading
        // part would be noticed.
        for (std::string other : {"", "κωδικός", "12345678", "1234567", " "}) {
            if (other != pw) EXPECT_FALSE(verify_password_proof(proof, n, tr, other)) << other;
        }
        // First, middle and last byte: the whole digest has to be compared, not just its
        // beginning.
        for (std::size_t at : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
            Digest bad = proof;
            bad[at] ^= 0x80;
            EXPECT_FALSE(verify_password_proof(bad, n, tr, pw)) << at;
        }
        Bytes other_t = t;
        // One changed bit in the transcript stands for another connection: a proof taken from one
        // channel must not be accepted on a second.
        other_t[0] ^= 1;
        EXPECT_FALSE(verify_password_proof(proof, n, Vector::k(other_t), pw)) << "bound to the channel";
        Bytes other_n = nonce;
        // The last byte this time, so the nonce must count to its full length; a proof made for
        // one nonce cannot answer another.
        other_n[31] ^= 1;
        EXPECT_FALSE(verify_password_proof(proof, Vector::k(other_n), tr, pw)) << "bound to the nonce";
    }
}

}  // namespace
}  // namespace vantrel

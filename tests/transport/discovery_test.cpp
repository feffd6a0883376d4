/*
 * Tests how hosts announce themselves by UDP datagram and are collected into a table keyed by
 * sender address. The first tests check the text format alone; the next feed datagrams or entries
 * into DiscoveredHosts at chosen times around t0 and check replacement, ageing and the size cap.
 * The listener and announcer loops then run against fakes on a FakeClock, so time moves only when
 * a scripted receive or a sleep moves it. The fake network and its sockets write to one NetLog,
 * and the order of its events is what the announcer tests compare. The last tests use real sockets
 * and are skipped outside a private network namespace.
 */
#include "transport/discovery.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "netns_guard.h"
#include "ground/text.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Counts pieces, not bytes: 100 times a two-byte Greek letter is 100 characters in 200 bytes,
// which is what the length tests rely on.
std::string repeat(std::string_view piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

// The span points into the string's own storage and owns nothing. A temporary passed as the
// argument lives until the end of the full expression, which covers the calls made here; storing
// the span for later would leave it dangling.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- datagram ------------------------------------------------------------

TEST(DiscoveryDatagramTest, AnnouncementOfPc1IsFourLinesWithoutFinalLineFeed) {
    // The arguments run name, ID, port, but the lines go out as port, name, ID. The ID is written
    // without padding, so 5 stays a single digit.
    EXPECT_EQ(encode_discovery_datagram("PC-1", 123456789, 7821), "VELK1\n7821\nPC-1\n123456789");
    EXPECT_EQ(encode_discovery_datagram("PC-1", 5, 65535), "VELK1\n65535\nPC-1\n5");
}

TEST(DiscoveryDatagramTest, NameCleaning) {
    // Literals are split where a hex escape would swallow the next character: \x7f directly
    // followed by b would be read as one longer escape.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"PC\t-\n1\r", "PC-1"},
        {"a\x7f" "b\u0085c\u009f" "d", "abcd"},                       // DEL and the C1 controls
        {"\u00a0Ελένη's PC\u00a0", "\u00a0Ελένη's PC\u00a0"},         // U+00A0 and Greek stay
        {repeat("x", 100), repeat("x", 64)},
        {repeat("λ", 100), repeat("λ", 64)},                           // characters, not bytes
        {repeat("\t", 10) + repeat("y", 70), repeat("y", 64)},         // dropped ones do not count
        {"\x01\x02\x1f", ""},
        {"PC\xff" "1", "PC\uFFFD1"},                                   // invalid input made valid
    };
    for (const auto& c : cases) EXPECT_EQ(clean_discovery_name(c.in), c.out) << c.in;
}

TEST(DiscoveryDatagramTest, LongestAnnouncementIs278Bytes) {
    // The 80 characters are cut to 64 of four bytes each. That makes 6 bytes for the magic line, 6
    // for the port line, 256 + 1 for the name line and 9 for the ID: 278.
    const std::string name = repeat("\U0001F600", 80);
    const std::string d = encode_discovery_datagram(name, 999'999'999, 65535);
    EXPECT_EQ(d.size(), 278u);
    EXPECT_LE(d.size(), DISCOVERY_BUFFER_SIZE);
}

// An empty out means that the whole datagram is refused. That differs from an announcement whose
// own ID is empty, which is accepted without an ID.
struct ParseCase {
    const char* what;
    std::string in;
    std::optional<DiscoveryAnnouncement> out;
};

std::optional<DiscoveryAnnouncement> ann(std::uint16_t port, std::string name, std::optional<DeviceId> id) {
    return DiscoveryAnnouncement{port, std::move(name), id};
}

// Magic and port are strict, name and ID are lenient: a bad port refuses the datagram, while a bad
// ID such as 1000000000 only leaves the ID empty. One leading plus passes in either number. Broken
// UTF-8 refuses the datagram wherever it stands, even after the ID, where a merely unreadable ID
// would have been forgiven.
TEST(DiscoveryDatagramTest, ParseTable) {
    // Expected when the name line is absent, empty or has nothing left after cleaning.
    const std::string fallback(DISCOVERY_NAME_FALLBACK);
    // The two rows with a NUL give their length, 16, because a string built from a bare literal
    // would end at the NUL and the row would test a shorter datagram.
    const ParseCase cases[] = {
        {"plain", "VELK1\n7821\nPC-1\n123456789", ann(7821, "PC-1", 123456789)},
        {"carriage returns", "VELK1\r\n7821\r\nPC-1\r\n123456789", std::nullopt},
        {"magic alone", "VELK1", std::nullopt},
        {"empty", "", std::nullopt},
        {"magic with blank", "VELK1 \n7821\nPC\n1", std::nullopt},
        {"blank before magic", " VELK1\n7821\nPC\n1", std::nullopt},
        {"lower case magic", "velk1\n7821\nPC\n1", std::nullopt},
        {"other version", "VELK2\n7821\nPC\n1", std::nullopt},
        {"empty port line", "VELK1\n\nPC\n1", std::nullopt},
        {"nothing after magic", "VELK1\n", std::nullopt},
        {"port 0", "VELK1\n0\nPC\n1", std::nullopt},
        {"port 65536", "VELK1\n65536\nPC\n1", std::nullopt},
        {"port far too large", "VELK1\n99999999999999999999999\nPC\n1", std::nullopt},
        {"blank before port", "VELK1\n 7821\nPC\n1", std::nullopt},
        {"blank after port", "VELK1\n7821 \nPC\n1", std::nullopt},
        {"minus port", "VELK1\n-7821\nPC\n1", std::nullopt},
        {"plus alone", "VELK1\n+\nPC\n1", std::nullopt},
        {"two plus signs", "VELK1\n++7821\nPC\n1", std::nullopt},
        {"hex port", "VELK1\n0x1E8D\nPC\n1", std::nullopt},
        {"port with letters", "VELK1\n7821a\nPC\n1", std::nullopt},
        {"plus port", "VELK1\n+7821\nPC\n1", ann(7821, "PC", 1)},
        {"leading zeros", "VELK1\n007821\nPC\n1", ann(7821, "PC", 1)},
        {"lowest port", "VELK1\n1\nPC\n1", ann(1, "PC", 1)},
        {"highest port", "VELK1\n65535\nPC\n1", ann(65535, "PC", 1)},
        {"only magic and port", "VELK1\n7821", ann(7821, fallback, std::nullopt)},
        {"empty name, no ID line", "VELK1\n7821\n", ann(7821, fallback, std::nullopt)},
        {"name of controls only", "VELK1\n7821\n\t\x7f\u0085\n5", ann(7821, fallback, 5)},
        {"name cut to 64", "VELK1\n7821\n" + repeat("ω", 70) + "\n5", ann(7821, repeat("ω", 64), 5)},
        {"ID with blank after", "VELK1\n7821\nPC\n123456789 ", ann(7821, "PC", 123456789)},
        {"ID with white space around", "VELK1\n7821\nPC\n\u00a0\t12\u3000", ann(7821, "PC", 12)},
        {"ID of ten digits", "VELK1\n7821\nPC\n1000000000", ann(7821, "PC", std::nullopt)},
        {"highest ID", "VELK1\n7821\nPC\n999999999", ann(7821, "PC", 999999999)},
        {"ID of letters", "VELK1\n7821\nPC\nabc", ann(7821, "PC", std::nullopt)},
        {"ID with inner blank", "VELK1\n7821\nPC\n12 34", ann(7821, "PC", std::nullopt)},
        {"empty ID line", "VELK1\n7821\nPC\n", ann(7821, "PC", std::nullopt)},
        {"ID zero", "VELK1\n7821\nPC\n0", ann(7821, "PC", 0)},
        {"ID with plus, like the port", "VELK1\n7821\nPC\n+42", ann(7821, "PC", 42)},
        {"ID of huge number", "VELK1\n7821\nPC\n" + repeat("9", 40), ann(7821, "PC", std::nullopt)},
        {"lines after the ID", "VELK1\n7821\nPC\n42\nmore\nlines", ann(7821, "PC", 42)},
        {"invalid UTF-8 in name", "VELK1\n7821\nPC\xff\n1", std::nullopt},
        {"overlong encoding", "VELK1\n7821\nPC\xc0\xaf\n1", std::nullopt},
        {"truncated sequence at end", "VELK1\n7821\nPC\n1\xce", std::nullopt},
        {"NUL inside the name", std::string("VELK1\n7821\nP\0C\n1", 16), ann(7821, "PC", 1)},
        {"NUL in the magic", std::string("VELK1\0\n7821\nPC\n1", 16), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_discovery_datagram(c.in), c.out) << c.what;
}

TEST(DiscoveryDatagramTest, EncodedAnnouncementsParseBack) {
    // parsed_name is what must come back, not what went in: the tab is gone, the empty name turns
    // into the fallback and 80 characters return as 64. ID 0 has to return as 0 and not as a
    // missing ID.
    struct Case {
        std::string name;
        DeviceId id;
        std::uint16_t port;
        std::string parsed_name;
    } cases[] = {
        {"PC-1", 123456789, 7821, "PC-1"},
        {"Γραφείο\tΕλένης", 5, 1, "ΓραφείοΕλένης"},
        {"", 0, 7822, std::string(DISCOVERY_NAME_FALLBACK)},
        {repeat("\U0001F600", 80), 999999999, 65535, repeat("\U0001F600", 64)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_discovery_datagram(encode_discovery_datagram(c.name, c.id, c.port)),
                  ann(c.port, c.parsed_name, c.id))
            << c.name;
    }
}

// ---- entries -------------------------------------------------------------

const DiscoveryTime t0 = DiscoveryTime{} + 1000h;

TEST(DiscoveredHostsTest, SecondAnnouncementFromSameAddressReplacesTheEntry) {
    DiscoveredHosts hosts;
    const std::vector<std::string> own{"192.168.1.2", "127.0.0.1"};
    ASSERT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nPC-1\n123456789"), "192.168.1.9", own, 0, hosts, t0));
    // The ID line x is not a number, so the new entry has no ID. The earlier 123456789 must not
    // linger: the later datagram replaces the entry as a whole, port, name and time included.
    ASSERT_TRUE(handle_discovery_datagram(bytes("VELK1\n7822\nPC-2\nx"), "192.168.1.9", own, 0, hosts, t0 + 2s));
    ASSERT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nOther\n7"), "192.168.1.10", own, 0, hosts, t0 + 3s));
    const auto all = hosts.snapshot();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at("192.168.1.9"), (DiscoveryEntry{std::nullopt, "PC-2", 7822, t0 + 2s}));
    EXPECT_EQ(all.at("192.168.1.10"), (DiscoveryEntry{7, "Other", 7821, t0 + 3s}));
}

TEST(DiscoveredHostsTest, OwnAddressOwnIdAndMalformedDatagramsAreIgnored) {
    DiscoveredHosts hosts;
    const std::vector<std::string> own{"192.168.1.2", "127.0.0.1"};
    const DeviceId me = 123456789;
    // The first two are refused for their sender address, although their ID 5 is not ours. The
    // third comes from an address not in own but carries our ID, and the fourth has port 0 and
    // does not parse.
    EXPECT_FALSE(handle_discovery_datagram(bytes("VELK1\n7821\nMe\n5"), "127.0.0.1", own, me, hosts, t0));
    EXPECT_FALSE(handle_discovery_datagram(bytes("VELK1\n7821\nMe\n5"), "192.168.1.2", own, me, hosts, t0));
    EXPECT_FALSE(handle_discovery_datagram(bytes("VELK1\n7821\nMe\n123456789"), "192.168.1.3", own, me, hosts, t0));
    EXPECT_FALSE(handle_discovery_datagram(bytes("VELK1\n0\nBad\n5"), "192.168.1.4", own, me, hosts, t0));
    EXPECT_TRUE(hosts.snapshot().empty());
    // Without an own ID (0) nothing is ignored for its ID, not even ID 0.
    EXPECT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nZero\n0"), "192.168.1.5", own, 0, hosts, t0));
    // An entry without an ID is never taken for our own.
    EXPECT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nNoId\n"), "192.168.1.6", own, me, hosts, t0));
    EXPECT_EQ(hosts.snapshot().size(), 2u);
}

TEST(DiscoveredHostsTest, EntryIsListedUpToSevenSecondsAfterItWasSeen) {
    DiscoveredHosts hosts;
    hosts.record("10.0.0.1", DiscoveryEntry{1, "A", 7821, t0});
    hosts.record("10.0.0.2", DiscoveryEntry{2, "B", 7821, t0 + 3s});
    // The limit is inclusive: A is exactly 7 s old here and still listed, and one millisecond
    // later only B remains. B, seen at t0 + 3 s, is 8 s old by t0 + 11 s.
    EXPECT_EQ(hosts.fresh(t0 + 7s).size(), 2u);
    const auto later = hosts.fresh(t0 + 7s + 1ms);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later.begin()->first, "10.0.0.2");
    EXPECT_TRUE(hosts.fresh(t0 + 11s).empty());
    EXPECT_EQ(hosts.snapshot().size(), 2u);  // aged out of the list, still in the map
}

std::string flood_ip(std::size_t i) { return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256); }

TEST(DiscoveredHostsTest, FullMapDropsNewcomersWhileEveryHostIsStillAnnouncing) {
    DiscoveredHosts hosts;
    const std::vector<std::string> own{"127.0.0.1"};
    const std::string steady = "192.168.1.9";
    ASSERT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nSteady\n5"), steady, own, 0, hosts, t0));
    // Starts at 1 because the steady host already holds one place; the map then ends exactly at
    // its cap, and the next unknown address is the first one too many.
    for (std::size_t i = 1; i < DISCOVERY_MAX_HOSTS; ++i)
        ASSERT_TRUE(hosts.record(flood_ip(i), DiscoveryEntry{std::nullopt, "F", 1, t0 + 1s}));
    ASSERT_EQ(hosts.snapshot().size(), DISCOVERY_MAX_HOSTS);

    // The steady host keeps announcing; newcomers find no entry old enough.
    for (auto t : {t0 + 2s, t0 + 4s, t0 + 6s, t0 + 7s + 999ms}) {
        // Even at the last of these times the flood entries, seen at t0 + 1 s, are 6.999 s old,
        // just short of the 7 s at which one may be replaced. The steady host is refreshed first
        // in each round, so it is never the old entry either.
        ASSERT_TRUE(handle_discovery_datagram(bytes("VELK1\n7821\nSteady\n5"), steady, own, 0, hosts, t));
        EXPECT_FALSE(handle_discovery_datagram(bytes("VELK1\n1\nNew\n6"), "10.9.9.9", own, 0, hosts, t));
    }
    EXPECT_EQ(hosts.snapshot().size(), DISCOVERY_MAX_HOSTS);
    EXPECT_FALSE(hosts.snapshot().contains("10.9.9.9"));
    // A known address is still updated while the map is full.
    EXPECT_TRUE(hosts.record(flood_ip(1), DiscoveryEntry{3, "F2", 2, t0 + 7s + 999ms}));
    EXPECT_EQ(hosts.snapshot().at(flood_ip(1)), (DiscoveryEntry{3, "F2", 2, t0 + 7s + 999ms}));
}

TEST(DiscoveredHostsTest, EntryUnseenForSevenSecondsMakesRoomForANewHost) {
    DiscoveredHosts hosts;
    // flood_ip(1) is seen last, at t0 + 1s; every other entry at t0 + 2s.
    for (std::size_t i = 1; i <= DISCOVERY_MAX_HOSTS; ++i)
        ASSERT_TRUE(hosts.record(flood_ip(i), DiscoveryEntry{std::nullopt, "F", 1, i == 1 ? t0 + 1s : t0 + 2s}));
    struct Case {
        DiscoveryTime at;
        std::string newcomer;
        bool recorded;
    } cases[] = {
        {t0 + 7s + 999ms, "10.9.9.1", false},
        {t0 + 8s, "10.9.9.2", true},          // flood_ip(1): exactly 7 s unseen
        {t0 + 8s + 500ms, "10.9.9.3", false},  // the rest were seen 6.5 s ago
        {t0 + 9s, "10.9.9.4", true},          // one of those seen at t0 + 2s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.newcomer);
        // Comparing whole snapshots finds the replaced address without fixing which of several
        // equally old entries is chosen; at t0 + 9 s any flood entry seen at t0 + 2 s will do.
        const auto before = hosts.snapshot();
        EXPECT_EQ(hosts.record(c.newcomer, DiscoveryEntry{1, "N", 7821, c.at}), c.recorded);
        const auto after = hosts.snapshot();
        ASSERT_EQ(after.size(), DISCOVERY_MAX_HOSTS);
        // A refused newcomer must leave the map untouched, times included, not merely at the same
        // size.
        if (!c.recorded) {
            EXPECT_EQ(after, before);
            continue;
        }
        std::vector<std::string> gone;
        for (const auto& [ip, entry] : before)
            if (!after.contains(ip)) {
                gone.push_back(ip);
                EXPECT_GE(c.at - entry.last_seen, 7s);
            }
        // One newcomer costs one entry. Clearing out all stale entries at once would fail here,
        // and on the size check above in the last row.
        EXPECT_EQ(gone.size(), 1u);
        EXPECT_TRUE(after.contains(c.newcomer));
    }
    EXPECT_FALSE(hosts.snapshot().contains(flood_ip(1)));
    EXPECT_TRUE(hosts.snapshot().contains("10.9.9.2"));
}

// ---- listener loop -------------------------------------------------------

class FakeClock final : public DiscoveryClock {
public:
    explicit FakeClock(int sleeps_allowed = 0) : sleeps_left_(sleeps_allowed) {}
    DiscoveryTime now() override { return now_; }
    // Returns true for the first sleeps_allowed - 1 calls and then false, which is the announcer
    // loop's cue to return. With the default of 0 the very first sleep returns false.
    bool sleep_for(Millis d) override {
        sleeps.push_back(d);
        // Sleeping only moves the clock, so a test spanning 66 s takes no real time.
        now_ += d;
        return --sleeps_left_ > 0;
    }
    void advance(Millis d) { now_ += d; }
    std::vector<Millis> sleeps;

private:
    DiscoveryTime now_ = t0;
    int sleeps_left_;
};

// Hands out a scripted list of datagrams and errors, moving the clock 1 s
// before each; past the end it reports the socket gone.
class ScriptedSource final : public DatagramSource {
public:
    ScriptedSource(FakeClock& clock, std::deque<Result<std::pair<std::string, std::string>>> script)
        : clock_(clock), script_(std::move(script)) {}
    Result<UdpSocket::Datagram> receive(std::span<std::uint8_t> buffer) override {
        // Counted before the script is looked at, so the call that finds it empty counts too:
        // eight scripted items make nine calls.
        ++calls;
        // This is the clock the listener also reads, so the item handed out by call n is recorded
        // with last_seen t0 + n s. Errors use up a second as well.
        clock_.advance(1s);
        if (script_.empty()) return fail(ErrorKind::NotConnected, "socket closed");
        auto next = std::move(script_.front());
        script_.pop_front();
        if (!next) return fail(next.error());
        const auto& [from, data] = *next;
        // An oversized datagram is lost whole and reported as InvalidData, never cut to the
        // buffer's size; nothing is copied in that case.
        if (data.size() > buffer.size()) return fail(ErrorKind::InvalidData, "datagram exceeds the buffer");
        std::copy(data.begin(), data.end(), buffer.begin());
        return UdpSocket::Datagram{data.size(), from, 50000};
    }
    int calls = 0;

private:
    FakeClock& clock_;
    std::deque<Result<std::pair<std::string, std::string>>> script_;
};

// The pair converts to a successful Result, while error() below makes a failed one, so a script
// can mix both in one list.
Result<std::pair<std::string, std::string>> dgram(std::string from, std::string data) {
    return std::pair{std::move(from), std::move(data)};
}
Result<std::pair<std::string, std::string>> error(ErrorKind k) { return fail(k, "scripted"); }

TEST(DiscoveryListenerTest, PerDatagramErrorsAreSkippedAndTheListenerGoesOn) {
    FakeClock clock;
    // Exactly 512 bytes fits the buffer; 513 is reported as too large.
    std::string fits = "VELK1\n7821\nFits\n3\n";
    // The prefix is 18 bytes, so 494 letters are added. They sit on a line after the ID, which the
    // parser ignores, so the full-size datagram still yields ID 3.
    fits += repeat("z", static_cast<int>(DISCOVERY_BUFFER_SIZE - fits.size()));
    ASSERT_EQ(fits.size(), 512u);
    ScriptedSource source(clock, {
        dgram("10.0.0.1", "VELK1\n7821\nA\n1"),
        dgram("10.0.0.9", fits + "z"),
        error(ErrorKind::Reset),
        error(ErrorKind::Interrupted),
        error(ErrorKind::TimedOut),
        error(ErrorKind::Refused),
        dgram("10.0.0.2", "VELK1\n7822\nB\n2"),
        dgram("10.0.0.3", fits),
    });
    DiscoveredHosts hosts;
    const Error end = run_discovery_listener(source, {"127.0.0.1"}, 0, hosts, clock);
    // This kind comes from the exhausted script. Had one of the scripted errors ended the loop,
    // its own kind would be here and the datagrams after it would be missing.
    EXPECT_EQ(end.kind, ErrorKind::NotConnected);
    EXPECT_EQ(source.calls, 9);
    const auto all = hosts.snapshot();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.at("10.0.0.1"), (DiscoveryEntry{1, "A", 7821, t0 + 1s}));
    EXPECT_EQ(all.at("10.0.0.2"), (DiscoveryEntry{2, "B", 7822, t0 + 7s}));
    EXPECT_EQ(all.at("10.0.0.3"), (DiscoveryEntry{3, "Fits", 7821, t0 + 8s}));
}

TEST(DiscoveryListenerTest, SocketLevelErrorEndsTheListener) {
    // Unlike the kinds in the test above, these say that the socket itself is of no more use. The
    // loop must return the very kind it met and must not ask again, so B is never fetched: two
    // calls, one entry.
    for (ErrorKind k : {ErrorKind::Aborted, ErrorKind::NotConnected, ErrorKind::Other, ErrorKind::PermissionDenied}) {
        FakeClock clock;
        ScriptedSource source(clock, {dgram("10.0.0.1", "VELK1\n7821\nA\n1"), error(k),
                                      dgram("10.0.0.2", "VELK1\n7821\nB\n2")});
        DiscoveredHosts hosts;
        EXPECT_EQ(run_discovery_listener(source, {}, 0, hosts, clock).kind, k);
        EXPECT_EQ(source.calls, 2);
        EXPECT_EQ(hosts.snapshot().size(), 1u);
    }
}

// ---- announcer -----------------------------------------------------------

// Records what the announcer does with its sockets as one line per event.
struct NetLog {
    std::vector<std::string> events;
    // Payload of each attempted send, failed ones included, in the same order as the send events.
    std::vector<std::string> sent_data;
};

// All sockets of a test write to the same log as their network, which makes the order across
// sockets visible. The log is held by reference and written to even on destruction, so it must be
// declared before the announcer that owns the sockets.
class FakeSocket final : public DiscoverySocket {
public:
    FakeSocket(NetLog& log, std::string name, bool broadcast_fails, std::vector<std::string> failing_targets)
        : log_(log), name_(std::move(name)), broadcast_fails_(broadcast_fails), failing_(std::move(failing_targets)) {}
    // Shows when the announcer lets a socket go. A socket still held when a test compares the
    // events leaves no close line.
    ~FakeSocket() override { log_.events.push_back("close " + name_); }
    Status set_broadcast(bool on) override {
        // Logged before the outcome is decided, so a refused call shows in the log just like one
        // that worked; send_to does the same.
        log_.events.push_back("broadcast " + name_ + (on ? " on" : " off"));
        if (broadcast_fails_) return fail(ErrorKind::PermissionDenied, "no broadcast");
        return {};
    }
    Status send_to(std::span<const std::uint8_t> data, const std::string& ip, std::uint16_t port) override {
        const std::string target = ip + ":" + std::to_string(port);
        log_.events.push_back("send " + name_ + " > " + target);
        log_.sent_data.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
        for (const auto& f : failing_)
            if (f == target) return fail(ErrorKind::Other, "unreachable");
        return {};
    }

private:
    NetLog& log_;
    std::string name_;
    bool broadcast_fails_;
    std::vector<std::string> failing_;
};

// Opens fake sockets that share its log, and fails where a test has said so beforehand. The
// failure lists are matched by address, or by address and port for targets.
class FakeNetwork final : public DiscoveryNetwork {
public:
    explicit FakeNetwork(NetLog& log) : log_(log) {}
    Result<std::unique_ptr<DiscoverySocket>> open_general() override {
        log_.events.push_back("open general");
        if (general_bind_fails) return fail(ErrorKind::AddrInUse, "no port");
        return std::make_unique<FakeSocket>(log_, "general", general_broadcast_fails, failing_targets);
    }
    Result<std::unique_ptr<DiscoverySocket>> open_bound(const std::string& ip) override {
        log_.events.push_back("open " + ip);
        // Fails before a socket exists, so a failed bind leaves an open line but never a close
        // line.
        for (const auto& b : failing_binds)
            if (b == ip) return fail(ErrorKind::AddrNotAvailable, "gone");
        bool no_broadcast = false;
        for (const auto& b : failing_broadcasts) no_broadcast = no_broadcast || b == ip;
        return std::make_unique<FakeSocket>(log_, ip, no_broadcast, failing_targets);
    }
    std::vector<std::string> local_addresses() override {
        log_.events.push_back("list");
        // The front list is copied out before pop_front destroys it. With no list set, the result
        // is empty.
        auto out = addresses.empty() ? std::vector<std::string>{} : addresses.front();
        if (addresses.size() > 1) addresses.pop_front();
        return out;
    }

    std::deque<std::vector<std::string>> addresses;  // one list per call; the last one repeats
    bool general_bind_fails = false;
    bool general_broadcast_fails = false;
    std::vector<std::string> failing_binds, failing_broadcasts, failing_targets;

private:
    NetLog& log_;
};

using Events = std::vector<std::string>;

TEST(DiscoveryAnnouncerTest, TwoCardsGiveOneGeneralAndTwoPerCardDatagramsPerPass) {
    NetLog log;
    FakeNetwork net(log);
    net.addresses = {{"10.0.0.5", "192.168.1.20"}};
    FakeClock clock;
    DiscoveryAnnouncer a("PC-1", 123456789, 7821, net, clock);
    a.announce_once();
    EXPECT_EQ(log.events, (Events{
                              "open general", "broadcast general on",
                              "list",
                              "open 10.0.0.5", "broadcast 10.0.0.5 on",
                              "open 192.168.1.20", "broadcast 192.168.1.20 on",
                              "send general > 255.255.255.255:7071",
                              "send 10.0.0.5 > 255.255.255.255:7071",
                              "send 10.0.0.5 > 10.0.0.255:7071",
                              "send 192.168.1.20 > 255.255.255.255:7071",
                              "send 192.168.1.20 > 192.168.1.255:7071",
                          }));
    // One general datagram plus two for each of the two cards.
    ASSERT_EQ(log.sent_data.size(), 5u);
    for (const auto& d : log.sent_data) EXPECT_EQ(d, "VELK1\n7821\nPC-1\n123456789");
}

TEST(DiscoveryAnnouncerTest, FailuresOnlyRemoveTheirOwnPath) {
    NetLog log;
    FakeNetwork net(log);
    net.addresses = {{"10.0.0.5", "10.0.1.5", "10.0.2.5"}};
    net.general_broadcast_fails = true;                       // ignored: the socket is still used
    net.failing_binds = {"10.0.1.5"};                         // left out
    net.failing_broadcasts = {"10.0.2.5"};                    // left out
    net.failing_targets = {"255.255.255.255:7071"};           // the directed send still goes
    FakeClock clock;
    DiscoveryAnnouncer a("PC", 1, 7821, net, clock);
    a.announce_once();
    EXPECT_EQ(log.events, (Events{
                              "open general", "broadcast general on",
                              "list",
                              "open 10.0.0.5", "broadcast 10.0.0.5 on",
                              "open 10.0.1.5",
                              "open 10.0.2.5", "broadcast 10.0.2.5 on", "close 10.0.2.5",
                              "send general > 255.255.255.255:7071",
                              "send 10.0.0.5 > 255.255.255.255:7071",
                              "send 10.0.0.5 > 10.0.0.255:7071",
                          }));
}

TEST(DiscoveryAnnouncerTest, WithoutGeneralSocketTheCardsStillAnnounce) {
    NetLog log;
    FakeNetwork net(log);
    net.addresses = {{"10.0.0.5"}};
    net.general_bind_fails = true;
    FakeClock clock;
    DiscoveryAnnouncer a("PC", 1, 7821, net, clock);
    a.announce_once();
    // The failed bind leaves nothing to set broadcasting on, and the card's own two sends go out
    // as usual.
    EXPECT_EQ(log.events, (Events{"open general", "list", "open 10.0.0.5", "broadcast 10.0.0.5 on",
                                  "send 10.0.0.5 > 255.255.255.255:7071", "send 10.0.0.5 > 10.0.0.255:7071"}));
}

TEST(DiscoveryAnnouncerTest, PassesTwoSecondsApartAndAddressesListedAnewAfterThirtySeconds) {
    NetLog log;
    FakeNetwork net(log);
    net.addresses = {{}, {"10.0.0.5"}, {"10.0.0.6"}};  // an empty first list still counts as a list
    FakeClock clock(34);                               // 34 passes: t = 0, 2, ..., 66 s
    DiscoveryAnnouncer a("PC", 1, 7821, net, clock);
    run_discovery_announcer(a, clock);

    // The final sleep, the one that returns false, is recorded too, so sleeps and passes are equal
    // in number.
    EXPECT_EQ(clock.sleeps, std::vector<Millis>(34, 2000ms));
    int general_sends = 0;
    std::vector<std::size_t> list_at;  // index of the pass in which each listing happened
    std::vector<std::string> per_pass_targets;
    for (const auto& e : log.events) {
        if (e == "send general > 255.255.255.255:7071") ++general_sends;
        // Within a pass the listing comes before the general send, so the number of general sends
        // so far is the index of the current pass, counted from 0.
        if (e == "list") list_at.push_back(static_cast<std::size_t>(general_sends));
    }
    EXPECT_EQ(general_sends, 34);
    // Listed in passes 0 (t = 0), 16 (t = 32 s, the first more than 30 s on) and 32 (t = 64 s).
    EXPECT_EQ(list_at, (std::vector<std::size_t>{0, 16, 32}));

    // The previous list's sockets are closed before the new list is taken.
    const Events second_refresh = {"close 10.0.0.5", "list", "open 10.0.0.6", "broadcast 10.0.0.6 on"};
    // The four events must follow one another without a gap; a close line that came after the new
    // list was taken would break the run.
    EXPECT_NE(std::search(log.events.begin(), log.events.end(), second_refresh.begin(), second_refresh.end()),
              log.events.end());
    // The last pass sends from the new card only.
    const Events tail(log.events.end() - 3, log.events.end());
    EXPECT_EQ(tail, (Events{"send general > 255.255.255.255:7071", "send 10.0.0.6 > 255.255.255.255:7071",
                            "send 10.0.0.6 > 10.0.0.255:7071"}));
}

// ---- over real sockets, inside the test namespace only --------------------

// True when a datagram sent from a socket bound to 127.0.0.2 arrives from
// 127.0.0.2: Linux does so; Wine accepts the bind but sends from 127.0.0.1.
bool second_loopback_address_usable() {
    // Port 0 lets the system pick a free port, which is read back with local_port() for the probe.
    auto rx = UdpSocket::bind("127.0.0.1", 0);
    auto tx = UdpSocket::bind("127.0.0.2", 0);
    // The time-out bounds the wait when the probe does not arrive; the answer is then false, as it
    // is when the datagram shows another sender.
    if (!rx || !tx || !rx->set_read_timeout(500ms)) return false;
    if (!tx->send_to(bytes("probe"), "127.0.0.1", rx->local_port())) return false;
    std::array<std::uint8_t, 16> buf{};
    auto d = rx->recv_from(buf);
    return d && d->from_ip == "127.0.0.2";
}

// This computer's addresses as the announcer should see them: loopback ones,
// so every datagram stays inside the test namespace. A second one stands for
// a second network card where the system allows it.
class LoopbackNetwork final : public SystemDiscoveryNetwork {
public:
    LoopbackNetwork() {
        if (second_loopback_address_usable()) cards.push_back("127.0.0.2");
    }
    std::vector<std::string> local_addresses() override { return cards; }
    std::vector<std::string> cards{"127.0.0.1"};
};

// The real socket, with a short read time-out so the test can end the loop.
class StoppableSource final : public DatagramSource {
public:
    explicit StoppableSource(UdpSocket& s) : socket_(s) {}
    Result<UdpSocket::Datagram> receive(std::span<std::uint8_t> buffer) override {
        auto d = socket_.recv_from(buffer);
        // stop is looked at only when a read has timed out, so datagrams already waiting are
        // delivered first. Aborted is returned because the listener skips a plain TimedOut and
        // would go on.
        if (!d && d.error().kind == ErrorKind::TimedOut && stop) return fail(ErrorKind::Aborted, "test over");
        // Counts the oversized datagram but passes the error on unchanged, so the listener itself
        // has to get past it.
        if (!d && d.error().kind == ErrorKind::InvalidData) ++too_large;
        return d;
    }
    // Atomic, like the counter below, because the test thread and the listener thread both use it.
    std::atomic<bool> stop{false};
    std::atomic<int> too_large{0};

private:
    UdpSocket& socket_;
};

TEST(DiscoveryRoundTripTest, AnnouncementsReachTheListenerPastAnOversizedDatagram) {
    if (const std::string why = testing::why_not_private_network(); !why.empty())
        GTEST_SKIP() << "broadcasts only inside a private network namespace: " << why;

    auto sock = UdpSocket::bind("0.0.0.0", DISCOVERY_PORT);
    ASSERT_TRUE(sock) << sock.error().text;
    ASSERT_TRUE(sock->set_read_timeout(100ms));
    StoppableSource source(*sock);
    DiscoveredHosts hosts;
    SteadyDiscoveryClock clock;
    Error end;
    std::thread listener([&] { end = run_discovery_listener(source, {"192.0.2.1"}, 0, hosts, clock); });

    // A datagram too large for the 512-byte buffer comes first.
    auto sender = UdpSocket::bind("127.0.0.1", 0);
    ASSERT_TRUE(sender);
    ASSERT_TRUE(sender->send_to(bytes(repeat("x", 513)), "127.0.0.1", DISCOVERY_PORT));

    LoopbackNetwork net;
    DiscoveryAnnouncer announcer("Δοκιμή\tPC", 123456789, 7821, net, clock);
    // Taken before the announcement goes out, so each last_seen checked below must be at or after
    // it.
    const auto before = std::chrono::steady_clock::now();
    announcer.announce_once();

    std::map<std::string, DiscoveryEntry> seen;
    // Polls for up to 100 times 50 ms, 5 s in all, and stops early once as many addresses are
    // known as there are cards.
    for (int i = 0; i < 100 && seen.size() < net.cards.size(); ++i) {
        std::this_thread::sleep_for(50ms);
        seen = hosts.snapshot();
    }
    // Must come before join(), which would otherwise wait on a loop that keeps running. The
    // listener notices it at its next 100 ms time-out.
    source.stop = true;
    listener.join();

    EXPECT_EQ(end.kind, ErrorKind::Aborted) << end.text;  // ended by the test, not by the large datagram
    EXPECT_EQ(source.too_large, 1);
    std::string seen_from;
    for (const auto& [ip, e] : seen) seen_from += ip + " ";
    // Several datagrams from one card end in one entry, since entries are keyed by address. An
    // entry from any other address would also fail this.
    ASSERT_EQ(seen.size(), net.cards.size()) << "heard from: " << seen_from;
    for (const auto& ip : net.cards) {
        ASSERT_TRUE(seen.contains(ip)) << ip;
        const auto& e = seen.at(ip);
        EXPECT_EQ(e.id, DeviceId{123456789});
        EXPECT_EQ(e.name, "ΔοκιμήPC");
        EXPECT_EQ(e.port, 7821);
        EXPECT_GE(e.last_seen, before);
    }
}

TEST(DiscoveryRoundTripTest, ListenerEndsAtOnceWhenItsPortIsTaken) {
    if (const std::string why = testing::why_not_private_network(); !why.empty())
        GTEST_SKIP() << "binds the discovery port only inside a private network namespace: " << why;

    // Keeps the port occupied until the test returns. discovery_listener is given no source, so it
    // has to bind the port itself and meets this socket.
    auto holder = UdpSocket::bind("0.0.0.0", DISCOVERY_PORT);
    ASSERT_TRUE(holder) << holder.error().text;
    auto hosts = std::make_shared<DiscoveredHosts>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The shared pointers are captured by value, so the table and the flag stay alive for the
    // detached thread even if the test has already returned.
    std::thread([hosts, done] {
        discovery_listener({"127.0.0.1"}, 0, hosts);
        *done = true;
    }).detach();  // detached so that a listener that wrongly runs on cannot hang the test
    // Waits at most 100 times 20 ms, 2 s in all, for the listener to give up.
    for (int i = 0; i < 100 && !*done; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(*done);
}

}  // namespace
}  // namespace vantrel

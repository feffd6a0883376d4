/*
 * Connects the real viewer code to scripted peers on this machine and checks the session it
 * returns or the error it gives. A script plays the host step by step: greeting, Hello, challenge,
 * proof, then the decision; stopping or misbehaving at one step shows how the viewer reports it.
 * The viewer reads its trust store and ID server from the environment, which the fixture
 * redirects. Values that a script writes are read only after the host is joined, and a script that
 * drains ends only once the viewer has closed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>

#include "host/codec.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "ground/files.h"
#include "transport/idlines.h"
#include "transport/session_io.h"
#include "viewer/connect.h"
#include "viewer/state.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScriptedHost;
using testing::test_identity;

// Each test gets a data folder of its own, so it starts with no known hosts and no config file.
// KIVRA_SERVER is cleared so that a value from outside cannot choose the ID server.
class ViewerConnectTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("KIVRA_HOME", home_.path());
        env_.set("KIVRA_SERVER", std::nullopt);
    }
    testing::ScratchDir home_{"viewer-connect"};
    testing::ScopedEnv env_;
};

// Accepts the proof of `password` with `info`, then waits for the viewer to go.
ScriptedHost::Script accept_with(std::string password, SessionInfo info, std::uint8_t flags = 0x07) {
    // Captures copies, because the script runs after accept_with has returned.
    return [=](HostLink& link) {
        auto ok = link.open(flags, password);
        ASSERT_TRUE(ok) << ok.error().text;
        SessionInfo answer = info;
        // A refusal is the same message with every field at its default, not a message of its own.
        if (!*ok) answer = SessionInfo{};
        ASSERT_TRUE(link.send(answer));
        link.drain();
    };
}

TEST_F(ViewerConnectTest, RightCodeByAddressGivesTheSessionAndRemembersTheHost) {
    const Identity id = test_identity(3);
    std::optional<Hello> hello;
    ScriptedHost host(
        [&](HostLink& link) {
            auto ok = link.open(0x07, "4711");
            ASSERT_TRUE(ok && *ok);
            hello = link.hello;
            ASSERT_TRUE(link.send(SessionInfo{true, 1920, 1080, 0x95, 0x01}));
            link.drain();
        },
        id);
    auto s = viewer_connect(host.address(), "4711", 0xD5, "Γραφείο Α");
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->host_label, host.address() + " · ID " + format_device_id(id.device_id()));
    EXPECT_EQ(s->width, 1920u);
    EXPECT_EQ(s->height, 1080u);
    EXPECT_TRUE(s->calls_supported);
    EXPECT_FALSE(s->permanent_accepted);
    EXPECT_FALSE(s->non_screen);
    EXPECT_TRUE(s->pointer_highlight_supported);
    EXPECT_TRUE(s->frames_shown_wanted);
    EXPECT_EQ(s->codec, 1);
    s = fail(ErrorKind::Other, "");  // closes the session
    // The script is still draining until the session above is closed, so without that line this
    // join would not return. After it, hello can be read without racing the script.
    host.join();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->version, 6);
    EXPECT_EQ(hello->flags, 0xD5);
    EXPECT_EQ(hello->name, "Γραφείο Α");
    auto store = read_file_text(join_path(home_.path(), "known_hosts.txt"));
    ASSERT_TRUE(store);
    // The store did not exist before, so the whole file must be the one line for this host.
    EXPECT_EQ(*store, testing::known_host_line(id.device_id(), id.public_key()));
}

TEST_F(ViewerConnectTest, SessionFlagsMapToTheSessionFields) {
    struct Case {
        std::uint8_t flags, features;
        bool calls, permanent, non_screen, highlight, acks;
        std::uint8_t codec;
    };
    // In the flags, 0x80 stands for calls, 0x40 for the permanent password, 0x20 for non-screen
    // and 0x10 for the highlight; the low two bits give the codec. So 0x42 is permanent with codec
    // 2. The acks come from bit 0 of the other byte, features.
    const Case cases[] = {
        {0x25, 0x00, false, false, true, false, false, 1},  // non-screen hides the highlight bit
        {0x15, 0x00, false, false, false, true, false, 1},
        {0x42, 0x01, false, true, false, false, true, 2},
        {0xA0, 0x00, true, false, true, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        // The challenge flags 0x01 ask for no password, so the viewer connects without one and
        // proves the empty password.
        ScriptedHost host(accept_with("", SessionInfo{true, 0, 0, c.flags, c.features}, 0x01));
        auto s = viewer_connect(host.address(), std::nullopt, 0xD5, "v");
        ASSERT_TRUE(s) << s.error().text;
        EXPECT_EQ(s->calls_supported, c.calls);
        EXPECT_EQ(s->permanent_accepted, c.permanent);
        EXPECT_EQ(s->non_screen, c.non_screen);
        EXPECT_EQ(s->pointer_highlight_supported, c.highlight);
        EXPECT_EQ(s->frames_shown_wanted, c.acks);
        EXPECT_EQ(s->codec, c.codec);
    }
}

TEST_F(ViewerConnectTest, WrongCodeGetsTheAllZeroSessionInfo) {
    ScriptedHost host(accept_with("4711", SessionInfo{true, 800, 600, 0x01, 0}));
    auto s = viewer_connect(host.address(), "4712", 0xD5, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Other);
    EXPECT_EQ(s.error().text, "λάθος κωδικός");
}

// A refused proof says which password the host's challenge asked for, so
// the prompt that follows asks for that one.
TEST_F(ViewerConnectTest, WrongCodeCarriesTheKindTheChallengeAskedFor) {
    struct Case {
        std::uint8_t flags;
        CodeKind kind;
    };
    // Without bit 0x01 the host counts as legacy, whatever else is set. With it, 0x02 means the
    // access code even if 0x04 is set too; 0x04 alone beside 0x01 means the permanent one, and
    // 0x01 by itself reads as access.
    const Case cases[] = {
        {0x07, CodeKind::Access}, {0x03, CodeKind::Access},    {0x05, CodeKind::Permanent},
        {0x01, CodeKind::Access}, {0x00, CodeKind::Legacy},    {0x04, CodeKind::Legacy},
    };
    for (const auto& c : cases) {
        ScriptedHost host(accept_with("right", SessionInfo{true, 800, 600, 0x01, 0}, c.flags));
        auto s = viewer_connect(host.address(), "wrong", 0xD5, "v");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text, "λάθος κωδικός");
        EXPECT_EQ(wrong_code_kind(s.error()), c.kind) << int(c.flags);
        // A refused code and a missing code are separate marks on the error, so the one must not
        // be read as the other.
        EXPECT_EQ(need_code_kind(s.error()), std::nullopt);
        EXPECT_EQ(challenge_code_kind(c.flags), c.kind);
    }
    // The kind travels with the error and is not recognised from its text.
    EXPECT_EQ(wrong_code_kind(Error::other("λάθος κωδικός")), std::nullopt);
}

TEST_F(ViewerConnectTest, AcceptedByteOtherThanOneIsAWrongCode) {
    ScriptedHost host([](HostLink& link) {
        ASSERT_TRUE(link.open(0x07, "x"));
        std::vector<std::uint8_t> frame = encode_message(SessionInfo{true, 10, 10, 0x01, 0});
        // The accepted byte is the first one behind the frame header. It is patched in the encoded
        // frame because encoding true cannot produce a 2; only 1 counts as accepted.
        frame[FRAME_HEADER_LEN] = 2;
        ASSERT_TRUE(link.send_bytes(frame));
        link.drain();
    });
    auto s = viewer_connect(host.address(), "x", 0xD5, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "λάθος κωδικός");
}

// What the viewer does with each challenge: ask for a code, or prove a password.
TEST_F(ViewerConnectTest, ChallengeFlagsDecideBetweenNeedCodeAndAProof) {
    struct Case {
        std::uint8_t flags;
        std::optional<std::string> password;
        std::optional<CodeKind> need;   // a NeedCode of this kind
        std::string proven;             // else the password the proof must be of
    };
    // With no password given, the viewer stops and asks, except for 0x01, which needs none and
    // gets a proof of the empty password. An empty string counts as a given password, so 0x07 with
    // "" is answered with a proof and not with a question.
    const Case cases[] = {
        {0x07, std::nullopt, CodeKind::Access, ""},
        {0x03, std::nullopt, CodeKind::Access, ""},
        {0x05, std::nullopt, CodeKind::Permanent, ""},
        {0x00, std::nullopt, CodeKind::Legacy, ""},
        {0x06, std::nullopt, CodeKind::Legacy, ""},
        {0x01, std::nullopt, std::nullopt, ""},
        {0x07, std::string(""), std::nullopt, ""},
        {0x00, std::string("κωδικός"), std::nullopt, "κωδικός"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        bool auth_seen = false;
        ScriptedHost host([&](HostLink& link) {
            auto ok = link.open(c.flags, c.proven);
            if (!ok) return;  // the viewer went away instead of answering
            auth_seen = true;
            ASSERT_TRUE(link.send(*ok ? SessionInfo{true, 4, 4, 0x01, 0} : SessionInfo{}));
            link.drain();
        });
        auto s = viewer_connect(host.address(), c.password, 0xD5, "v");
        if (c.need) {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().kind, ErrorKind::Other);
            EXPECT_EQ(s.error().text, "ο άλλος υπολογιστής ζητά κωδικό");
            EXPECT_EQ(need_code_kind(s.error()), c.need);
            EXPECT_EQ(error_debug_text(s.error()), "NeedCode(" + std::string(code_kind_name(*c.need)) + ")");
            // auth_seen is written by the script, so it is read only after the join.
            host.join();
            EXPECT_FALSE(auth_seen);
        } else {
            ASSERT_TRUE(s) << s.error().text;
            s = fail(ErrorKind::Other, "");
            host.join();
            EXPECT_TRUE(auth_seen);
        }
    }
}

TEST_F(ViewerConnectTest, HostAnswersToAuthOtherThanAcceptance) {
    struct Case {
        Message answer;
        std::string text;
    };
    // Only a SessionInfo can accept. KeepAlive and Bye are not skipped while waiting but end the
    // attempt, and the text of a Notice becomes the error text unchanged.
    const Case cases[] = {
        {Rejected{}, "ο χρήστης του άλλου υπολογιστή απέρριψε τη σύνδεση"},
        {KeepAlive{}, "απρόσμενη απάντηση"},
        {Bye{}, "απρόσμενη απάντηση"},
        // The host could not start the screen and says why before it closes.
        {Notice{"Η οθόνη δεν μπόρεσε να ξεκινήσει: BitBlt: 0x80004005"},
         "Η οθόνη δεν μπόρεσε να ξεκινήσει: BitBlt: 0x80004005"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedHost host([&](HostLink& link) {
            ASSERT_TRUE(link.open(0x01, ""));
            ASSERT_TRUE(link.send(c.answer));
            link.drain();
        });
        auto s = viewer_connect(host.address(), std::nullopt, 0xD5, "v");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, ErrorKind::Other);
        EXPECT_EQ(s.error().text, c.text);
    }
}

TEST_F(ViewerConnectTest, NoticeBeforeAClosedConnectionIsWhatTheViewerShows) {
    ScriptedHost host([&](HostLink& link) {
        ASSERT_TRUE(link.open(0x01, ""));
        ASSERT_TRUE(link.send(Notice{"Η οθόνη δεν μπόρεσε να ξεκινήσει: καμία οθόνη"}));
        // Closes at once behind the notice. The viewer must report the text it received and not
        // treat the lost connection as a busy host.
        link.close();
    });
    auto s = viewer_connect(host.address(), std::nullopt, 0xD5, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Other);
    EXPECT_EQ(s.error().text, "Η οθόνη δεν μπόρεσε να ξεκινήσει: καμία οθόνη");
}

TEST_F(ViewerConnectTest, FirstMessageThatIsNoChallengeIsRefused) {
    ScriptedHost host([](HostLink& link) {
        ASSERT_TRUE(link.handshake());
        // Reads the Hello first, so that the SessionInfo below arrives exactly where the challenge
        // is due.
        ASSERT_TRUE(link.read());
        ASSERT_TRUE(link.send(SessionInfo{true, 10, 10, 0x01, 0}));
        link.drain();
    });
    auto s = viewer_connect(host.address(), "x", 0xD5, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "ο host δεν απάντησε σωστά (είναι Vantrel;)");
}

TEST_F(ViewerConnectTest, HostThatHangsUpDuringTheGreetingIsBusyElsewhere) {
    // A script that returns ends its connection, so these three hosts leave before the greeting,
    // after reading it, and after the Hello. All three must give the same message.
    ScriptedHost closes_at_once([](HostLink&) {});
    ScriptedHost closes_after_greeting([](HostLink& link) {
        std::array<std::uint8_t, kGreetingSize> greeting{};
        (void)link.raw().read_exact(greeting);
    });
    // A host whose session lock is taken closes right after the Hello.
    ScriptedHost closes_after_hello([](HostLink& link) {
        ASSERT_TRUE(link.handshake());
        ASSERT_TRUE(link.read());
    });
    for (ScriptedHost* host : {&closes_at_once, &closes_after_greeting, &closes_after_hello}) {
        auto s = viewer_connect(host->address(), "x", 0xD5, "v");
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().kind, ErrorKind::Other);
        EXPECT_EQ(s.error().text, "ο άλλος υπολογιστής είναι ήδη σε άλλη σύνδεση· δοκιμάστε ξανά σε λίγο");
    }
}

TEST_F(ViewerConnectTest, TrustStoreMismatchStopsBeforeHello) {
    const Identity id = test_identity(5);
    const Identity other = test_identity(6);
    // The stored line has this host's device ID but another identity's key, which is how a host
    // whose key has changed would look.
    ASSERT_TRUE(write_file_atomic(join_path(home_.path(), "known_hosts.txt"),
                                  testing::known_host_line(id.device_id(), other.public_key())));
    bool hello_seen = false;
    ScriptedHost host(
        [&](HostLink& link) {
            ASSERT_TRUE(link.handshake());
            // Stays false if the viewer leaves after the handshake, which it must do before it
            // sends its flags and name in the Hello.
            hello_seen = link.read().has_value();
        },
        id);
    auto s = viewer_connect(host.address(), "x", 0xD5, "v");
    host.join();
    ASSERT_FALSE(s);
    // The expected text is taken from the trust check itself, so the wording is not repeated here.
    const Status direct = check_known_host(home_.path(), id.public_key());
    ASSERT_FALSE(direct);
    EXPECT_EQ(s.error().kind, ErrorKind::Other);
    EXPECT_EQ(s.error().text, direct.error().text);
    EXPECT_FALSE(hello_seen);
}

TEST_F(ViewerConnectTest, PictureSizeFromTheHostIsLimited) {
    struct Case {
        std::uint32_t w, h;
        bool allowed;
    };
    // Each side may be at most 16384, and the area at most 16384 × 4096 pixels, so one more row at
    // full width is refused. 0xFFFFFFFF times itself wraps to 1 in 32 bits, so an area check alone
    // could let it pass.
    const Case cases[] = {
        {16384, 4096, true}, {4096, 16384, true}, {0, 0, true},
        {16385, 1, false},   {1, 16385, false},   {16384, 4097, false},
        {65535, 65535, false}, {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(picture_size_allowed(c.w, c.h), c.allowed);
        ScriptedHost host(accept_with("", SessionInfo{true, c.w, c.h, 0x01, 0}, 0x01));
        auto s = viewer_connect(host.address(), std::nullopt, 0xD5, "v");
        if (c.allowed) {
            ASSERT_TRUE(s) << s.error().text;
            EXPECT_EQ(s->width, c.w);
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().kind, ErrorKind::InvalidData);
            EXPECT_EQ(s.error().text, "χαλασμένα δεδομένα εικόνας");
        }
    }
}

TEST_F(ViewerConnectTest, SilentHostTimesOutInTheGreetingAndAfterTheProof) {
    ViewerTimeouts t;
    t.handshake = 300ms;
    ScriptedHost silent_greeting([](HostLink& link) {
        std::array<std::uint8_t, 64> sink{};
        // Takes in the viewer's bytes without ever answering. When the viewer gives up and closes,
        // the read yields 0 or an error, and either ends the loop.
        while (link.raw().read(sink).value_or(0) > 0) {
        }
    });
    auto s = viewer_connect(silent_greeting.address(), "x", 0xD5, "v", t);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::TimedOut);

    // Raised again, so that the next failure can come only from the wait for the decision.
    t.handshake = 10s;
    t.decision = 300ms;
    ScriptedHost silent_decision([](HostLink& link) {
        ASSERT_TRUE(link.open(0x07, "x"));
        link.drain();
    });
    s = viewer_connect(silent_decision.address(), "x", 0xD5, "v", t);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::TimedOut);
}

TEST_F(ViewerConnectTest, AcceptedSessionReadsWithoutTimeOut) {
    ViewerTimeouts t;
    t.handshake = 200ms;
    t.decision = 200ms;
    ScriptedHost host([](HostLink& link) {
        ASSERT_TRUE(link.open(0x01, ""));
        ASSERT_TRUE(link.send(SessionInfo{true, 4, 4, 0x01, 0}));
        // Longer than both limits of 200 ms. The Bye is read only if accepting the session lifted
        // the time-out from the connection.
        std::this_thread::sleep_for(700ms);
        ASSERT_TRUE(link.send(Bye{}));
        link.drain();
    });
    auto s = viewer_connect(host.address(), std::nullopt, 0xD5, "v", t);
    ASSERT_TRUE(s) << s.error().text;
    auto m = read_message(s->reader);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_TRUE(std::holds_alternative<Bye>(*m));
}

TEST_F(ViewerConnectTest, AddressWithoutPortFailsWithTheParseError) {
    auto s = viewer_connect("127.0.0.1", "x", 0xD5, "v");
    ASSERT_FALSE(s);
    // Gives the expected text straight from the parser, so the test holds whatever the wording is.
    auto direct = split_host_port("127.0.0.1");
    ASSERT_FALSE(direct);
    EXPECT_EQ(s.error().text, direct.error().text);
}

TEST(BusyPeerErrorTest, OnlyEndsOfTheConnectionBecomeBusy) {
    const std::string busy = "ο άλλος υπολογιστής είναι ήδη σε άλλη σύνδεση· δοκιμάστε ξανά σε λίγο";
    // These three are the ways in which a peer's hanging up can show; the original system text is
    // replaced altogether.
    for (ErrorKind k : {ErrorKind::Reset, ErrorKind::Aborted, ErrorKind::UnexpectedEnd}) {
        const Error e = busy_peer_error(Error::of(k, "sys", 10054));
        EXPECT_EQ(e.kind, ErrorKind::Other);
        EXPECT_EQ(e.text, busy);
    }
    // Other failures pass through with kind, text and system code intact, so a time-out or a
    // refused connection is not reported as busy.
    for (ErrorKind k : {ErrorKind::TimedOut, ErrorKind::Other, ErrorKind::InvalidData, ErrorKind::Refused}) {
        const Error e = busy_peer_error(Error::of(k, "sys", 7));
        EXPECT_EQ(e.kind, k);
        EXPECT_EQ(e.text, "sys");
        EXPECT_EQ(e.os_code, 7);
    }
}

TEST(NeedCodeTest, RecognisedByPayloadNotByText) {
    const Error e = need_code_error(CodeKind::Permanent);
    EXPECT_EQ(need_code_kind(e), CodeKind::Permanent);
    EXPECT_EQ(e.kind, ErrorKind::Other);
    // An error with the same words but no payload is not a request for a code, and its debug text
    // is just its text.
    const Error same_text = Error::other("ο άλλος υπολογιστής ζητά κωδικό");
    EXPECT_EQ(need_code_kind(same_text), std::nullopt);
    EXPECT_EQ(error_debug_text(same_text), same_text.text);
    EXPECT_EQ(error_debug_text(need_code_error(CodeKind::Legacy)), "NeedCode(Legacy)");
}

// An ID server of the test's own that answers CONNECT with a fixed line.
class LineServer {
public:
    // Listens before the thread starts, so address() is valid and a client can connect as soon as
    // the constructor returns. It serves a single connection.
    explicit LineServer(std::string reply) {
        auto l = TcpListener::bind("127.0.0.1", 0);
        // EXPECT and not ASSERT, because ASSERT contains a return that a constructor does not
        // allow.
        EXPECT_TRUE(l);
        listener_ = std::move(*l);
        thread_ = std::thread([this, reply = std::move(reply)] {
            auto c = listener_.accept();
            if (!c) return;
            (void)c->set_read_timeout(10s);
            auto line = read_server_line(*c);
            if (line) asked = *line;
            const std::string raw = reply + "\n";
            (void)c->write_all(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
            std::array<std::uint8_t, 16> sink{};
            // Keeps the connection open until the viewer closes it, so that the viewer has to act
            // on the reply line and not on the end of the connection.
            while (c->read(sink).value_or(0) > 0) {
            }
        });
    }
    ~LineServer() { join(); }
    // Returns only once a client has connected and the exchange is over; the destructor calls it
    // too, so every server here needs a client.
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(listener_.local_port()); }
    // The request line, written by the server's thread; call join() before reading it.
    std::string asked;

private:
    TcpListener listener_;
    std::thread thread_;
};

TEST_F(ViewerConnectTest, IdServerRepliesOtherThanOk) {
    struct Case {
        std::string reply;
        std::string text;
    };
    // Trailing white space is cut, so "OFFLINE \r" is still understood. The words are
    // case-sensitive: "ok" is not the reply OK and is quoted back as unexpected.
    const Case cases[] = {
        {"OFFLINE \r", "ο υπολογιστής 000 012 345 δεν είναι συνδεδεμένος αυτή τη στιγμή"},
        {"TIMEOUT", "ο άλλος υπολογιστής δεν απάντησε"},
        {"BUSY", "πάρα πολλές προσπάθειες σύνδεσης· δοκιμάστε σε ένα λεπτό"},
        {"ok", "απρόσμενη απάντηση από τον server: ok"},
        {"ERR κάτι", "απρόσμενη απάντηση από τον server: ERR κάτι"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        {
            LineServer server(c.reply);
            env_.set("KIVRA_SERVER", server.address());
            auto s = viewer_connect("000-012-345", "x", 0xD5, "v");
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().kind, ErrorKind::Other);
            EXPECT_EQ(s.error().text, c.text);
        }
    }
}

TEST_F(ViewerConnectTest, IdServerIsAskedForTheDecimalId) {
    LineServer server("OFFLINE");
    env_.set("KIVRA_SERVER", server.address());
    auto s = viewer_connect("000 000 705", "x", 0xD5, "v");
    server.join();
    // Spaces and leading zeros are left out of the request, while the message to the user shows
    // the ID padded to nine digits again.
    EXPECT_EQ(server.asked, "CONNECT 705");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "ο υπολογιστής 000 000 705 δεν είναι συνδεδεμένος αυτή τη στιγμή");
}

TEST_F(ViewerConnectTest, UnreachableIdServerIsNamed) {
    std::uint16_t port;
    {
        // The listener obtains a free port and gives it up at the end of this block, so nothing
        // listens there and the connection is refused.
        auto l = TcpListener::bind("127.0.0.1", 0);
        ASSERT_TRUE(l);
        port = l->local_port();
    }
    const std::string server = "127.0.0.1:" + std::to_string(port);
    env_.set("KIVRA_SERVER", server);
    auto s = viewer_connect("123456789", "x", 0xD5, "v");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, ErrorKind::Refused);
    // Only the start is compared, because the rest is the system's own text and differs between
    // platforms.
    EXPECT_TRUE(s.error().text.starts_with("δεν απαντά ο server " + server + ": ")) << s.error().text;
}

}  // namespace
}  // namespace vantrel

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/session_support.h"

namespace vantrel {
namespace {

using namespace host_testing;
using std::chrono::milliseconds;

// Null for a failed read as well as for another message type. The pointer leads into m, so it may
// be kept only while that Result lives; calls on a temporary just compare it with null.
const SessionInfo* info_of(const Result<Message>& m) { return m ? std::get_if<SessionInfo>(&*m) : nullptr; }

// Polls every 5 ms, so the default of 5000 allows 1000 tries, and looks once more after the last
// sleep. The real limit is somewhat longer, since each sleep may overrun.
bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return cond();
}

// The host registers the session just after its SessionInfo left.
bool registered(Harness& h) {
    // Both are awaited because tests go on to read the name and to send through the writer.
    return eventually([&] { return host_peer_name(*h.host).has_value() && host_session_writer(*h.host) != nullptr; });
}

// ---- The admission table ----------------------------------------------------

enum class Expect { Accepted, WrongPassword, Refused };

// One row of the table. The text in `what` becomes the test's name, so it must be unique and made
// of letters, digits and underscores; `asked` means exactly one prompt call, and its absence none
// at all.
struct AdmissionCase {
    const char* what;
    bool strict;
    std::optional<PermanentPassword> permanent;
    PromptKind prompt;
    std::string password;
    Expect expect;
    bool asked;
    std::uint8_t challenge_flags;
    bool remember_back;  // 0x40 in SessionInfo (the Hello offers it)
};

class AdmissionTest : public ::testing::TestWithParam<AdmissionCase> {};

// Plays one row from Hello to the end of the session. The outcome decides which message answers
// the proof: a filled SessionInfo, an empty one, or Rejected.
TEST_P(AdmissionTest, DecidesByTheRulesInOrder) {
    const AdmissionCase& c = GetParam();
    HarnessOptions o;
    o.strict = c.strict;
    o.permanent = c.permanent;
    o.prompt = c.prompt;
    Harness h(o);
    Viewer v = Viewer::open(h);
    // The blanks around the name are there to be trimmed: the status lines below say «Anna».
    const Attempt a = attempt(v, HELLO_FLAGS_SCREEN, "  Anna ", c.password);
    EXPECT_EQ(a.challenge.flags, c.challenge_flags);
    ASSERT_TRUE(a.reply) << a.reply.error().text;
    // Can be read at once, since a question to the person comes before the reply that attempt has
    // already received.
    EXPECT_EQ(h.prompt_calls.load(), c.asked ? 1 : 0);
    switch (c.expect) {
        case Expect::Accepted: {
            const SessionInfo* info = info_of(a.reply);
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(info->accepted);
            EXPECT_EQ(info->width, 1920u);
            EXPECT_EQ(info->height, 1080u);
            EXPECT_EQ(info->features, FEATURE_FRAMES_SHOWN);
            // The Hello offers to remember the password in each row, but the bit comes back just
            // where the proof was the permanent password.
            EXPECT_EQ(info->flags, SESSION_CODEC_TILES | SESSION_AUDIO | SESSION_POINTER_HIGHLIGHT |
                                       SESSION_MONITOR_LIST | (c.remember_back ? SESSION_REMEMBER_PASSWORD : 0));
            EXPECT_TRUE(v.bye_and_wait());
            const auto st = h.status.all();
            // The session has returned by now, so both lines are in and a third would be a fault.
            ASSERT_EQ(st.size(), 2u);
            EXPECT_EQ(st[0], "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (πλακίδια, λήψη GDI)");
            EXPECT_EQ(st[1], "Η σύνδεση με «Anna» (127.0.0.1) έκλεισε. Σε αναμονή.");
            break;
        }
        case Expect::WrongPassword: {
            const SessionInfo* info = info_of(a.reply);
            ASSERT_NE(info, nullptr);
            // A wrong password is told to the viewer as a SessionInfo with nothing filled in, not
            // as Rejected; that message is kept for a person's refusal.
            EXPECT_EQ(*info, SessionInfo{});
            EXPECT_TRUE(v.wait_host());
            EXPECT_EQ(h.status.all(), std::vector<std::string>{"Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός."});
            break;
        }
        case Expect::Refused:
            EXPECT_TRUE(std::holds_alternative<Rejected>(*a.reply));
            EXPECT_TRUE(v.wait_host());
            EXPECT_EQ(h.status.all(), std::vector<std::string>{"Απορρίψατε τη σύνδεση από «Anna» (127.0.0.1)."});
            break;
    }
}

// The second field says whether the permanent password lets its user in without the question:
// false still asks, true does not.
const PermanentPassword kAsk{kPermanent, false};
const PermanentPassword kNoAsk{kPermanent, true};

// The challenge flags follow a pattern: 0x01 in each row, 0x02 added on a strict host, 0x04 added
// when a permanent password is set, so strict with one gives 0x07 and open with one 0x05. An open
// host without a permanent password takes any proof; with one set it takes an empty proof but
// refuses a wrong one. Skipping the question belongs to the permanent password alone: the access
// code is still asked about on such a host. With no prompt installed, a good proof is enough.
INSTANTIATE_TEST_SUITE_P(
    Rules, AdmissionTest,
    ::testing::Values(
        AdmissionCase{"strict_code_console", true, {}, PromptKind::None, kAccessCode, Expect::Accepted, false, 0x03, false},
        AdmissionCase{"strict_empty", true, {}, PromptKind::Yes, "", Expect::WrongPassword, false, 0x03, false},
        AdmissionCase{"strict_wrong", true, {}, PromptKind::Yes, "87654321", Expect::WrongPassword, false, 0x03, false},
        AdmissionCase{"strict_code_asked", true, {}, PromptKind::Yes, kAccessCode, Expect::Accepted, true, 0x03, false},
        AdmissionCase{"strict_perm_asked", true, kAsk, PromptKind::Yes, kPermanent, Expect::Accepted, true, 0x07, true},
        AdmissionCase{"strict_perm_noprompt", true, kNoAsk, PromptKind::No, kPermanent, Expect::Accepted, false, 0x07, true},
        AdmissionCase{"strict_code_with_noprompt_perm", true, kNoAsk, PromptKind::Yes, kAccessCode, Expect::Accepted, true, 0x07, false},
        AdmissionCase{"strict_perm_wrong", true, kAsk, PromptKind::Yes, "nope", Expect::WrongPassword, false, 0x07, false},
        AdmissionCase{"open_any_proof", false, {}, PromptKind::Yes, "whatever", Expect::Accepted, true, 0x01, false},
        AdmissionCase{"open_empty", false, {}, PromptKind::Yes, "", Expect::Accepted, true, 0x01, false},
        AdmissionCase{"open_perm_empty", false, kAsk, PromptKind::Yes, "", Expect::Accepted, true, 0x05, false},
        AdmissionCase{"open_perm_wrong", false, kAsk, PromptKind::Yes, "nope", Expect::WrongPassword, false, 0x05, false},
        AdmissionCase{"open_console_any", false, {}, PromptKind::None, "x", Expect::Accepted, false, 0x01, false},
        AdmissionCase{"refused_by_person", true, {}, PromptKind::No, kAccessCode, Expect::Refused, true, 0x03, false}),
    [](const auto& info) { return std::string(info.param.what); });

// Both kinds of session are let in by the permanent password and both post an event that says so.
// The extra notice about the password is expected for the screen and not for chat.
TEST(SessionTest, PermanentPasswordWithoutAskingIsNoticedForAScreenOnly) {
    for (std::uint8_t flags : {HELLO_FLAGS_SCREEN, HELLO_FLAGS_CHAT}) {
        HarnessOptions o;
        o.permanent = kNoAsk;
        o.prompt = PromptKind::Yes;
        Harness h(o);
        Viewer v = Viewer::open(h);
        auto a = attempt(v, flags, "Anna", kPermanent);
        ASSERT_NE(info_of(a.reply), nullptr);
        EXPECT_TRUE(v.bye_and_wait());
        std::vector<std::string> want;
        // This notice comes before the general one about the connection, and the comparison below
        // depends on that order.
        if (flags == HELLO_FLAGS_SCREEN) want.push_back("2:Σύνδεση με τον μόνιμο κωδικό από «Anna» (127.0.0.1).");
        want.push_back("2:Συνδέθηκε «Anna» (127.0.0.1).");
        want.push_back("2:Η σύνδεση έκλεισε.");
        EXPECT_EQ(h.notices.all(), want);
        // Polled, so the test does not depend on the event being posted before the session
        // returns.
        EXPECT_TRUE(eventually([&] { return h.events.size() == 1; }));
        EXPECT_EQ(h.events.all()[0],
                  std::string("Anna (127.0.0.1)|") + (flags == HELLO_FLAGS_SCREEN ? "screen" : "chat") + "|permanent");
    }
}

// An empty access code must not open a strict host to the empty password.
TEST(SessionTest, EmptyAccessCodeNeverMatches) {
    // Harness hosts are strict unless told otherwise. That matters here, because an open host
    // admits an empty proof by design, as the table above shows.
    HarnessOptions o;
    o.access_code = "";
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_SCREEN, "Anna", "");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->accepted);
}

// Spells the flags out as numbers, so a changed constant shows up here even if host and test share
// it.
TEST(SessionTest, SessionInfoFlagsOfEachKind) {
    struct Row {
        std::uint8_t hello;
        std::string password;
        std::uint8_t want;
        std::uint32_t width;
    };
    // The first row adds up to 0xD5. Bit 0x40 needs both sides: the viewer's wish in the Hello and
    // the permanent password as proof, so it is missing from the second row, which does not ask,
    // and from the chat row, which uses the access code. The rows without a screen announce a
    // width of 0.
    const Row rows[] = {
        {HELLO_FLAGS_SCREEN, kPermanent, 0x01 | 0x80 | 0x40 | 0x14, 1920},
        {HELLO_FLAGS_SCREEN & ~HELLO_REMEMBER_PASSWORD, kPermanent, 0x01 | 0x80 | 0x14, 1920},
        {HELLO_BASE, kAccessCode, 0x01, 1920},
        {HELLO_FLAGS_CHAT, kAccessCode, 0x01 | 0x80 | 0x20 | 0x10, 0},
        {HELLO_FLAGS_FILES, kPermanent, 0x01 | 0x80 | 0x40 | 0x20 | 0x10, 0},
        {HELLO_FLAGS_VIEWER_CALL & ~HELLO_MONITOR_LIST, kAccessCode, 0x01 | 0x80 | 0x20, 0},
    };
    // A new harness for each row keeps logs, counters and the gate of one session out of the next.
    for (const Row& r : rows) {
        HarnessOptions o;
        o.permanent = kAsk;
        Harness h(o);
        Viewer v = Viewer::open(h);
        auto a = attempt(v, r.hello, "Anna", r.password);
        const SessionInfo* info = info_of(a.reply);
        ASSERT_NE(info, nullptr) << int(r.hello);
        EXPECT_TRUE(info->accepted);
        EXPECT_EQ(info->flags, r.want) << int(r.hello);
        EXPECT_EQ(info->width, r.width);
        EXPECT_TRUE(v.bye_and_wait());
    }
}

// H.264 is chosen when the viewer can decode it, the host wants it and an encoder could be made.
// For a screen session that is the encoder of the real 1920×1080 size; a chat session has no
// screen yet, so a 1280×720 trial decides what is promised.
TEST(SessionTest, CodecChoice) {
    struct Row {
        std::uint8_t hello;
        bool wants, screen_enc, trial_enc;
        std::uint8_t codec;
    };
    const Row rows[] = {
        {HELLO_FLAGS_SCREEN | HELLO_H264, true, true, false, SESSION_CODEC_H264},
        {HELLO_FLAGS_SCREEN | HELLO_H264, true, false, true, SESSION_CODEC_TILES},  // encoder failed: tiles
        {HELLO_FLAGS_SCREEN | HELLO_H264, false, true, true, SESSION_CODEC_TILES},  // KIVRA_CODEC=tiles
        {HELLO_FLAGS_SCREEN, true, true, true, SESSION_CODEC_TILES},                // viewer cannot decode
        {HELLO_FLAGS_CHAT | HELLO_H264, true, false, true, SESSION_CODEC_H264},     // trial made
        {HELLO_FLAGS_CHAT | HELLO_H264, true, true, false, SESSION_CODEC_TILES},    // trial failed
    };
    for (const Row& r : rows) {
        HarnessOptions o;
        o.codec_wants_h264 = r.wants;
        o.screen_encoder_works = r.screen_enc;
        o.trial_encoder_works = r.trial_enc;
        Harness h(o);
        Viewer v = Viewer::open(h);
        auto a = attempt(v, r.hello, "Anna", kAccessCode);
        const SessionInfo* info = info_of(a.reply);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->flags & SESSION_CODEC_MASK, r.codec);
        EXPECT_TRUE(v.bye_and_wait());
        // Read after the session ended, so the stream has surely noted it. Chat rows are left out
        // because no stream runs in them.
        if ((r.hello & HELLO_NOT_SCREEN) == 0) EXPECT_EQ(h.stream_had_encoder.load(), r.codec == SESSION_CODEC_H264);
        if (r.codec == SESSION_CODEC_H264 && (r.hello & HELLO_NOT_SCREEN) == 0)
            EXPECT_EQ(h.status.all().at(0), "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (H.264, λήψη GDI)");
    }
}

// The chat session was promised H.264 on the strength of the trial, and the viewer relies on that
// promise. When the real encoder then fails, the host ends the session with an error instead of
// changing to tiles.
TEST(SessionTest, TrialEncoderWorkedButTheRealOneDidNot) {
    HarnessOptions o;
    o.codec_wants_h264 = true;
    o.trial_encoder_works = true;
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT | HELLO_H264, "Anna", kAccessCode);
    ASSERT_NE(info_of(a.reply), nullptr);
    ASSERT_TRUE(v.send(ScreenRequest{}));
    auto size = v.next();
    ASSERT_TRUE(size);
    // The size leaves before the encoder is made, so the viewer still receives it ahead of the
    // failure.
    EXPECT_EQ(std::get<ScreenSize>(*size), (ScreenSize{1920, 1080}));
    // No Bye is sent: the host has to end this session by itself.
    auto r = v.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ο H.264 encoder δεν ξεκίνησε");
    EXPECT_EQ(h.status.all().back(), "Σφάλμα συνεδρίας: ο H.264 encoder δεν ξεκίνησε");
}

// ---- Refusals before the challenge ----------------------------------------------

TEST(SessionTest, OtherVersionClosesWithoutAnswer) {
    Harness h;
    Viewer v = Viewer::open(h);
    // Version 5 against the host's own 6. The viewer sees nothing but a closed connection, while
    // the host's error names both numbers, the viewer's first.
    ASSERT_TRUE(v.hello(HELLO_FLAGS_SCREEN, "Anna", 5));
    auto m = v.next();
    EXPECT_FALSE(m);
    auto r = v.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "ο άλλος υπολογιστής έχει διαφορετική έκδοση Vantrel (5, εδώ 6) — ενημερώστε και τους δύο από το " +
                  download_page_url());
    // The returned error and the logged line carry the same text, so either can be used to find
    // the cause.
    EXPECT_EQ(h.status.all(), std::vector<std::string>{"Σφάλμα συνεδρίας: " + r.error().text});
}

// Sends a well-formed message of the wrong kind at each of the two admission steps. The error
// names the message that was due.
TEST(SessionTest, FirstMessageMustBeHelloAndSecondAuth) {
    {
        Harness h;
        Viewer v = Viewer::open(h);
        ASSERT_TRUE(v.send(KeepAlive{}));
        auto r = v.wait_host();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "αναμενόταν Hello");
    }
    {
        Harness h;
        Viewer v = Viewer::open(h);
        ASSERT_TRUE(v.hello(HELLO_FLAGS_SCREEN, "Anna"));
        ASSERT_TRUE(v.challenge());
        ASSERT_TRUE(v.send(KeepAlive{}));
        auto r = v.wait_host();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "αναμενόταν Auth");
        // A host past the Hello turns other viewers away, so leaving by this error has to free the
        // gate or nobody could connect again.
        EXPECT_FALSE(h.host->session_gate.is_held());
    }
}

// A second viewer is turned away after its Hello, without a message and without a line in the
// status, so that repeated attempts do not disturb the person in session.
TEST(SessionTest, BusyHostClosesAfterHelloSilently) {
    Harness h;
    Viewer first = Viewer::open(h);
    ASSERT_NE(info_of(attempt(first, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    // Taken after the first session has registered, so a line added on behalf of the second viewer
    // would show in the comparison.
    const std::size_t lines = h.status.size();

    Viewer second = Viewer::open(h);
    ASSERT_TRUE(second.hello(HELLO_FLAGS_SCREEN, "Bob"));
    auto m = second.next();
    EXPECT_FALSE(m);  // closed, nothing sent
    auto r = second.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ήδη σε σύνδεση");
    // The kind sets a busy host apart from other failed admissions, which do leave a status line.
    EXPECT_EQ(r.error().kind, ErrorKind::Reset);
    EXPECT_EQ(h.status.size(), lines);
    EXPECT_EQ(host_peer_name(*h.host), "«Anna» (127.0.0.1)");

    // A call of the `call` command is served meanwhile.
    Viewer caller = Viewer::open(h);
    // The ticket travels in the name field, after a 0x01 byte and "T:". The harness knows just
    // "good-ticket", so this one fails; the point is that the caller gets an answer at all, where
    // the viewer above got none.
    auto c = attempt(caller, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:bad-ticket", "");
    const SessionInfo* refusal = info_of(c.reply);
    ASSERT_NE(refusal, nullptr);  // served (and refused: the ticket is bad)
    EXPECT_FALSE(refusal->accepted);
    EXPECT_TRUE(caller.wait_host());
    // The first session is still alive and ends normally, so neither visitor disturbed it.
    EXPECT_TRUE(first.bye_and_wait());
}

// ---- Calls of the `call` command ------------------------------------------------

TEST(SessionTest, CallTicketAdmitsACallAndNothingMore) {
    // A valid ticket replaces both password and consent, and in return the session is held to the
    // call: no gate, no registration, no files, chat, screen, clipboard or display mode.
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    // The name shown later is this one, which the ticket check returned, and not the "anything"
    // the caller wrote in its Hello.
    o.ticket_caller = "Μαρία";
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "anything\x01T:good-ticket", "not looked at");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->accepted);
    // Adds up to 0xA1. Neither 0x40 nor 0x10 is there, although other kinds of session get them.
    EXPECT_EQ(info->flags, 0x01 | 0x80 | 0x20);
    ASSERT_TRUE(eventually([&] { return h.receive_inputs_seen.load(); }));  // the receive thread runs
    EXPECT_EQ(h.tickets_checked, std::vector<std::string>{"good-ticket"});
    EXPECT_EQ(h.prompt_calls.load(), 0);
    // Only the call: no files and no chat texts.
    EXPECT_FALSE(h.receive_had_files.load());
    EXPECT_FALSE(h.receive_had_chat.load());
    // A call runs beside a normal session, so it must neither take the gate nor appear as the
    // connected peer.
    EXPECT_FALSE(h.host->session_gate.is_held());
    EXPECT_FALSE(host_peer_name(*h.host));
    EXPECT_FALSE(host_session_writer(*h.host));

    // The screen is refused without asking anybody, and no clipboard starts.
    ASSERT_TRUE(v.send(ScreenRequest{}));
    auto n = v.next();
    ASSERT_TRUE(n);
    EXPECT_EQ(std::get<Notice>(*n).text, "Δεν δέχτηκαν να δείτε την οθόνη.");
    EXPECT_EQ(h.prompt_calls.load(), 0);
    // Nor the display mode.
    ASSERT_TRUE(v.send(SetResolution{1280, 720}));
    auto refused = v.next();
    ASSERT_TRUE(refused);
    // FakeDisplay lists two modes, 1280×720 among them. An answer that there is no list therefore
    // means the session was given another display, and the empty log below confirms it.
    EXPECT_EQ(std::get<Notice>(*refused).text, "Δεν άλλαξε η ανάλυση: η οθόνη δεν δίνει λίστα αναλύσεων");
    EXPECT_TRUE(v.bye_and_wait());
    EXPECT_TRUE(h.display->entries().empty());
    EXPECT_EQ(h.clipboard_starts.load(), 0);
    EXPECT_EQ(h.stream_runs.load(), 0);
    EXPECT_TRUE(h.status.all().empty());
    // One notice in all: unlike a chat session, a call announces no closing, and it posts no event
    // either.
    EXPECT_EQ(h.notices.all(), std::vector<std::string>{"2:Συνδέθηκε «Μαρία» (127.0.0.1)."});
    EXPECT_EQ(h.events.size(), 0u);
}

// A made-up ticket is turned away, but it is no guess at the code: the
// pauses that protect the code stay as they were, so the next typo of a real
// viewer gets the short pause.
TEST(SessionTest, ForgedTicketsAreRefusedWithoutAddingToThePasswordPauses) {
    Harness h;
    for (int i = 0; i < 5; ++i) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:forged", kAccessCode);
        const SessionInfo* info = info_of(a.reply);
        ASSERT_NE(info, nullptr);
        EXPECT_FALSE(info->accepted);  // even with the right access code as proof
        EXPECT_TRUE(v.wait_host());
    }
    EXPECT_EQ(h.status.all(),
              std::vector<std::string>(5, "Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός."));
    EXPECT_TRUE(h.pauses.all().empty());
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);

    Viewer typo = Viewer::open(h);
    auto typed = attempt(typo, HELLO_FLAGS_SCREEN, "Anna", "1234567");
    const SessionInfo* info = info_of(typed.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->accepted);
    EXPECT_TRUE(typo.wait_host());
    EXPECT_EQ(h.pauses.all(), std::vector<std::string>{"2000"});
    EXPECT_EQ(h.host->wrong_password_count.load(), 1u);
}

// A ticket check that answers only when the test lets it: a web service
// that hangs. Its state is shared, so a check left running past its
// deadline may outlive the test's host.
class SlowTicketCheck {
public:
    ~SlowTicketCheck() { answer(std::nullopt); }  // never leave a check hanging
    CallTicketCheck check() {
        return [s = s_](const std::string&, DeviceId) {
            std::unique_lock lock(s->m);
            ++s->entered;
            s->cv.notify_all();
            s->cv.wait(lock, [&] { return s->open; });
            ++s->returned;
            s->cv.notify_all();
            return s->caller;
        };
    }
    // Every waiting and later check answers `caller`.
    void answer(std::optional<std::string> caller) {
        {
            std::lock_guard lock(s_->m);
            s_->caller = std::move(caller);
            s_->open = true;
        }
        s_->cv.notify_all();
    }
    bool entered(int n) { return wait_for([&] { return s_->entered >= n; }); }
    bool returned(int n) { return wait_for([&] { return s_->returned >= n; }); }
    int entered_now() {
        std::lock_guard lock(s_->m);
        return s_->entered;
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        int entered = 0;
        int returned = 0;
        std::optional<std::string> caller;
    };
    bool wait_for(const std::function<bool()>& cond) {
        std::unique_lock lock(s_->m);
        return s_->cv.wait_for(lock, std::chrono::seconds(5), cond);
    }
    std::shared_ptr<State> s_ = std::make_shared<State>();
};

// A viewer through the relay, holding one of the client's admission places.
Viewer open_relayed(Harness& h, AdmissionLimit& places) {
    return Viewer::open(h, RELAYED_PEER_ADDRESS, places.try_take("relay"));
}

Status call_up_to_the_check(Viewer& v, const std::string& ticket) {
    if (auto s = v.hello(HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:" + ticket); !s) return s;
    if (auto c = v.challenge(); !c) return fail(c.error());
    return v.auth("");
}

// Two checks may wait for a slow web service at once; they keep no
// admission place, so viewers still get in, and a third call is busy at its
// Hello.
TEST(SessionTest, TwoTicketChecksAtOnceAndAThirdCallIsBusy) {
    SlowTicketCheck slow;
    HarnessOptions o;
    o.timing.ticket_check_deadline = Millis(30000);  // answered by the test long before
    o.plug = [&](HostOptions& ho) { ho.verify_call_ticket = slow.check(); };
    Harness h(o);
    AdmissionLimit relayed(4, 4);
    Viewer first = open_relayed(h, relayed);
    Viewer second = open_relayed(h, relayed);
    ASSERT_TRUE(call_up_to_the_check(first, "t1"));
    ASSERT_TRUE(call_up_to_the_check(second, "t2"));
    ASSERT_TRUE(slow.entered(2));
    EXPECT_TRUE(eventually([&] { return relayed.in_use() == 0; }));

    Viewer third = open_relayed(h, relayed);
    ASSERT_TRUE(third.hello(HELLO_FLAGS_CALL_COMMAND, "Eve\x01T:t3"));
    EXPECT_FALSE(third.next());  // closed, nothing sent
    auto r = third.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, BUSY_TEXT);
    EXPECT_EQ(r.error().kind, ErrorKind::Reset);
    EXPECT_EQ(slow.entered_now(), 2);

    Viewer anna = open_relayed(h, relayed);
    auto in = attempt(anna, HELLO_FLAGS_SCREEN, "Anna", kAccessCode);
    const SessionInfo* admitted = info_of(in.reply);
    ASSERT_NE(admitted, nullptr);
    EXPECT_TRUE(admitted->accepted);
    EXPECT_TRUE(anna.bye_and_wait());

    slow.answer("Μαρία");
    for (Viewer* v : {&first, &second}) {
        auto m = v->next();
        const SessionInfo* info = info_of(m);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->accepted);
        EXPECT_TRUE(v->bye_and_wait());
    }
    EXPECT_EQ(h.host->ticket_checks.in_use(), 0u);
    EXPECT_EQ(relayed.in_use(), 0u);
}

// A check that passes its deadline refuses the call like a bad ticket; the
// check itself keeps its place until it returns.
TEST(SessionTest, ATicketCheckPastItsDeadlineRefusesTheCall) {
    SlowTicketCheck slow;
    HarnessOptions o;
    o.timing.ticket_check_deadline = Millis(100);
    o.plug = [&](HostOptions& ho) { ho.verify_call_ticket = slow.check(); };
    Harness h(o);
    Viewer late = Viewer::open(h);
    const auto started = std::chrono::steady_clock::now();
    auto a = attempt(late, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:good-ticket", "");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->accepted);
    EXPECT_TRUE(late.wait_host());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(h.status.all(), std::vector<std::string>{"Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός."});
    EXPECT_TRUE(h.pauses.all().empty());
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);
    EXPECT_EQ(h.host->ticket_checks.in_use(), 1u);

    // The late answer confirms nothing; the place comes back with it.
    slow.answer("Μαρία");
    ASSERT_TRUE(slow.returned(1));
    EXPECT_TRUE(eventually([&] { return h.host->ticket_checks.in_use() == 0; }));
    Viewer in_time = Viewer::open(h);
    auto second = attempt(in_time, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:good-ticket", "");
    const SessionInfo* answered = info_of(second.reply);
    ASSERT_NE(answered, nullptr);
    EXPECT_TRUE(answered->accepted);
    EXPECT_TRUE(in_time.bye_and_wait());
}

// Without the call flags this is an ordinary chat login by access code. The ticket part is cut off
// the name and is not checked, and the session gets the files and chat that a ticket would not
// give.
TEST(SessionTest, TicketWithoutCallFlagsIsIgnored) {
    Harness h;
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT, "Bob\x01T:good-ticket", kAccessCode);
    ASSERT_NE(info_of(a.reply), nullptr);
    ASSERT_TRUE(registered(h));
    EXPECT_TRUE(h.tickets_checked.empty());
    EXPECT_EQ(host_peer_name(*h.host), "«Bob» (127.0.0.1)");
    // The handler flags are written by the receive thread, so its signal has to be seen before
    // they are read.
    ASSERT_TRUE(eventually([&] { return h.receive_inputs_seen.load(); }));
    EXPECT_TRUE(h.receive_had_files.load());
    EXPECT_TRUE(h.receive_had_chat.load());
    EXPECT_TRUE(v.bye_and_wait());
}

// The number lives in the host state and not in the session: the first round uses 1 and 2, and the
// second goes on with 3 instead of starting again.
TEST(SessionTest, FileNumbersGrowAcrossSessions) {
    Harness h;
    for (int round = 0; round < 2; ++round) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_FILES, "Bob", kAccessCode);
        ASSERT_NE(info_of(a.reply), nullptr);
        // Sending a file needs the registered session, which appears slightly after the viewer has
        // its SessionInfo.
        ASSERT_TRUE(registered(h));
        send_file_to_peer(*h.host, "C:\\a.txt");
        if (round == 0) send_file_to_peer(*h.host, "C:\\b.txt");
        EXPECT_TRUE(v.bye_and_wait());
    }
    EXPECT_EQ(h.files_sent.all(), (std::vector<std::string>{"C:\\a.txt|1", "C:\\b.txt|2", "C:\\a.txt|3"}));
    send_file_to_peer(*h.host, "C:\\c.txt");  // no session: only the notice
    EXPECT_EQ(h.files_sent.size(), 3u);
}

// ---- Wrong passwords ------------------------------------------------------------

TEST(SessionTest, WrongPasswordPausesAndTheCountResets) {
    // The open host with a permanent password is chosen on purpose. It refuses "wrong" yet admits
    // an empty proof, so the test can tell an admission that proves something from one that does
    // not.
    HarnessOptions o;
    o.strict = false;
    o.permanent = kAsk;
    Harness h(o);
    // One whole connection per try. It waits for the host to finish, so the pause has been logged
    // and the gate is free before the next try.
    auto once = [&](const std::string& pw) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_SCREEN, "Anna", pw);
        const SessionInfo* info = info_of(a.reply);
        EXPECT_NE(info, nullptr);
        if (info && info->accepted) return (void)v.bye_and_wait();
        (void)v.wait_host();
    };
    for (int i = 0; i < 6; ++i) once("wrong");
    // The first four failures cost 2 s each; from the fifth on it is 30 s. The harness logs the
    // pauses without sleeping them.
    EXPECT_EQ(h.pauses.all(), (std::vector<std::string>{"2000", "2000", "2000", "2000", "30000", "30000"}));
    // Were the count cleared here, a peer could wipe out its failures by logging in with no
    // password between guesses.
    once("");  // admitted without a password: the count stays
    once("wrong");
    EXPECT_EQ(h.pauses.all().back(), "30000");
    // A proven password clears the count, so the next failure starts again at 2 s.
    once(kAccessCode);  // resets
    once("wrong");
    EXPECT_EQ(h.pauses.all().back(), "2000");
    once(kPermanent);  // resets too
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);
}

// During the penalty pause the host counts as busy, so opening more connections does not let a
// peer guess faster. The harness's fake sleep returns at once and would hide this, hence a second
// host whose pause blocks until the test lets go.
TEST(SessionTest, WrongPasswordPauseHoldsTheGate) {
    HarnessOptions o;
    Harness h(o);
    std::promise<void> release;
    // A shared future can be waited on more than once, so each long pause blocks until the promise
    // is kept and passes freely afterwards.
    auto released = release.get_future().share();
    std::atomic<bool> pausing{false};
    // Replace the harness's sleep through a host of our own with a blocking pause.
    HostOptions ho;
    ho.on_status = [&](const std::string& s) { h.status.add(s); };
    ho.identity = h.host->identity;
    ho.access_code = kAccessCode;
    // The copied hooks still log into h, so its members go on showing what this host's sessions
    // do.
    ho.hooks = h.host->hooks;
    ho.timing.sleep = [&](Millis d) {
        // Long pauses are the penalty and block; short ones are the session's polling and must
        // really pass, or its loops would spin.
        if (d >= Millis(1000)) {
            pausing = true;
            released.wait();
        } else {
            std::this_thread::sleep_for(d);
        }
    };
    auto blocking = host_state_new(std::move(ho));
    auto saved = h.host;
    // serve_one takes the host from the harness, so the swap comes before the viewers open and is
    // undone after their sessions ended.
    h.host = blocking;
    Viewer wrong = Viewer::open(h);
    auto a = attempt(wrong, HELLO_FLAGS_SCREEN, "Eve", "guess");
    // The refusal is sent before the pause starts, so the viewer has its answer while the host is
    // still held.
    ASSERT_NE(info_of(a.reply), nullptr);
    ASSERT_TRUE(eventually([&] { return pausing.load(); }));
    {
        Viewer other = Viewer::open(h);
        ASSERT_TRUE(other.hello(HELLO_FLAGS_SCREEN, "Anna"));
        EXPECT_FALSE(other.next());  // busy during the pause
        auto r = other.wait_host();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "ήδη σε σύνδεση");
    }
    // Lets the first session return. It has to come before the wait below, which would otherwise
    // run into its limit.
    release.set_value();
    EXPECT_TRUE(wrong.wait_host());
    EXPECT_FALSE(blocking->session_gate.is_held());
    h.host = saved;
}

// ---- Consent and the limiter ------------------------------------------------------

TEST(SessionTest, RepeatedRefusalsLockThePeerOut) {
    // Three refusals by the person lock this peer out for five minutes. The viewer gets the same
    // Rejected as before, but nobody is asked, and the prompt count is what shows the difference.
    HarnessOptions o;
    o.prompt = PromptKind::No;
    Harness h(o);
    auto once = [&](const std::string& name) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_SCREEN, name, kAccessCode);
        EXPECT_TRUE(a.reply && std::holds_alternative<Rejected>(*a.reply));
        EXPECT_TRUE(v.wait_host());
    };
    for (int i = 0; i < 3; ++i) once("Eve");
    EXPECT_EQ(h.prompt_calls.load(), 3);
    // The harness clock moves by hand. The lock began at 1000 s, so at 1001 s there are 299 s
    // left, which the message rounds up to 5 minutes.
    h.clock_seconds += 1;
    once(" eve ");  // same peer: trimmed, case folded
    EXPECT_EQ(h.prompt_calls.load(), 3);
    auto st = h.status.all();
    ASSERT_GE(st.size(), 2u);
    // An automatic refusal writes two lines: the reason with the time left, then the usual refusal
    // line last.
    EXPECT_EQ(st[st.size() - 2],
              "Απορρίφθηκε αυτόματα αίτημα από «eve» (127.0.0.1): πολλά αιτήματα που δεν έγιναν δεκτά. Ξανά σε 5 λεπτά.");
    EXPECT_EQ(st.back(), "Απορρίψατε τη σύνδεση από «eve» (127.0.0.1).");
    // Now at 1241 s, with 59 s left, shown as 1 minute.
    h.clock_seconds += 240;
    once("Eve");
    EXPECT_EQ(h.prompt_calls.load(), 3);
    EXPECT_NE(h.status.all()[h.status.size() - 2].find("Ξανά σε 1 λεπτά."), std::string::npos);
    // At 1302 s the lock has ended. The two attempts made during it did not extend it, or this
    // viewer would still be refused unasked.
    h.clock_seconds += 61;  // the five minutes are over
    h.prompt_answer = true;
    {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_SCREEN, "Eve", kAccessCode);
        EXPECT_NE(info_of(a.reply), nullptr);
        EXPECT_TRUE(v.bye_and_wait());
    }
    EXPECT_EQ(h.prompt_calls.load(), 4);
}

TEST(SessionTest, ManyRefusalsFromAnyoneLockEveryone) {
    // Each name is refused a single time, so the limit per peer is not reached. What stops the
    // seventh viewer is the count over all peers: six questions were put and the seventh was not.
    HarnessOptions o;
    o.prompt = PromptKind::No;
    Harness h(o);
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g"}) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_CHAT, name, kAccessCode);
        EXPECT_TRUE(a.reply && std::holds_alternative<Rejected>(*a.reply));
        EXPECT_TRUE(v.wait_host());
        h.clock_seconds += 1;
    }
    EXPECT_EQ(h.prompt_calls.load(), 6);
    // The line before the last carries the wait, which is 2 minutes here and not the 5 of the lock
    // on a single peer.
    EXPECT_NE(h.status.all()[h.status.size() - 2].find("Ξανά σε 2 λεπτά."), std::string::npos);
}

// The prompt sees the name and the address apart, so a crafted name cannot
// pass for another origin or mode.
TEST(SessionTest, ConsentRequestKeepsNameAddressAndModeApart) {
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    Harness h(o);
    // The escape ends its literal here because a hex escape takes in as many hex digits as follow:
    // written directly before "call" it would swallow the c and the a.
    const std::string crafted = "Eve» (10.0.0.1)\x01";
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_FILES, crafted + "call", kAccessCode);
    ASSERT_NE(info_of(a.reply), nullptr);
    EXPECT_TRUE(v.bye_and_wait());
    std::lock_guard lock(h.prompt_mutex);
    ASSERT_EQ(h.prompt_requests.size(), 1u);
    const ConsentRequest& r = h.prompt_requests[0];
    // The name reaches the prompt unchanged, control byte included, while the real address and
    // mode stand in their own fields.
    EXPECT_EQ(r.name, crafted + "call");
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.mode, "files");
    EXPECT_EQ(r.label, "«" + crafted + "call» (127.0.0.1)");
    // The bytes are the label, one 0x01 and the mode. With an empty mode the separator is left out
    // too, as the last check shows.
    EXPECT_EQ(consent_request_bytes(r), r.label + "\x01" "files");
    EXPECT_EQ(consent_request_bytes(ConsentRequest{"A", "1.2.3.4", "", "«A» (1.2.3.4)"}), "«A» (1.2.3.4)");
}

// ---- Later screen requests, clipboard and clean-up --------------------------------

TEST(SessionTest, ChatSessionAsksForTheScreen) {
    // Plays the same session twice, with the person refusing and then granting the screen.
    for (bool yes : {false, true}) {
        HarnessOptions o;
        o.prompt = PromptKind::Yes;
        Harness h(o);
        Viewer v = Viewer::open(h);
        ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
        ASSERT_TRUE(registered(h));
        EXPECT_EQ(h.status.all().at(0), "Συνδέθηκε «Anna» (127.0.0.1) χωρίς οθόνη (chat, αρχεία, κλήση).");
        EXPECT_EQ(h.clipboard_starts.load(), 0);  // a chat peer never reaches the clipboard
        // Changed between the two questions: the yes from the options admitted the chat, and this
        // value decides about the screen.
        h.prompt_answer = yes;
        ASSERT_TRUE(v.send(ScreenRequest{}));
        auto m = v.next();
        ASSERT_TRUE(m);
        if (!yes) {
            EXPECT_EQ(std::get<Notice>(*m).text, "Δεν δέχτηκαν να δείτε την οθόνη.");
        } else {
            EXPECT_EQ(std::get<ScreenSize>(*m), (ScreenSize{1920, 1080}));
            // The fake stream's single message, which shows that streaming started after the size
            // was sent.
            auto frame = v.next();
            ASSERT_TRUE(frame);
            EXPECT_TRUE(std::holds_alternative<FrameEnd>(*frame));
            EXPECT_EQ(h.status.all().at(1), "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (πλακίδια, λήψη GDI)");
            // The clipboard opens with the screen and not before. It runs on a thread of its own,
            // hence the polling.
            EXPECT_TRUE(eventually([&] { return h.clipboard_starts.load() == 1; }));
        }
        {
            std::lock_guard lock(h.prompt_mutex);
            // One question was put for the admission and a second for the screen, so consent to
            // chat does not stretch to viewing.
            ASSERT_EQ(h.prompt_requests.size(), 2u);
            EXPECT_EQ(h.prompt_requests[1].mode, "");  // the screen question names no mode
        }
        // A refused screen leaves the chat session running, so in both rounds it ends with the
        // viewer's Bye.
        EXPECT_TRUE(v.bye_and_wait());
        EXPECT_EQ(h.stream_runs.load(), yes ? 1 : 0);
    }
}

TEST(SessionTest, ScreenSessionStartsTheClipboard) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    // Here the screen is part of the login, so the clipboard starts without a ScreenRequest.
    EXPECT_TRUE(eventually([&] { return h.clipboard_starts.load() == 1; }));
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(SessionTest, CaptureFailureIsNotAWrongPassword) {
    // The password is right but the capturer cannot be made. The viewer has to learn the reason,
    // since an empty SessionInfo would read as a wrong password.
    HarnessOptions o;
    o.capture_fails = true;
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode);
    ASSERT_TRUE(a.reply);
    const Notice* n = std::get_if<Notice>(&*a.reply);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->text, "Η οθόνη δεν μπόρεσε να ξεκινήσει: αποτυχία δημιουργίας bitmap για λήψη οθόνης");
    EXPECT_FALSE(v.next());  // then closed: no all-zero SessionInfo
    auto r = v.wait_host();
    EXPECT_FALSE(r);
    EXPECT_EQ(h.status.all(),
              std::vector<std::string>{"Σφάλμα συνεδρίας: αποτυχία δημιουργίας bitmap για λήψη οθόνης"});
    EXPECT_FALSE(h.host->session_gate.is_held());
    // A fault on the host's side must not bring the viewer nearer to the longer pause.
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);
}

TEST(SessionTest, DisplayModeRestoredAfterTheReceiveThreadEnded) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(v.send(SetResolution{1280, 720}));
    auto m = v.next();  // the streaming fake's FrameEnd, then the notice
    // The stream and the receive loop write from different threads, so the FrameEnd is skipped if
    // it comes first.
    if (m && std::holds_alternative<FrameEnd>(*m)) m = v.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Notice>(*m).text, "Ανάλυση 1280×720");
    EXPECT_TRUE(v.bye_and_wait());
    // The session has to join its receive thread before it restores the mode; otherwise a late
    // SetResolution could change the display again after the restore. The fake loop lingers 30 ms
    // before it returns, so the wrong order would log a plain "restore".
    EXPECT_EQ(h.display->entries(), (std::vector<std::string>{"change 1280", "restore after receive"}));
}

TEST(SessionTest, ChatPeerCannotChangeTheDisplayMode) {
    // A chat peer has not been granted the screen, so its request gets the answer of a display
    // without modes and FakeDisplay logs nothing.
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(v.send(SetResolution{1280, 720}));
    auto m = v.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Notice>(*m).text, "Δεν άλλαξε η ανάλυση: η οθόνη δεν δίνει λίστα αναλύσεων");
    EXPECT_TRUE(v.bye_and_wait());
    EXPECT_TRUE(h.display->entries().empty());
}

TEST(SessionTest, HostDisconnectEndsTheSession) {
    Harness h;
    host_disconnect(*h.host);  // nothing to end
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "  Anna  ", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    EXPECT_EQ(host_peer_name(*h.host), "«Anna» (127.0.0.1)");
    ASSERT_TRUE(host_session_writer(*h.host));
    // An empty result means the text was sent; otherwise the result is the reason it was not, as
    // the last check shows.
    EXPECT_EQ(send_text_to_peer(*h.host, "γεια"), std::nullopt);
    auto chat = v.next();
    ASSERT_TRUE(chat);
    EXPECT_EQ(std::get<Chat>(*chat).text, "γεια");

    // The viewer sends no Bye, so it is this call that ends the session. It counts as a normal
    // end: the result is a success and the closing lines are the usual ones.
    host_disconnect(*h.host);
    EXPECT_TRUE(v.wait_host());
    EXPECT_FALSE(host_peer_name(*h.host));
    EXPECT_FALSE(host_session_writer(*h.host));
    EXPECT_FALSE(h.host->session_gate.is_held());
    EXPECT_EQ(h.status.all().back(), "Η σύνδεση με «Anna» (127.0.0.1) έκλεισε. Σε αναμονή.");
    EXPECT_EQ(h.notices.all().back(), "2:Η σύνδεση έκλεισε.");
    EXPECT_EQ(send_text_to_peer(*h.host, "x"), "δεν υπάρχει ενεργή σύνδεση");
}

TEST(SessionTest, RelayedViewerLabel) {
    Harness h;
    // The address is mere text to the session: what stands here appears between the brackets of
    // the label.
    Viewer v = Viewer::open(h, "μέσω internet");
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    EXPECT_EQ(host_peer_name(*h.host), "«Anna» (μέσω internet)");
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(SessionTest, ChatSessionSendsKeepAlives) {
    HarnessOptions o;
    // With a period of 0 a keep-alive is due straight away, so the test need not sit through a
    // normal period.
    o.timing.keepalive_period = Millis(0);
    Harness h(o);
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    auto m = v.next();
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::holds_alternative<KeepAlive>(*m));
    EXPECT_TRUE(v.bye_and_wait());
}

// ---- Time-outs -------------------------------------------------------------------

TEST(SessionTest, SilentViewerIsDroppedAtTheAdmissionTimeOut) {
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(200);
    Harness h(o);
    // Not Viewer::open, which would do the handshake: this peer connects and says nothing at all.
    auto served = h.serve_one();
    // Declared after the future, so on an early exit the socket closes first and the future has
    // less to wait for.
    TcpStream silent = h.connect();
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = served.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    EXPECT_EQ(h.status.all(), std::vector<std::string>{"Σφάλμα συνεδρίας: " + r.error().text});
}

// One check against the real clock: the time-out is the one configured, not
// an accident of the fake.
TEST(SessionTest, AdmissionTimeOutInRealTime) {
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(1500);
    Harness h(o);
    Viewer v = Viewer::open(h);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(v.hello(HELLO_FLAGS_SCREEN, "Anna"));
    ASSERT_TRUE(v.challenge());  // and never answer it
    auto r = v.wait_host();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TimedOut);
    // The host starts counting at the connection, a little before this test takes its start time,
    // so the lower bound lies 100 ms under the time-out. The upper one leaves room for a slow
    // machine.
    EXPECT_GE(took, milliseconds(1400));
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_FALSE(h.host->session_gate.is_held());
}

TEST(SessionTest, AdmittedSessionUsesTheLongerReadTimeOut) {
    // The two limits are set far enough apart to show which one is in force.
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(250);  // the whole admission, handshake included
    o.timing.read_timeout = Millis(600);
    Harness h(o);
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    // The viewer has been admitted and sends nothing for 300 ms, longer than the 250 ms that held
    // during admission.
    std::this_thread::sleep_for(milliseconds(300));  // beyond the admission time-out: still on
    EXPECT_TRUE(host_peer_name(*h.host));
    // A read time-out after admission counts as a normal end, so the result is a success with the
    // usual closing line, whereas one during admission is an error.
    EXPECT_TRUE(v.wait_host());  // the silent viewer is dropped at the read time-out, quietly
    EXPECT_EQ(h.status.all().back(), "Η σύνδεση με «Anna» (127.0.0.1) έκλεισε. Σε αναμονή.");
}

// ---- Peers that have proved nothing --------------------------------------------------

constexpr const char* kTooSlow = "ο άλλος υπολογιστής δεν ολοκλήρωσε τη σύνδεση εγκαίρως";
// The first text is for a record whose announced length is out of bounds, the second for a frame
// inside a valid record, so a test can tell which check refused.
constexpr const char* kBadRecordSize = "άκυρο μέγεθος κρυπτογραφημένης εγγραφής";
constexpr const char* kTooLarge = "πολύ μεγάλο μήνυμα";

// How far a scripted peer gets before it misbehaves.
enum class Stage { Greeting, Hello, Auth };

// A peer at `stage`: raw before the greeting, else a channel (and, at Auth,
// a Hello sent and the challenge read). `raw` is the socket to misbehave on.
struct HostilePeer {
    // Comes first so that it is destroyed last: the socket and channel close before the future
    // waits for the session.
    std::future<Status> served;
    TcpStream plain;
    std::optional<SecureChannel> channel;
    TcpStream* raw = nullptr;

    static HostilePeer open(Harness& h, Stage stage) {
        HostilePeer p;
        p.served = h.serve_one();
        p.plain = h.connect();
        p.raw = &p.plain;
        if (stage == Stage::Greeting) return p;
        // The handshake takes the socket over, so raw is pointed at the channel's own socket
        // afterwards.
        auto ch = client_handshake(std::move(p.plain), false, 0);
        EXPECT_TRUE(ch);
        p.channel.emplace(std::move(*ch));
        p.raw = p.channel->writer.socket();
        if (stage == Stage::Auth) {
            // 6 is the host's own version, so the Hello passes and the host goes on to wait for
            // the proof.
            EXPECT_TRUE(write_message(p.channel->writer, Hello{6, HELLO_FLAGS_SCREEN, "Anna"}));
            auto c = read_message(p.channel->reader);
            EXPECT_TRUE(c && std::holds_alternative<AuthChallenge>(*c));
        }
        return p;
    }

    // The session's result, or a time-out error when it did not end.
    Status result(std::chrono::seconds bound = std::chrono::seconds(10)) {
        // The bound keeps a stuck session from blocking the check, but the future's destructor
        // still waits for the session to end.
        if (served.wait_for(bound) != std::future_status::ready)
            return fail(ErrorKind::Other, "the host session did not end");
        return served.get();
    }
};

std::vector<std::uint8_t> greeting_then_endless() {
    // Filled first, then the magic copied in: growing a vector made from the
    // magic draws a false -Wstringop-overread from mingw's g++ 12.
    std::vector<std::uint8_t> out(kGreetingSize, 9);
    std::copy(kSecureMagic.begin(), kSecureMagic.end(), out.begin());
    const auto rest = endless_record(1000);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

class TrickleTest : public ::testing::TestWithParam<Stage> {};

// A byte every 50 ms never trips a 400 ms time-out per read; the deadline
// for the whole admission still ends it, and the gate is free afterwards.
TEST_P(TrickleTest, TricklingPeerIsDroppedAtTheAdmissionDeadline) {
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(400);
    Harness h(o);
    HostilePeer p = HostilePeer::open(h, GetParam());
    // At the first stage the greeting itself is still owed, so it is part of what trickles.
    const auto bytes = GetParam() == Stage::Greeting ? greeting_then_endless() : endless_record(1000);
    // At 50 ms a byte the 1020 bytes of the record would need 51 s, against a limit of 400 ms. The
    // Trickler uses the peer's socket and is declared after it, so it stops before the socket
    // goes.
    Trickler t(*p.raw, bytes, Millis(50));
    auto r = p.result();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TimedOut) << r.error().text;
    EXPECT_EQ(r.error().text, kTooSlow);
    EXPECT_EQ(h.status.all(), std::vector<std::string>{std::string("Σφάλμα συνεδρίας: ") + kTooSlow});
    EXPECT_FALSE(h.host->session_gate.is_held());
    // Bytes were still left to send, so it was the deadline that ended the session and not the end
    // of the data.
    EXPECT_LT(t.sent(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Stages, TrickleTest, ::testing::Values(Stage::Greeting, Stage::Hello, Stage::Auth),
                         [](const auto& info) {
                             return std::string(info.param == Stage::Greeting ? "greeting"
                                                : info.param == Stage::Hello  ? "hello"
                                                                              : "auth");
                         });

// The real clock: the deadline counts from the start of the connection, not
// from the last byte.
TEST(SessionTest, AdmissionDeadlineInRealTime) {
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(1500);
    Harness h(o);
    // Taken before the connection is made, so the measured time covers the whole admission.
    const auto start = std::chrono::steady_clock::now();
    HostilePeer p = HostilePeer::open(h, Stage::Greeting);
    Trickler t(*p.raw, greeting_then_endless(), Millis(100));
    auto r = p.result();
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, kTooSlow);
    EXPECT_GE(took, milliseconds(1400));
}

// One oversized announcement. The expected error tells whether the record's length or the frame's
// was refused.
struct OversizeCase {
    const char* what;
    Stage stage;
    bool record_header_only;  // else a small record carrying a frame header
    std::uint32_t announced;  // plaintext of the record, or payload of the frame
    const char* error;
};

class OversizeTest : public ::testing::TestWithParam<OversizeCase> {};

// Only the length field is sent and the connection stays open: the host
// refuses from the length alone instead of waiting to buffer the body.
TEST_P(OversizeTest, RefusedFromTheLengthBeforeAdmission) {
    const OversizeCase& c = GetParam();
    HarnessOptions o;
    // Set far above the 10 s that result() waits, so a host that waited for the body would fail
    // the test instead of passing through its time-out.
    o.timing.admission_read_timeout = Millis(60000);
    Harness h(o);
    HostilePeer p = HostilePeer::open(h, c.stage);
    if (c.record_header_only) {
        // Written straight to the socket: the length is outside the encryption, little-endian, and
        // counts 16 bytes more than the plaintext.
        const std::uint32_t len = c.announced + 16;
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                        static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
        ASSERT_TRUE(p.raw->write_all(header));
    } else {
        const std::uint32_t len = c.announced;
        // Sent through the channel, so the record is small and valid and just the frame inside it
        // is too large. The first byte is the type due at this stage, then comes the little-endian
        // length: 64 KiB at the Auth stage gives 03 00 00 01 00.
        const std::uint8_t frame[5] = {c.stage == Stage::Hello ? std::uint8_t{1} : std::uint8_t{3},
                                       static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                       static_cast<std::uint8_t>(len >> 16), static_cast<std::uint8_t>(len >> 24)};
        ASSERT_TRUE(p.channel->writer.write_all(frame));
    }
    auto r = p.result();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_FALSE(h.host->session_gate.is_held());
}

// The rows that are one over pin the limits themselves. The full-size rows show that a record
// length which is fine later is refused before the viewer is admitted, both before the Hello and
// before the proof.
INSTANTIATE_TEST_SUITE_P(
    Lengths, OversizeTest,
    ::testing::Values(
        OversizeCase{"hello_record_one_over", Stage::Hello, true, ADMISSION_MAX_RECORD + 1, kBadRecordSize},
        OversizeCase{"hello_record_full_size", Stage::Hello, true, MAX_RECORD_PLAINTEXT, kBadRecordSize},
        OversizeCase{"hello_frame_one_over", Stage::Hello, false, ADMISSION_MAX_PAYLOAD + 1, kTooLarge},
        OversizeCase{"auth_record_full_size", Stage::Auth, true, MAX_RECORD_PLAINTEXT, kBadRecordSize},
        OversizeCase{"auth_frame_64k", Stage::Auth, false, 64 * 1024, kTooLarge}),
    [](const auto& info) { return std::string(info.param.what); });

// A Hello of the largest size allowed before admission is still served; one
// byte more is not.
TEST(SessionTest, LargestHelloBeforeAdmission) {
    for (const std::uint32_t payload : {ADMISSION_MAX_PAYLOAD, ADMISSION_MAX_PAYLOAD + 1}) {
        Harness h;
        Viewer v = Viewer::open(h);
        // Built by hand to hit an exact size: type 1, the length, four letters, version 6 and the
        // flags. Just the two low bytes of the length are filled in, so the payload must stay
        // below 65536.
        std::vector<std::uint8_t> frame = {1, static_cast<std::uint8_t>(payload), static_cast<std::uint8_t>(payload >> 8),
                                           0, 0, 'V', 'E', 'L', 'K', 6, 0, HELLO_FLAGS_SCREEN};
        // Pads with 'a' up to the exact length, which makes the viewer's name as long as the limit
        // allows, or one byte longer.
        frame.resize(FRAME_HEADER_LEN + payload, 'a');
        ASSERT_TRUE(v.channel->writer.write_all(frame));  // one record
        auto c = v.challenge();
        if (payload == ADMISSION_MAX_PAYLOAD) {
            EXPECT_TRUE(c) << c.error().text;
        } else {
            EXPECT_FALSE(c);
            auto r = v.wait_host();
            ASSERT_FALSE(r);
            // The whole frame is in one record, so the record's length is refused before the
            // frame's is looked at.
            EXPECT_EQ(r.error().text, kBadRecordSize);
        }
    }
}

// Once admitted, the viewer's records and frames may be full size again.
TEST(SessionTest, AdmittedViewerMaySendLargeMessages) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    // 200 KiB is more than three times the 64 KiB frame that is refused before admission.
    ASSERT_TRUE(v.send(Clipboard{std::string(200 * 1024, 'x')}));
    // The answer can come just after the large message was read completely, so it proves that the
    // loop got past it.
    ASSERT_TRUE(v.send(SetResolution{1280, 720}));  // answered with a Notice by the harness's loop
    bool noticed = false;
    // The stream's FrameEnd may arrive ahead of the notice, so a few other messages are allowed
    // for.
    for (int i = 0; i < 10 && !noticed; ++i) {
        auto m = v.next();
        ASSERT_TRUE(m) << m.error().text;
        noticed = std::holds_alternative<Notice>(*m);
    }
    EXPECT_TRUE(noticed);
    EXPECT_TRUE(v.bye_and_wait());
}

// A failed session's clean-up must not take the gate: a viewer arriving
// meanwhile is served, and the clean-up leaves that viewer's record alone.
TEST(SessionTest, CleanUpAfterAFailureDoesNotTurnAViewerAway) {
    Harness h;
    // Declared before the lock so that the lock is let go first on every way out.
    std::optional<Viewer> failing;
    std::optional<Viewer> arriving;
    std::unique_lock hold(h.host->active_session_mutex);  // the failed session's clean-up waits here
    failing.emplace(Viewer::open(h));
    // A proof where the Hello is due makes the session fail, and its clean-up then stops at the
    // mutex held here.
    ASSERT_TRUE(failing->send(Auth{}));  // not a Hello
    EXPECT_FALSE(failing->next());       // the session returned and closed; its clean-up is next

    arriving.emplace(Viewer::open(h));
    ASSERT_TRUE(arriving->hello(HELLO_FLAGS_CHAT, "Bob"));
    // Getting a challenge shows that the gate is free even though the failed session has not
    // finished cleaning up.
    auto c = arriving->challenge();
    ASSERT_TRUE(c) << c.error().text;
    ASSERT_TRUE(arriving->auth(kAccessCode));
    // SessionInfo leaves before the session registers, so it arrives even with the mutex still
    // held.
    auto info = arriving->next();
    ASSERT_NE(info_of(info), nullptr);
    EXPECT_TRUE(info_of(info)->accepted);
    hold.unlock();  // both now race for the record

    auto r = failing->wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "αναμενόταν Hello");
    // Whichever thread takes the mutex first, Bob must end up registered: a clean-up that cleared
    // the record without checking whose it is would remove him.
    ASSERT_TRUE(registered(h));
    EXPECT_EQ(host_peer_name(*h.host), "«Bob» (127.0.0.1)");
    EXPECT_TRUE(arriving->bye_and_wait());
}

// The admission slot a session is given goes back once the viewer is
// admitted or refused, on every path.
TEST(SessionTest, AdmissionSlotGoesBackOnceDecided) {
    Harness h;
    AdmissionLimit limit(2, 2);
    {
        // Put together by hand because Viewer::open has no way to pass a slot.
        Viewer v;
        v.host_result = h.serve_one("127.0.0.1", limit.try_take("a"));
        auto ch = client_handshake(h.connect(), false, 0);
        ASSERT_TRUE(ch);
        v.channel.emplace(std::move(*ch));
        ASSERT_TRUE(v.hello(HELLO_FLAGS_SCREEN, "Anna"));
        ASSERT_TRUE(v.challenge());
        // The host is still waiting for the proof, so the place is taken.
        EXPECT_EQ(limit.in_use(), 1u);
        ASSERT_TRUE(v.auth("wrong"));
        ASSERT_TRUE(v.next());  // the refusal
        EXPECT_TRUE(v.wait_host());
        EXPECT_EQ(limit.in_use(), 0u);
    }
    {
        Viewer v;
        v.host_result = h.serve_one("127.0.0.1", limit.try_take("a"));
        auto ch = client_handshake(h.connect(), false, 0);
        ASSERT_TRUE(ch);
        v.channel.emplace(std::move(*ch));
        ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
        // Read without waiting, so the slot has to go back before the viewer gets its SessionInfo.
        // Kept for longer, it would let running sessions use up the places meant for newcomers.
        EXPECT_EQ(limit.in_use(), 0u);  // the session runs without it
        EXPECT_TRUE(v.bye_and_wait());
    }
}

// ---- The accept loop ----------------------------------------------------------------

TEST(SessionTest, TwoViewersAtOnceThroughTheListener) {
    // Two viewers arrive together at a host that serves one. Which of them wins is up to the
    // threads, so the test accepts either and continues with the winner.
    Harness h;
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->local_port();
    std::thread([host = h.host, l = std::move(*listener)]() mutable { run_listener(host, std::move(l)); }).detach();

    auto open = [&] {
        auto s = TcpStream::connect("127.0.0.1", port, Millis(3000));
        EXPECT_TRUE(s);
        (void)s->set_read_timeout(Millis(10000));
        auto ch = client_handshake(std::move(*s), false, 0);
        EXPECT_TRUE(ch);
        return std::move(*ch);
    };
    SecureChannel a = open();
    SecureChannel b = open();
    ASSERT_TRUE(write_message(a.writer, Hello{6, HELLO_FLAGS_CHAT, "A"}));
    ASSERT_TRUE(write_message(b.writer, Hello{6, HELLO_FLAGS_CHAT, "B"}));
    auto ca = read_message(a.reader);
    auto cb = read_message(b.reader);
    // As two bools, unequal means that one read succeeded and the other failed; two challenges or
    // none would both be wrong.
    ASSERT_NE(static_cast<bool>(ca), static_cast<bool>(cb));  // exactly one got a challenge
    SecureChannel& in = ca ? a : b;
    const auto& nonce = std::get<AuthChallenge>(ca ? *ca : *cb).nonce;
    // The proof needs the winner's own transcript as well as its nonce, so both are taken from the
    // same channel.
    ASSERT_TRUE(write_message(in.writer, Auth{password_proof(kAccessCode, nonce, in.transcript)}));
    auto info = read_message(in.reader);
    ASSERT_TRUE(info);
    EXPECT_TRUE(std::get<SessionInfo>(*info).accepted);
    ASSERT_TRUE(write_message(in.writer, Bye{}));
    EXPECT_TRUE(eventually([&] { return !h.host->session_gate.is_held(); }));
    std::this_thread::sleep_for(milliseconds(100));  // the losing session's thread returns
    // The loser was turned away because the host was busy, and that must not show up as a session
    // error.
    for (const auto& line : h.status.all()) EXPECT_EQ(line.find("Σφάλμα"), std::string::npos) << line;
}

// Connections from one address beyond the limit are closed at once; a place
// comes back when one of them leaves, and an admitted session holds none.
TEST(SessionTest, DirectConnectionsInAdmissionAreCappedPerAddress) {
    HarnessOptions o;
    // Long enough that the silent connections keep their places throughout the test and do not
    // lose them to the time-out.
    o.timing.admission_read_timeout = Millis(30000);
    Harness h(o);
    auto listener = TcpListener::bind("127.0.0.1", 0);
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->local_port();
    // The loop is stopped and joined on every way out of the test.
    struct Loop {
        std::atomic<bool> running{true};
        std::uint16_t port = 0;
        std::thread thread;
        ~Loop() {
            // The order counts: the flag is lowered first, then a connection frees the thread from
            // its blocking accept, and then it can be joined. The loop is declared after the
            // listener and the harness, so this runs while both still exist.
            running = false;
            { auto wake = TcpStream::connect("127.0.0.1", port, Millis(3000)); }  // lets the loop see the flag
            thread.join();
        }
    } loop;
    // Set before the thread starts, since the destructor needs it to wake the loop.
    loop.port = port;
    loop.thread = std::thread([&] {
        run_accept_loop(h.host, [&] { return listener->accept(); }, [&] { return loop.running.load(); });
    });
    auto dial = [&] {
        auto s = TcpStream::connect("127.0.0.1", port, Millis(3000));
        EXPECT_TRUE(s);
        (void)s->set_read_timeout(Millis(5000));
        return std::move(*s);
    };
    std::vector<TcpStream> silent;
    // These peers send no greeting, so each stays in admission and holds its place.
    for (std::size_t i = 0; i < DIRECT_ADMISSION_PER_ADDRESS; ++i) silent.push_back(dial());
    ASSERT_TRUE(eventually([&] { return h.host->direct_admission.in_use() == DIRECT_ADMISSION_PER_ADDRESS; }));

    TcpStream extra = dial();
    std::uint8_t b = 0;
    auto n = extra.read(std::span<std::uint8_t>(&b, 1));
    ASSERT_TRUE(n) << n.error().text;  // closed, not left waiting
    // A successful read of 0 bytes is an orderly close by the other side; a host that merely left
    // the connection waiting would give a time-out error.
    EXPECT_EQ(*n, 0u);

    // Destroying the stream closes it, and the host gives the place back when it notices, hence
    // the polling.
    silent.pop_back();
    ASSERT_TRUE(eventually([&] { return h.host->direct_admission.in_use() == DIRECT_ADMISSION_PER_ADDRESS - 1; }));
    // Takes the place just freed. Had it not come back, this connection would be closed like the
    // extra one.
    auto ch = client_handshake(dial(), false, 0);
    ASSERT_TRUE(ch);
    ASSERT_TRUE(write_message(ch->writer, Hello{6, HELLO_FLAGS_CHAT, "Anna"}));
    auto c = read_message(ch->reader);
    ASSERT_TRUE(c);
    ASSERT_TRUE(write_message(ch->writer, Auth{password_proof(kAccessCode, std::get<AuthChallenge>(*c).nonce, ch->transcript)}));
    auto info = read_message(ch->reader);
    ASSERT_TRUE(info);
    EXPECT_TRUE(std::get<SessionInfo>(*info).accepted);
    // Back to one below the limit with the session still running: the admitted viewer gave its
    // place up.
    EXPECT_EQ(h.host->direct_admission.in_use(), DIRECT_ADMISSION_PER_ADDRESS - 1);
    ASSERT_TRUE(write_message(ch->writer, Bye{}));
    EXPECT_TRUE(eventually([&] { return !h.host->session_gate.is_held(); }));

    silent.clear();
    EXPECT_TRUE(eventually([&] { return h.host->direct_admission.in_use() == 0; }));
}

TEST(SessionTest, FailingAcceptPausesBeforeRetrying) {
    Harness h;
    int calls = 0;
    // Runs on the test's own thread, which works because the second function ends the loop: it is
    // true for the calls 0, 1 and 2, so accept is tried three times.
    run_accept_loop(
        h.host, [&]() -> Result<TcpStream> { return fail(ErrorKind::Other, "accept: too many open files"); },
        [&] { return calls++ < 3; });
    EXPECT_EQ(h.status.all(), std::vector<std::string>(3, "Σφάλμα αποδοχής: accept: too many open files"));
    // One 250 ms pause per failure keeps a lasting error from turning the loop into a busy one.
    // The harness logs the pauses, so the test does not spend the time.
    EXPECT_EQ(h.pauses.all(), std::vector<std::string>(3, "250"));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

using namespace host_testing;

// The session with the program's own receive loop and clipboard thread: a
// chat text reaches the chat sink as kind 1, Bye ends the session.
TEST(SessionWiringTest, ChatSessionWithTheRealReceiveLoop) {
    Harness h;
    HostOptions o;
    o.on_status = [&](const std::string& s) { h.status.add(s); };
    o.identity = h.host->identity;
    o.access_code = kAccessCode;
    // The system's hooks are taken whole, then input and display are put back to the harness's
    // fakes, so the test does not touch the machine it runs on.
    o.hooks = system_session_hooks();
    o.hooks.input_injector = h.host->hooks.input_injector;
    o.hooks.display_settings = h.host->hooks.display_settings;
    auto real = host_state_new(std::move(o));
    // The harness set its sink on its own host, so this host needs another to feed the same log.
    real->chat_sink.set([&](std::uint8_t kind, const std::string& text) {
        h.notices.add(std::to_string(kind) + ":" + text);
    });
    auto saved = h.host;
    // serve_one runs its session on whatever host the harness holds, so the swap sends the viewer
    // to the real hooks.
    h.host = real;
    {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode);
        ASSERT_TRUE(a.reply);
        ASSERT_TRUE(std::holds_alternative<SessionInfo>(*a.reply));
        ASSERT_TRUE(v.send(Chat{"καλημέρα"}));
        // The loop reads in order, so the text sent before the Bye has been delivered by the time
        // the session ends.
        EXPECT_TRUE(v.bye_and_wait());
    }
    // The host's own notices have kind 2 and the peer's text kind 1, and the text must lie between
    // the opening and the closing one.
    EXPECT_EQ(h.notices.all(), (std::vector<std::string>{"2:Συνδέθηκε «Anna» (127.0.0.1).", "1:καλημέρα",
                                                         "2:Η σύνδεση έκλεισε."}));
    EXPECT_FALSE(real->session_gate.is_held());
    h.host = saved;
}

}  // namespace
}  // namespace vantrel

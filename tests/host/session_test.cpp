#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/session_support.h"

namespace vantrel {
namespace {

using namespace host_testing;
using std::chrono::milliseconds;

const SessionInfo* info_of(const Result<Message>& m) { return m ? std::get_if<SessionInfo>(&*m) : nullptr; }

bool eventually(const std::function<bool()>& cond, int ms = 5000) {
    for (int i = 0; i < ms / 5; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return cond();
}

// The host registers the session just after its SessionInfo left.
bool registered(Harness& h) {
    return eventually([&] { return host_peer_name(*h.host).has_value() && host_session_writer(*h.host) != nullptr; });
}

// ---- The admission table ----------------------------------------------------

enum class Expect { Accepted, WrongPassword, Refused };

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

TEST_P(AdmissionTest, DecidesByTheRulesInOrder) {
    const AdmissionCase& c = GetParam();
    HarnessOptions o;
    o.strict = c.strict;
    o.permanent = c.permanent;
    o.prompt = c.prompt;
    Harness h(o);
    Viewer v = Viewer::open(h);
    const Attempt a = attempt(v, HELLO_FLAGS_SCREEN, "  Anna ", c.password);
    EXPECT_EQ(a.challenge.flags, c.challenge_flags);
    ASSERT_TRUE(a.reply) << a.reply.error().text;
    EXPECT_EQ(h.prompt_calls.load(), c.asked ? 1 : 0);
    switch (c.expect) {
        case Expect::Accepted: {
            const SessionInfo* info = info_of(a.reply);
            ASSERT_NE(info, nullptr);
            EXPECT_TRUE(info->accepted);
            EXPECT_EQ(info->width, 1920u);
            EXPECT_EQ(info->height, 1080u);
            EXPECT_EQ(info->features, FEATURE_FRAMES_SHOWN);
            EXPECT_EQ(info->flags, SESSION_CODEC_TILES | SESSION_AUDIO | SESSION_POINTER_HIGHLIGHT |
                                       SESSION_MONITOR_LIST | (c.remember_back ? SESSION_REMEMBER_PASSWORD : 0));
            EXPECT_TRUE(v.bye_and_wait());
            const auto st = h.status.all();
            ASSERT_EQ(st.size(), 2u);
            EXPECT_EQ(st[0], "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (πλακίδια, λήψη GDI)");
            EXPECT_EQ(st[1], "Η σύνδεση με «Anna» (127.0.0.1) έκλεισε. Σε αναμονή.");
            break;
        }
        case Expect::WrongPassword: {
            const SessionInfo* info = info_of(a.reply);
            ASSERT_NE(info, nullptr);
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

const PermanentPassword kAsk{kPermanent, false};
const PermanentPassword kNoAsk{kPermanent, true};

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
        if (flags == HELLO_FLAGS_SCREEN) want.push_back("2:Σύνδεση με τον μόνιμο κωδικό από «Anna» (127.0.0.1).");
        want.push_back("2:Συνδέθηκε «Anna» (127.0.0.1).");
        want.push_back("2:Η σύνδεση έκλεισε.");
        EXPECT_EQ(h.notices.all(), want);
        EXPECT_TRUE(eventually([&] { return h.events.size() == 1; }));
        EXPECT_EQ(h.events.all()[0],
                  std::string("Anna (127.0.0.1)|") + (flags == HELLO_FLAGS_SCREEN ? "screen" : "chat") + "|permanent");
    }
}

// An empty access code must not open a strict host to the empty password.
TEST(SessionTest, EmptyAccessCodeNeverMatches) {
    HarnessOptions o;
    o.access_code = "";
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_SCREEN, "Anna", "");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->accepted);
}

TEST(SessionTest, SessionInfoFlagsOfEachKind) {
    struct Row {
        std::uint8_t hello;
        std::string password;
        std::uint8_t want;
        std::uint32_t width;
    };
    const Row rows[] = {
        {HELLO_FLAGS_SCREEN, kPermanent, 0x01 | 0x80 | 0x40 | 0x14, 1920},
        {HELLO_FLAGS_SCREEN & ~HELLO_REMEMBER_PASSWORD, kPermanent, 0x01 | 0x80 | 0x14, 1920},
        {HELLO_BASE, kAccessCode, 0x01, 1920},
        {HELLO_FLAGS_CHAT, kAccessCode, 0x01 | 0x80 | 0x20 | 0x10, 0},
        {HELLO_FLAGS_FILES, kPermanent, 0x01 | 0x80 | 0x40 | 0x20 | 0x10, 0},
        {HELLO_FLAGS_VIEWER_CALL & ~HELLO_MONITOR_LIST, kAccessCode, 0x01 | 0x80 | 0x20, 0},
    };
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
        if ((r.hello & HELLO_NOT_SCREEN) == 0) EXPECT_EQ(h.stream_had_encoder.load(), r.codec == SESSION_CODEC_H264);
        if (r.codec == SESSION_CODEC_H264 && (r.hello & HELLO_NOT_SCREEN) == 0)
            EXPECT_EQ(h.status.all().at(0), "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (H.264, λήψη GDI)");
    }
}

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
    EXPECT_EQ(std::get<ScreenSize>(*size), (ScreenSize{1920, 1080}));
    auto r = v.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ο H.264 encoder δεν ξεκίνησε");
    EXPECT_EQ(h.status.all().back(), "Σφάλμα συνεδρίας: ο H.264 encoder δεν ξεκίνησε");
}

// ---- Refusals before the challenge ----------------------------------------------

TEST(SessionTest, OtherVersionClosesWithoutAnswer) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_TRUE(v.hello(HELLO_FLAGS_SCREEN, "Anna", 5));
    auto m = v.next();
    EXPECT_FALSE(m);
    auto r = v.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text,
              "ο άλλος υπολογιστής έχει διαφορετική έκδοση Vantrel (5, εδώ 6) — ενημερώστε και τους δύο από το " +
                  download_page_url());
    EXPECT_EQ(h.status.all(), std::vector<std::string>{"Σφάλμα συνεδρίας: " + r.error().text});
}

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
        EXPECT_FALSE(h.host->session_gate.is_held());
    }
}

TEST(SessionTest, BusyHostClosesAfterHelloSilently) {
    Harness h;
    Viewer first = Viewer::open(h);
    ASSERT_NE(info_of(attempt(first, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    const std::size_t lines = h.status.size();

    Viewer second = Viewer::open(h);
    ASSERT_TRUE(second.hello(HELLO_FLAGS_SCREEN, "Bob"));
    auto m = second.next();
    EXPECT_FALSE(m);  // closed, nothing sent
    auto r = second.wait_host();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "ήδη σε σύνδεση");
    EXPECT_EQ(r.error().kind, ErrorKind::Reset);
    EXPECT_EQ(h.status.size(), lines);
    EXPECT_EQ(host_peer_name(*h.host), "«Anna» (127.0.0.1)");

    // A call of the `call` command is served meanwhile.
    Viewer caller = Viewer::open(h);
    auto c = attempt(caller, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:bad-ticket", "");
    const SessionInfo* refusal = info_of(c.reply);
    ASSERT_NE(refusal, nullptr);  // served (and refused: the ticket is bad)
    EXPECT_FALSE(refusal->accepted);
    EXPECT_TRUE(caller.wait_host());
    EXPECT_TRUE(first.bye_and_wait());
}

// ---- Calls of the `call` command ------------------------------------------------

TEST(SessionTest, CallTicketAdmitsACallAndNothingMore) {
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    o.ticket_caller = "Μαρία";
    Harness h(o);
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "anything\x01T:good-ticket", "not looked at");
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->accepted);
    EXPECT_EQ(info->flags, 0x01 | 0x80 | 0x20);
    ASSERT_TRUE(eventually([&] { return h.receive_inputs_seen.load(); }));  // the receive thread runs
    EXPECT_EQ(h.tickets_checked, std::vector<std::string>{"good-ticket"});
    EXPECT_EQ(h.prompt_calls.load(), 0);
    // Only the call: no files and no chat texts.
    EXPECT_FALSE(h.receive_had_files.load());
    EXPECT_FALSE(h.receive_had_chat.load());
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
    EXPECT_EQ(std::get<Notice>(*refused).text, "Δεν άλλαξε η ανάλυση: η οθόνη δεν δίνει λίστα αναλύσεων");
    EXPECT_TRUE(v.bye_and_wait());
    EXPECT_TRUE(h.display->entries().empty());
    EXPECT_EQ(h.clipboard_starts.load(), 0);
    EXPECT_EQ(h.stream_runs.load(), 0);
    EXPECT_TRUE(h.status.all().empty());
    EXPECT_EQ(h.notices.all(), std::vector<std::string>{"2:Συνδέθηκε «Μαρία» (127.0.0.1)."});
    EXPECT_EQ(h.events.size(), 0u);
}

TEST(SessionTest, InvalidTicketIsAWrongPassword) {
    Harness h;
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CALL_COMMAND, "Bob\x01T:forged", kAccessCode);
    const SessionInfo* info = info_of(a.reply);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->accepted);  // even with the right access code as proof
    EXPECT_TRUE(v.wait_host());
    EXPECT_EQ(h.status.all(), std::vector<std::string>{"Απορρίφθηκε σύνδεση (127.0.0.1): λάθος κωδικός."});
    EXPECT_EQ(h.pauses.all(), std::vector<std::string>{"2000"});
    EXPECT_EQ(h.host->wrong_password_count.load(), 1u);
}

TEST(SessionTest, TicketWithoutCallFlagsIsIgnored) {
    Harness h;
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_CHAT, "Bob\x01T:good-ticket", kAccessCode);
    ASSERT_NE(info_of(a.reply), nullptr);
    ASSERT_TRUE(registered(h));
    EXPECT_TRUE(h.tickets_checked.empty());
    EXPECT_EQ(host_peer_name(*h.host), "«Bob» (127.0.0.1)");
    ASSERT_TRUE(eventually([&] { return h.receive_inputs_seen.load(); }));
    EXPECT_TRUE(h.receive_had_files.load());
    EXPECT_TRUE(h.receive_had_chat.load());
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(SessionTest, FileNumbersGrowAcrossSessions) {
    Harness h;
    for (int round = 0; round < 2; ++round) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_FILES, "Bob", kAccessCode);
        ASSERT_NE(info_of(a.reply), nullptr);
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
    HarnessOptions o;
    o.strict = false;
    o.permanent = kAsk;
    Harness h(o);
    auto once = [&](const std::string& pw) {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_SCREEN, "Anna", pw);
        const SessionInfo* info = info_of(a.reply);
        EXPECT_NE(info, nullptr);
        if (info && info->accepted) return (void)v.bye_and_wait();
        (void)v.wait_host();
    };
    for (int i = 0; i < 6; ++i) once("wrong");
    EXPECT_EQ(h.pauses.all(), (std::vector<std::string>{"2000", "2000", "2000", "2000", "30000", "30000"}));
    once("");  // admitted without a password: the count stays
    once("wrong");
    EXPECT_EQ(h.pauses.all().back(), "30000");
    once(kAccessCode);  // resets
    once("wrong");
    EXPECT_EQ(h.pauses.all().back(), "2000");
    once(kPermanent);  // resets too
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);
}

TEST(SessionTest, WrongPasswordPauseHoldsTheGate) {
    HarnessOptions o;
    Harness h(o);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> pausing{false};
    // Replace the harness's sleep through a host of our own with a blocking pause.
    HostOptions ho;
    ho.on_status = [&](const std::string& s) { h.status.add(s); };
    ho.identity = h.host->identity;
    ho.access_code = kAccessCode;
    ho.hooks = h.host->hooks;
    ho.timing.sleep = [&](Millis d) {
        if (d >= Millis(1000)) {
            pausing = true;
            released.wait();
        } else {
            std::this_thread::sleep_for(d);
        }
    };
    auto blocking = host_state_new(std::move(ho));
    auto saved = h.host;
    h.host = blocking;
    Viewer wrong = Viewer::open(h);
    auto a = attempt(wrong, HELLO_FLAGS_SCREEN, "Eve", "guess");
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
    release.set_value();
    EXPECT_TRUE(wrong.wait_host());
    EXPECT_FALSE(blocking->session_gate.is_held());
    h.host = saved;
}

// ---- Consent and the limiter ------------------------------------------------------

TEST(SessionTest, RepeatedRefusalsLockThePeerOut) {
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
    h.clock_seconds += 1;
    once(" eve ");  // same peer: trimmed, case folded
    EXPECT_EQ(h.prompt_calls.load(), 3);
    auto st = h.status.all();
    ASSERT_GE(st.size(), 2u);
    EXPECT_EQ(st[st.size() - 2],
              "Απορρίφθηκε αυτόματα αίτημα από «eve» (127.0.0.1): πολλά αιτήματα που δεν έγιναν δεκτά. Ξανά σε 5 λεπτά.");
    EXPECT_EQ(st.back(), "Απορρίψατε τη σύνδεση από «eve» (127.0.0.1).");
    h.clock_seconds += 240;
    once("Eve");
    EXPECT_EQ(h.prompt_calls.load(), 3);
    EXPECT_NE(h.status.all()[h.status.size() - 2].find("Ξανά σε 1 λεπτά."), std::string::npos);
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
    EXPECT_NE(h.status.all()[h.status.size() - 2].find("Ξανά σε 2 λεπτά."), std::string::npos);
}

// The prompt sees the name and the address apart, so a crafted name cannot
// pass for another origin or mode.
TEST(SessionTest, ConsentRequestKeepsNameAddressAndModeApart) {
    HarnessOptions o;
    o.prompt = PromptKind::Yes;
    Harness h(o);
    const std::string crafted = "Eve» (10.0.0.1)\x01";
    Viewer v = Viewer::open(h);
    auto a = attempt(v, HELLO_FLAGS_FILES, crafted + "call", kAccessCode);
    ASSERT_NE(info_of(a.reply), nullptr);
    EXPECT_TRUE(v.bye_and_wait());
    std::lock_guard lock(h.prompt_mutex);
    ASSERT_EQ(h.prompt_requests.size(), 1u);
    const ConsentRequest& r = h.prompt_requests[0];
    EXPECT_EQ(r.name, crafted + "call");
    EXPECT_EQ(r.address, "127.0.0.1");
    EXPECT_EQ(r.mode, "files");
    EXPECT_EQ(r.label, "«" + crafted + "call» (127.0.0.1)");
    EXPECT_EQ(consent_request_bytes(r), r.label + "\x01" "files");
    EXPECT_EQ(consent_request_bytes(ConsentRequest{"A", "1.2.3.4", "", "«A» (1.2.3.4)"}), "«A» (1.2.3.4)");
}

// ---- Later screen requests, clipboard and clean-up --------------------------------

TEST(SessionTest, ChatSessionAsksForTheScreen) {
    for (bool yes : {false, true}) {
        HarnessOptions o;
        o.prompt = PromptKind::Yes;
        Harness h(o);
        Viewer v = Viewer::open(h);
        ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
        ASSERT_TRUE(registered(h));
        EXPECT_EQ(h.status.all().at(0), "Συνδέθηκε «Anna» (127.0.0.1) χωρίς οθόνη (chat, αρχεία, κλήση).");
        EXPECT_EQ(h.clipboard_starts.load(), 0);  // a chat peer never reaches the clipboard
        h.prompt_answer = yes;
        ASSERT_TRUE(v.send(ScreenRequest{}));
        auto m = v.next();
        ASSERT_TRUE(m);
        if (!yes) {
            EXPECT_EQ(std::get<Notice>(*m).text, "Δεν δέχτηκαν να δείτε την οθόνη.");
        } else {
            EXPECT_EQ(std::get<ScreenSize>(*m), (ScreenSize{1920, 1080}));
            auto frame = v.next();
            ASSERT_TRUE(frame);
            EXPECT_TRUE(std::holds_alternative<FrameEnd>(*frame));
            EXPECT_EQ(h.status.all().at(1), "⚠ Ο υπολογιστής ελέγχεται από «Anna» (127.0.0.1) (πλακίδια, λήψη GDI)");
            EXPECT_TRUE(eventually([&] { return h.clipboard_starts.load() == 1; }));
        }
        {
            std::lock_guard lock(h.prompt_mutex);
            ASSERT_EQ(h.prompt_requests.size(), 2u);
            EXPECT_EQ(h.prompt_requests[1].mode, "");  // the screen question names no mode
        }
        EXPECT_TRUE(v.bye_and_wait());
        EXPECT_EQ(h.stream_runs.load(), yes ? 1 : 0);
    }
}

TEST(SessionTest, ScreenSessionStartsTheClipboard) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    EXPECT_TRUE(eventually([&] { return h.clipboard_starts.load() == 1; }));
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(SessionTest, CaptureFailureIsNotAWrongPassword) {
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
    EXPECT_EQ(h.host->wrong_password_count.load(), 0u);
}

TEST(SessionTest, DisplayModeRestoredAfterTheReceiveThreadEnded) {
    Harness h;
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(v.send(SetResolution{1280, 720}));
    auto m = v.next();  // the streaming fake's FrameEnd, then the notice
    if (m && std::holds_alternative<FrameEnd>(*m)) m = v.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(std::get<Notice>(*m).text, "Ανάλυση 1280×720");
    EXPECT_TRUE(v.bye_and_wait());
    EXPECT_EQ(h.display->entries(), (std::vector<std::string>{"change 1280", "restore after receive"}));
}

TEST(SessionTest, ChatPeerCannotChangeTheDisplayMode) {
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
    EXPECT_EQ(send_text_to_peer(*h.host, "γεια"), std::nullopt);
    auto chat = v.next();
    ASSERT_TRUE(chat);
    EXPECT_EQ(std::get<Chat>(*chat).text, "γεια");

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
    Viewer v = Viewer::open(h, "μέσω internet");
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    EXPECT_EQ(host_peer_name(*h.host), "«Anna» (μέσω internet)");
    EXPECT_TRUE(v.bye_and_wait());
}

TEST(SessionTest, ChatSessionSendsKeepAlives) {
    HarnessOptions o;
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
    auto served = h.serve_one();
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
    EXPECT_GE(took, milliseconds(1400));
    EXPECT_LT(took, milliseconds(6000));
    EXPECT_FALSE(h.host->session_gate.is_held());
}

TEST(SessionTest, AdmittedSessionUsesTheLongerReadTimeOut) {
    HarnessOptions o;
    o.timing.admission_read_timeout = Millis(100);
    o.timing.read_timeout = Millis(600);
    Harness h(o);
    Viewer v = Viewer::open(h);
    ASSERT_NE(info_of(attempt(v, HELLO_FLAGS_SCREEN, "Anna", kAccessCode).reply), nullptr);
    ASSERT_TRUE(registered(h));
    std::this_thread::sleep_for(milliseconds(300));  // beyond the admission time-out: still on
    EXPECT_TRUE(host_peer_name(*h.host));
    EXPECT_TRUE(v.wait_host());  // the silent viewer is dropped at the read time-out, quietly
    EXPECT_EQ(h.status.all().back(), "Η σύνδεση με «Anna» (127.0.0.1) έκλεισε. Σε αναμονή.");
}

// ---- The accept loop ----------------------------------------------------------------

TEST(SessionTest, TwoViewersAtOnceThroughTheListener) {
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
    ASSERT_NE(static_cast<bool>(ca), static_cast<bool>(cb));  // exactly one got a challenge
    SecureChannel& in = ca ? a : b;
    const auto& nonce = std::get<AuthChallenge>(ca ? *ca : *cb).nonce;
    ASSERT_TRUE(write_message(in.writer, Auth{password_proof(kAccessCode, nonce, in.transcript)}));
    auto info = read_message(in.reader);
    ASSERT_TRUE(info);
    EXPECT_TRUE(std::get<SessionInfo>(*info).accepted);
    ASSERT_TRUE(write_message(in.writer, Bye{}));
    EXPECT_TRUE(eventually([&] { return !h.host->session_gate.is_held(); }));
    std::this_thread::sleep_for(milliseconds(100));  // the losing session's thread returns
    for (const auto& line : h.status.all()) EXPECT_EQ(line.find("Σφάλμα"), std::string::npos) << line;
}

TEST(SessionTest, FailingAcceptPausesBeforeRetrying) {
    Harness h;
    int calls = 0;
    run_accept_loop(
        h.host, [&]() -> Result<TcpStream> { return fail(ErrorKind::Other, "accept: too many open files"); },
        [&] { return calls++ < 3; });
    EXPECT_EQ(h.status.all(), std::vector<std::string>(3, "Σφάλμα αποδοχής: accept: too many open files"));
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
    o.hooks = system_session_hooks();
    o.hooks.input_injector = h.host->hooks.input_injector;
    o.hooks.display_settings = h.host->hooks.display_settings;
    auto real = host_state_new(std::move(o));
    real->chat_sink.set([&](std::uint8_t kind, const std::string& text) {
        h.notices.add(std::to_string(kind) + ":" + text);
    });
    auto saved = h.host;
    h.host = real;
    {
        Viewer v = Viewer::open(h);
        auto a = attempt(v, HELLO_FLAGS_CHAT, "Anna", kAccessCode);
        ASSERT_TRUE(a.reply);
        ASSERT_TRUE(std::holds_alternative<SessionInfo>(*a.reply));
        ASSERT_TRUE(v.send(Chat{"καλημέρα"}));
        EXPECT_TRUE(v.bye_and_wait());
    }
    EXPECT_EQ(h.notices.all(), (std::vector<std::string>{"2:Συνδέθηκε «Anna» (127.0.0.1).", "1:καλημέρα",
                                                         "2:Η σύνδεση έκλεισε."}));
    EXPECT_FALSE(real->session_gate.is_held());
    h.host = saved;
}

}  // namespace
}  // namespace vantrel

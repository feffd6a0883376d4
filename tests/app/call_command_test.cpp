/*
 * Tests the call command from the ticket reply to the end of the call. `CallRun` supplies the
 * command's dependencies: canned web replies, silent audio, and windows and boxes that record what
 * they were asked to show. The connection itself is made with `viewer_connect` to a
 * `ScriptedHost`, whose script plays the called computer message by message. Tests run the
 * command, join the host where there is one, and only then read what both sides recorded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <variant>

#include "app/call_command.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "transport/device_id.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::HostLink;
using testing::ScratchDir;
using testing::ScopedEnv;
using testing::ScriptedHost;

// Builds the reply through the JSON body parser, so the cases start from body text; the empty body
// of the 404 case goes the same way.
JsonResponse reply(std::uint32_t status, std::string_view body) { return {status, json_parse_body(body)}; }

// Covers how a web reply becomes a ticket or an error text. Only status 200 with a text ticket
// succeeds. A missing or empty name falls back to the grouped ID. On failure the service's own
// message is preferred, then a text naming the status, and a transport error keeps its own text.
TEST(CallCommand, TicketReplies) {
    const DeviceId callee = 123456789;
    struct Case {
        Result<JsonResponse> reply;
        // Set for replies that must succeed; when empty, `error` holds the exact text expected
        // instead.
        std::optional<CallTicket> ok;
        std::string error;
    };
    const Case cases[] = {
        {reply(200, R"({"ticket":"t-1","message":"ignored","name":"Άννα"})"), CallTicket{"t-1", "Άννα"}, ""},
        {reply(200, R"({"ticket":"t-2"})"), CallTicket{"t-2", "ID 123 456 789"}, ""},
        {reply(200, R"({"ticket":"t-3","name":""})"), CallTicket{"t-3", "ID 123 456 789"}, ""},
        {reply(201, R"({"ticket":"t-4"})"), std::nullopt, "το vantrel.example απάντησε 201"},
        {reply(200, R"({"ticket":42,"message":"όχι"})"), std::nullopt, "όχι"},
        {reply(403, R"({"message":"Ο λογαριασμός δεν επιτρέπει κλήσεις"})"), std::nullopt,
         "Ο λογαριασμός δεν επιτρέπει κλήσεις"},
        {reply(404, ""), std::nullopt, "το vantrel.example απάντησε 404"},
        {fail(ErrorKind::TimedOut, "λήξη χρόνου"), std::nullopt, "λήξη χρόνου"},
    };
    for (const Case& c : cases) {
        const auto got = call_ticket_from(c.reply, callee);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got->ticket, c.ok->ticket);
            EXPECT_EQ(got->display_name, c.ok->display_name);
        } else {
            ASSERT_FALSE(got.has_value()) << got->ticket;
            EXPECT_EQ(got.error(), c.error);
        }
    }
    // The ID goes out as text padded to nine digits, so 42 keeps its leading zeros.
    EXPECT_EQ(call_ticket_body(42), R"({"device_id":"000000042"})");
    // 75 s is 1 * 60 + 15. 3599 is the last value without an hour part; 3725 is 3600 + 2 * 60 + 5,
    // and its minutes are then padded to two digits.
    EXPECT_EQ(format_elapsed(75), "1:15");
    EXPECT_EQ(format_elapsed(3599), "59:59");
    EXPECT_EQ(format_elapsed(3725), "1:02:05");
}

// Audio without a device: starting succeeds, no samples are ever handed to the sink, and played
// samples are dropped.
class Quiet : public AudioBackend {
public:
    Status start(VoiceSink) override { return {}; }
    void play(std::span<const std::int16_t>) override {}
    void stop() override {}
};

// The command against a scripted callee, with its windows and boxes played
// by the test: the calling window waits while the call rings, as the real
// one does; the in-call window is hung up by the user at once.
struct CallRun {
    // Held by the window and box callbacks while they append to the lists. The tests read the
    // lists without it, which is sound only after `run_call_command` has returned.
    std::mutex m;
    std::vector<std::string> info, errors, printed;
    std::vector<CallWindowMode> windows;
    std::string ticket_body;
    // What the in-call window answers at once. It is read when the window is shown, so a test may
    // set it until the command runs.
    CallWindowResult in_call_result = CallWindowResult::Answered;

    // The callbacks keep a pointer to this object, so it must outlive the returned dependencies.
    // Tests replace single members of the result to change one step of the call.
    CallCommandDeps deps(const std::string& address) {
        CallCommandDeps d;
        d.load_token = [] { return std::optional<std::string>("token-1"); };
        d.request_ticket = [this](const std::string& body, const std::string&) -> Result<JsonResponse> {
            ticket_body = body;
            return reply(200, R"({"ticket":"TKT","name":"Γραφείο"})");
        };
        // The first argument, the address the command asks for, is ignored and the scripted host's
        // address used instead; password, request and name pass through unchanged, so the host
        // sees the real greeting.
        d.connect = [address](const std::string&, const std::optional<std::string>& password, std::uint8_t request,
                              const std::string& name) { return viewer_connect(address, password, request, name); };
        d.computer_name = [] { return std::string("pc"); };
        d.make_voice = [] { return std::make_shared<Quiet>(); };
        d.show_window = [this](CallWindowMode mode, const std::string&, const std::shared_ptr<CallState>& call,
                               std::uint32_t id) {
            {
                // The lock covers only the append. Holding it during the wait below would block a
                // box or print callback from another thread for as long as the call rings.
                std::lock_guard l(m);
                windows.push_back(mode);
            }
            if (mode == CallWindowMode::InCall) return in_call_result;
            // Polls every 10 ms until the call leaves the ringing phase. The 1000 rounds bound the
            // wait to about 10 s, so a call stuck in ringing cannot hang the test.
            for (int i = 0; i < 1000 && call_is_current(*call, id, CallPhase::Ringing); ++i)
                std::this_thread::sleep_for(10ms);
            return CallWindowResult::Gone;
        };
        d.info_box = [this](const std::string& t) { std::lock_guard l(m); info.push_back(t); };
        d.error_box = [this](const std::string& t) { std::lock_guard l(m); errors.push_back(t); };
        d.print = [this](const std::string& t) { std::lock_guard l(m); printed.push_back(t); };
        d.ring_timeout = 30s;
        return d;
    }
};

// Reduces messages to their wire types in order of arrival, which lets tests check the sequence
// without comparing contents.
std::vector<std::uint8_t> kinds(const std::vector<Message>& ms) {
    std::vector<std::uint8_t> out;
    for (const auto& m : ms) out.push_back(std::visit([](const auto& v) { return v.WIRE_TYPE; }, m));
    return out;
}

using K = std::vector<std::uint8_t>;

// What the called side saw. The script fills it while the command runs, so it is read only after
// `host.join()`.
struct Callee {
    std::optional<Hello> hello;
    std::vector<Message> after;
};

// The full course of an answered call: greeting, call session, request, acceptance, then the local
// user hangs up. The caller must close with HangUp followed by Bye, and print the length.
TEST(CallCommand, AnsweredCallEndsWithHangUpByeAndItsLength) {
    ScratchDir home;
    ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    Callee seen;
    ScriptedHost host([&](HostLink& link) {
        // A failed ASSERT inside the script returns from the lambda alone, so the checks after
        // `join()` are still needed to notice a script that stopped early.
        ASSERT_TRUE(link.open(0x01, "").has_value());
        seen.hello = link.hello;
        // These flags announce a session with audio and no screen, hence the zero width and
        // height. The command goes on to its call request only for such a session.
        ASSERT_TRUE(link.send(SessionInfo{true, 0, 0, SESSION_NOT_SCREEN | SESSION_AUDIO, 0}));
        auto request = link.read();
        ASSERT_TRUE(request.has_value());
        ASSERT_TRUE(std::holds_alternative<CallRequest>(*request));
        ASSERT_TRUE(link.send(CallAccepted{}));
        seen.after = link.drain();
    });
    CallRun run;
    ASSERT_TRUE(run_call_command(cmd::Call{"123 456 789"}, run.deps(host.address())).has_value());
    host.join();
    ASSERT_TRUE(seen.hello.has_value());
    EXPECT_EQ(seen.hello->flags, 0xAD);
    // The ticket travels inside the name, after a 0x01 byte. The escape ends at "T", which is no
    // hexadecimal digit, so the literal holds that byte and then "T:TKT".
    EXPECT_EQ(seen.hello->name, std::string("pc\x01T:TKT"));
    EXPECT_EQ(run.ticket_body, R"({"device_id":"123456789"})");
    const K after = kinds(seen.after);
    // Guards the index below. Other messages may precede the closing pair, so only the last two
    // are fixed.
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], HangUp::WIRE_TYPE);
    EXPECT_EQ(after.back(), Bye::WIRE_TYPE);
    EXPECT_EQ(run.windows, (std::vector<CallWindowMode>{CallWindowMode::Calling, CallWindowMode::InCall}));
    ASSERT_EQ(run.printed.size(), 1u);
    // Matching up to "0:0" accepts any length from 0:00 to 0:09, so a slow machine does not fail
    // the test.
    EXPECT_EQ(run.printed[0].rfind("Κλήση 0:0", 0), 0u) << run.printed[0];
    EXPECT_TRUE(run.info.empty());
}

TEST(CallCommand, ACallTheOtherSideEndsStillReportsItsLength) {
    ScratchDir home;
    ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    ScriptedHost host([&](HostLink& link) {
        ASSERT_TRUE(link.open(0x01, "").has_value());
        ASSERT_TRUE(link.send(SessionInfo{true, 0, 0, SESSION_NOT_SCREEN | SESSION_AUDIO, 0}));
        (void)link.read();
        ASSERT_TRUE(link.send(CallAccepted{}));
        // Leaves the call established for a moment before the other side ends it.
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(link.send(HangUp{}));
        (void)link.drain();
    });
    CallRun run;
    run.in_call_result = CallWindowResult::Gone;
    auto deps = run.deps(host.address());
    // `inner` is copied while the new callback is being built, before the assignment replaces the
    // old one; capturing `deps.show_window` by reference would make the callback call itself.
    deps.show_window = [&, inner = deps.show_window](CallWindowMode mode, const std::string& label,
                                                     const std::shared_ptr<CallState>& call, std::uint32_t id) {
        if (mode != CallWindowMode::InCall) return inner(mode, label, call, id);
        // Unlike the default in-call window, this one stays open until the received HangUp changes
        // the call's phase, again for about 10 s at most.
        for (int i = 0; i < 1000 && call_is_current(*call, id, CallPhase::InCall); ++i) std::this_thread::sleep_for(10ms);
        return CallWindowResult::Gone;  // the window saw the call end elsewhere
    };
    ASSERT_TRUE(run_call_command(cmd::Call{"123456789"}, deps).has_value());
    host.join();
    ASSERT_EQ(run.printed.size(), 1u);
    EXPECT_EQ(run.printed[0].rfind("Κλήση 0:0", 0), 0u);
}

// Being declined and ringing out look the same to the user: one information box, no length
// printed. The two rounds differ in what the host sends and in how the call ends on the wire.
TEST(CallCommand, DeclinedOrUnansweredCallsAreToldInABox) {
    ScratchDir home;
    ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    for (bool declines : {true, false}) {
        std::vector<Message> after;
        ScriptedHost host([&](HostLink& link) {
            ASSERT_TRUE(link.open(0x01, "").has_value());
            ASSERT_TRUE(link.send(SessionInfo{true, 0, 0, SESSION_NOT_SCREEN | SESSION_AUDIO, 0}));
            (void)link.read();
            if (declines) ASSERT_TRUE(link.send(CallDeclined{}));
            after = link.drain();
        });
        CallRun run;
        auto deps = run.deps(host.address());
        deps.ring_timeout = 200ms;  // nobody answers: the caller's own time-out hangs up
        ASSERT_TRUE(run_call_command(cmd::Call{"123456789"}, deps).has_value());
        host.join();
        EXPECT_EQ(run.info, std::vector<std::string>{"Η κλήση προς «Γραφείο» δεν απαντήθηκε."}) << declines;
        EXPECT_TRUE(run.printed.empty());
        const K k = kinds(after);
        ASSERT_FALSE(k.empty());
        EXPECT_EQ(k.back(), Bye::WIRE_TYPE);
        // Only the unanswered round must contain a HangUp, since there the caller ends the ringing
        // itself. Both rounds end with Bye.
        if (!declines) EXPECT_NE(std::find(k.begin(), k.end(), HangUp::WIRE_TYPE), k.end());
    }
}

// Failures before a call exists are shown in a box, yet the command returns success. Each block
// has its own `CallRun`, so its lists start empty.
TEST(CallCommand, ProblemsBeforeTheCallAreToldAndEndWithSuccess) {
    ScratchDir home;
    ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    {
        CallRun run;
        // A loopback port where no listener is expected. The blocks that use it stop before
        // connecting, except the last, which wants the connection to fail.
        auto deps = run.deps("127.0.0.1:1");
        EXPECT_TRUE(run_call_command(cmd::Call{"12345"}, deps).has_value());
        EXPECT_EQ(run.info, std::vector<std::string>{"Γράψτε το 9ψήφιο ID του υπολογιστή που θέλετε να καλέσετε."});
    }
    {
        CallRun run;
        auto deps = run.deps("127.0.0.1:1");
        deps.load_token = [] { return std::optional<std::string>(); };
        // Shows that without an account token the command stops before asking the web service for
        // a ticket.
        bool asked = false;
        deps.request_ticket = [&](const std::string&, const std::string&) -> Result<JsonResponse> {
            asked = true;
            return reply(200, "{}");
        };
        EXPECT_TRUE(run_call_command(cmd::Call{"123456789"}, deps).has_value());
        ASSERT_EQ(run.info.size(), 1u);
        // Looks only for the stem of the word for account, leaving the rest of the wording free.
        EXPECT_NE(run.info[0].find("λογαριασμ"), std::string::npos);
        EXPECT_FALSE(asked);
    }
    {
        CallRun run;
        auto deps = run.deps("127.0.0.1:1");
        deps.request_ticket = [](const std::string&, const std::string&) -> Result<JsonResponse> {
            return reply(403, R"({"message":"Δεν επιτρέπεται"})");
        };
        EXPECT_TRUE(run_call_command(cmd::Call{"123456789"}, deps).has_value());
        EXPECT_EQ(run.info, std::vector<std::string>{"Η κλήση δεν έγινε:\nΔεν επιτρέπεται"});
    }
    {
        // A callee whose program has no calls: the session is not a call session.
        ScriptedHost host([&](HostLink& link) {
            ASSERT_TRUE(link.open(0x01, "").has_value());
            // A screen session with a picture size and without the audio flag: the callee accepted
            // the connection but not as a call, which the command reports as an older program.
            ASSERT_TRUE(link.send(SessionInfo{true, 1280, 720, SESSION_CODEC_TILES, 0}));
            (void)link.drain();
        });
        CallRun run;
        EXPECT_TRUE(run_call_command(cmd::Call{"123456789"}, run.deps(host.address())).has_value());
        host.join();
        EXPECT_EQ(run.info, std::vector<std::string>{"Ο υπολογιστής «Γραφείο» έχει παλιότερη έκδοση Vantrel. "
                                                     "Ενημερώστε τον για να δέχεται κλήσεις."});
        EXPECT_TRUE(run.windows.empty());
    }
    {
        // A failed connection goes to the error box, not the information box. Only the first line
        // is fixed, because the second carries the connection error's own text.
        CallRun run;
        EXPECT_TRUE(run_call_command(cmd::Call{"123456789"}, run.deps("127.0.0.1:1")).has_value());
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].rfind("Δεν έγινε σύνδεση με «Γραφείο»:\n", 0), 0u) << run.errors[0];
    }
}

}  // namespace
}  // namespace vantrel

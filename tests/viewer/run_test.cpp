/*
 * Table-driven checks of the decisions around a viewer session that need no real host: whether the
 * H.264 flag joins the request, which windows a KIVRA_OPEN value opens, and how a session is
 * closed. Probes, senders and the socket shutdown are passed in as lambdas that write to local
 * variables, so each test compares plain values. The closing test also drives a real call state,
 * with null audio, through its phases before it closes the session.
 */
#include "viewer/run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "transport/protocol.h"

namespace vantrel {
namespace {

// The probe's lambda writes to locals by reference and the test reads them straight after the
// call, so with_h264_offer must not return before the probe has finished. A probe that fails still
// counts as run: row two sends HELLO_FLAGS_SCREEN unchanged but expects probe_ran.
TEST(H264OfferTest, TheProbeDecidesWhetherH264IsOffered) {
    struct Case {
        std::uint8_t request;
        bool wanted, probe_works;
        std::uint8_t sent;
        bool probe_ran;
    };
    const Case cases[] = {
        {HELLO_FLAGS_SCREEN, true, true, HELLO_FLAGS_SCREEN | HELLO_H264, true},
        {HELLO_FLAGS_SCREEN, true, false, HELLO_FLAGS_SCREEN, true},
        {HELLO_FLAGS_SCREEN, false, true, HELLO_FLAGS_SCREEN, false},  // KIVRA_CODEC=tiles
        {HELLO_FLAGS_CHAT, true, true, HELLO_FLAGS_CHAT | HELLO_H264, true},
    };
    for (const Case& c : cases) {
        bool ran = false;
        const auto ui = std::this_thread::get_id();
        std::thread::id probe_thread;
        const std::uint8_t sent = with_h264_offer(c.request, c.wanted, [&] {
            ran = true;
            probe_thread = std::this_thread::get_id();
            return c.probe_works;
        });
        EXPECT_EQ(sent, c.sent) << int(c.request) << c.wanted << c.probe_works;
        EXPECT_EQ(ran, c.probe_ran);
        // Checked only if the probe ran: a default thread id differs from ui as well and would
        // prove nothing.
        if (ran) EXPECT_NE(probe_thread, ui);  // on a thread of its own
    }
}

TEST(OpenStepsTest, EachValueOfKivraOpenOpensItsWindows) {
    using S = OpenStep;
    const std::pair<std::optional<std::string>, std::vector<S>> cases[] = {
        {std::nullopt, {}},
        {"", {}},
        {"files", {S::ShowChat, S::PickFile}},  // the chat window first, the picker over it
        {"chat", {S::ShowChat}},
        {"call", {S::StartCall}},
        {"Files", {}},  // compared exactly: a screen session opens nothing
        {"CALL", {}},
        {"chat ", {}},
    };
    for (const auto& [open, steps] : cases) EXPECT_EQ(open_steps(open), steps) << open.value_or("(unset)");
}

// The end of a session as the host sees it: the messages sent, in order,
// and the socket's shutdown among them.
struct EndRecord {
    std::vector<std::string> steps;
    // Any other message becomes "other" and still takes a place in steps, so an unexpected one
    // fails the comparison.
    static std::string name(const Message& m) {
        if (std::holds_alternative<HangUp>(m)) return "HangUp";
        if (std::holds_alternative<Bye>(m)) return "Bye";
        if (std::holds_alternative<CallRequest>(m)) return "CallRequest";
        return "other";
    }
};

TEST(CloseViewerSessionTest, ACallEndsBeforeTheSessionAndTheBoxNeedsAReason) {
    enum class Phase { NoCallState, Idle, Ringing, InCall };
    struct Case {
        Phase phase;
        std::optional<std::string> reason;
        std::vector<std::string> steps;
        std::optional<std::string> box;
    };
    const std::vector<std::string> plain{"Bye", "shutdown"};
    const std::vector<std::string> with_hang_up{"HangUp", "Bye", "shutdown"};
    const Case cases[] = {
        {Phase::NoCallState, std::nullopt, plain, std::nullopt},
        {Phase::Idle, std::nullopt, plain, std::nullopt},
        {Phase::Ringing, std::nullopt, with_hang_up, std::nullopt},
        {Phase::InCall, std::nullopt, with_hang_up, std::nullopt},
        {Phase::InCall, "Ο άλλος υπολογιστής τερμάτισε τη σύνδεση.", with_hang_up,
         "Αποσύνδεση: Ο άλλος υπολογιστής τερμάτισε τη σύνδεση."},
        {Phase::NoCallState, "σύνδεση χάθηκε", plain, "Αποσύνδεση: σύνδεση χάθηκε"},
    };
    for (const Case& c : cases) {
        EndRecord record;
        std::shared_ptr<CallState> call;
        // The phases build on each other: a call that is InCall was rung first and then accepted.
        // For NoCallState the pointer stays null, and closing must cope with that.
        if (c.phase != Phase::NoCallState) {
            CallState::Options o;
            o.is_caller = true;
            o.voice = std::make_shared<NullAudio>();
            o.computer_sound = std::make_shared<NullAudio>();
            // Writes to the same record as the session's sender below, so a HangUp from either
            // path shows its place before Bye. The record is declared before the call and
            // therefore outlives this reference.
            o.sender = [&record](const Message& m) { record.steps.push_back(EndRecord::name(m)); };
            call = call_state_new(std::move(o));
            if (c.phase != Phase::Idle) ASSERT_TRUE(call_ring(*call).started);
            if (c.phase == Phase::InCall) ASSERT_TRUE(call_accept(call, false, 0));
            record.steps.clear();  // the ring's CallRequest is not part of the end
        }
        const auto box = close_viewer_session(
            c.reason, call, [&record](const Message& m) { record.steps.push_back(EndRecord::name(m)); },
            [&record] { record.steps.push_back("shutdown"); });
        EXPECT_EQ(record.steps, c.steps) << int(c.phase);
        EXPECT_EQ(box, c.box) << int(c.phase);
        // Closing must also bring the call state itself back to Idle, beyond sending HangUp.
        if (call) EXPECT_EQ(call_state_get(*call), CallPhase::Idle);
    }
}

}  // namespace
}  // namespace vantrel

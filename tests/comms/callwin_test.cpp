/*
 * Checks the decisions of the call window without opening one. Timer ticks and command ids are fed
 * to CallWindowLogic, and the tests read the actions it returns and the state it keeps: tick,
 * countdown and result. The label helpers, which need no such state, are checked by table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "comms/callwin.h"

namespace vantrel {
namespace {

TEST(CallWindowLogic, CallerLabelsAndOrigins) {
    const std::pair<std::string, CallerName> cases[] = {
        {"«γραφείο» (192.168.1.20)", {"γραφείο", "192.168.1.20"}},
        {"«γραφείο» (μέσω internet)", {"γραφείο", "μέσω internet"}},
        {"«a» (b» (c))", {"a", "b» (c"}},  // split at the first "» (", trailing ")" removed
        {"10.0.0.7", {"10.0.0.7", ""}},
        {"«χωρίς διεύθυνση»", {"«χωρίς διεύθυνση»", ""}},
    };
    // A label without "» (" comes back whole as the name, quotes included, with an empty origin.
    for (const auto& [label, want] : cases) EXPECT_EQ(split_caller_label(label), want) << label;
    EXPECT_EQ(caller_origin_line("192.168.1.20"), "Από το τοπικό σας δίκτυο · 192.168.1.20");
    EXPECT_EQ(caller_origin_line("μέσω internet"), "Μέσω internet");
    EXPECT_EQ(caller_origin_line(""), "");
}

TEST(CallWindowLogic, IncomingCountsDownBeepsAndDeclinesAfterThirtySeconds) {
    CallWindowLogic w(CallWindowMode::Incoming);
    EXPECT_EQ(w.decline_label(), "Απόρριψη (30)");
    std::vector<std::uint32_t> beeps;
    int finishes = 0;
    std::uint32_t finished_at = 0;
    // The limit lies above the 120 ticks expected, so a countdown that never finishes fails the
    // check below instead of looping for ever.
    for (int i = 0; i < 130 && finishes == 0; ++i) {
        // The argument says whether the call is still the current one; false closes the window, as
        // the next test shows.
        const auto a = w.on_timer(true);
        if (a.beep_and_flash) beeps.push_back(w.tick());
        // Each tick asks for exactly one of the two repaints. Every fourth tick, once a second, is
        // the full one, since the number in the label changes then: tick 4 turns 30 into 29.
        EXPECT_NE(a.repaint_all, a.repaint_disc_only) << w.tick();
        EXPECT_EQ(a.repaint_all, w.tick() % 4 == 0) << w.tick();
        if (a.finish) {
            ++finishes;
            finished_at = w.tick();
        }
        if (w.tick() == 4) EXPECT_EQ(w.decline_label(), "Απόρριψη (29)");
    }
    EXPECT_EQ(finished_at, 120u);  // 30 s of 250 ms ticks
    EXPECT_EQ(w.countdown(), 0u);
    ASSERT_GE(beeps.size(), 3u);
    EXPECT_EQ(beeps[0], 1u);
    EXPECT_EQ(beeps[1], 13u);  // every 3 s
    EXPECT_EQ(beeps[2], 25u);
}

TEST(CallWindowLogic, ACallThatEndedElsewhereClosesTheWindowWithItsResultUntouched) {
    CallWindowLogic w(CallWindowMode::Incoming);
    w.on_timer(true);
    const auto a = w.on_timer(false);
    EXPECT_TRUE(a.destroy);
    EXPECT_FALSE(a.finish);
    // Gone is the result a window starts with, so it also means that no choice was made.
    EXPECT_EQ(w.result(), CallWindowResult::Gone);
}

TEST(CallWindowLogic, CommandsByMode) {
    using R = CallWindowResult;
    struct Case {
        CallWindowMode mode;
        int id;
        bool finish;
        R result;
        bool mute;
    };
    const Case cases[] = {
        {CallWindowMode::Incoming, CALL_CMD_ANSWER, true, R::Answered, false},
        {CallWindowMode::Incoming, CALL_CMD_DECLINE, true, R::Declined, false},  // Escape too
        {CallWindowMode::Incoming, CALL_CMD_ENTER, true, R::Declined, false},
        {CallWindowMode::Incoming, CALL_CMD_HANG_UP, false, R::Gone, false},
        {CallWindowMode::InCall, CALL_CMD_MUTE, false, R::Gone, true},
        {CallWindowMode::InCall, CALL_CMD_HANG_UP, true, R::Answered, false},
        {CallWindowMode::InCall, CALL_CMD_DECLINE, false, R::Gone, false},  // Escape does nothing in a call
        {CallWindowMode::Calling, CALL_CMD_HANG_UP, true, R::Answered, false},
        {CallWindowMode::Calling, CALL_CMD_DECLINE, true, R::Answered, false},
        {CallWindowMode::Calling, CALL_CMD_ANSWER, false, R::Gone, false},
    };
    for (const Case& c : cases) {
        const auto a = CallWindowLogic(c.mode).on_command(c.id);
        EXPECT_EQ(a.finish, c.finish) << int(c.mode) << " " << c.id;
        // Rows that do not finish carry Gone only to fill the field, so their result is not
        // compared.
        if (c.finish) EXPECT_EQ(a.result, c.result) << int(c.mode) << " " << c.id;
        EXPECT_EQ(a.toggle_mute, c.mute) << int(c.mode) << " " << c.id;
    }
    // The close box declines a call that rings, but in a call it gives the same result as hanging
    // up.
    EXPECT_EQ(CallWindowLogic(CallWindowMode::Incoming).on_close(), R::Declined);
    EXPECT_EQ(CallWindowLogic(CallWindowMode::InCall).on_close(), R::Answered);
}

TEST(CallWindowLogic, OnlyTheFirstChoiceCounts) {
    CallWindowLogic w(CallWindowMode::Incoming);
    // The return value tells whether this call set the result, so a caller can act on the first
    // choice alone.
    EXPECT_TRUE(w.finish(CallWindowResult::Answered));
    EXPECT_FALSE(w.finish(CallWindowResult::Declined));
    EXPECT_EQ(w.result(), CallWindowResult::Answered);
}

TEST(CallWindowLogic, CallingLineDotsMoveWithTheTicks) {
    CallWindowLogic w(CallWindowMode::Calling);
    std::vector<std::string> lines;
    for (int i = 0; i < 6; ++i) {
        // Read before the tick, so the lines belong to ticks 0 to 5: a dot is added every two
        // ticks, giving 1, 1, 2, 2, 3, 3.
        lines.push_back(w.calling_line("Άννα"));
        w.on_timer(true);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Καλείτε Άννα.", "Καλείτε Άννα.", "Καλείτε Άννα..", "Καλείτε Άννα..",
                                               "Καλείτε Άννα...", "Καλείτε Άννα..."}));
}

}  // namespace
}  // namespace vantrel

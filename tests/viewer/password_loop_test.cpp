/*
 * Drives PasswordLoop with no network and no sleeping: failures are built by hand and the time of
 * each is passed in as an argument. The constructor picks the first password, after_failure turns
 * an error into a step (prompt, wait or fail), and after_prompt takes the user's answer. After
 * that, password() and source() tell what the next attempt uses. Most tests are tables of cases,
 * each run on a fresh loop, because a loop remembers its earlier attempts, the kind of prompt and
 * the start of a wait.
 */
#include "viewer/password_loop.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Do = LoopStep::Do;
using Clock = PasswordLoop::Clock;

Error wrong(CodeKind asked) { return wrong_code_error(asked); }
// Has no error kind of its own: the text is what marks a busy host.
Error busy() { return Error::other(BUSY_PEER_TEXT); }

// A given password wins over a saved one, but an empty given password counts as none: "" with
// "saved" yields "saved". By address the saved one is ignored, which leaves no password at all.
TEST(PasswordLoopTest, FirstPasswordByOrderOfSources) {
    struct Case {
        bool by_id;
        std::optional<std::string> given, saved;
        std::optional<std::string> password;
        PasswordSource source;
    };
    const Case cases[] = {
        {true, "given", "saved", "given", PasswordSource::Given},
        {true, "", "saved", "saved", PasswordSource::Saved},
        {true, std::nullopt, "saved", "saved", PasswordSource::Saved},
        {true, std::nullopt, std::nullopt, std::nullopt, PasswordSource::None},
        {false, std::nullopt, "saved", std::nullopt, PasswordSource::None},  // only IDs remember
        {false, "given", std::nullopt, "given", PasswordSource::Given},
    };
    for (const auto& k : cases) {
        PasswordLoop loop(k.by_id, k.given, k.saved);
        EXPECT_EQ(loop.password(), k.password);
        EXPECT_EQ(loop.source(), k.source);
        EXPECT_TRUE(loop.first_attempt());
    }
}

// One round: what the loop does after an outcome, from a given state.
struct Round {
    const char* name;
    bool by_id;
    std::optional<std::string> given, saved;
    std::vector<PromptResult> earlier_prompts;  // answered before the failure
    Error failure;
    Do what;
    // Compared only when the step is a prompt, as is the note; in the Fail and Wait rows the value
    // is a filler.
    CodeKind kind;
    std::string note;
    // Checked in every row. By ID the refused first password comes back here, even "bad", which
    // was given and not saved; by address it stays empty.
    std::optional<std::string> forget_saved;
};

// Each row builds a loop, optionally answers a prompt, reports one failure and checks the
// resulting step. The same busy error ends a first attempt but makes a retry wait, so the earlier
// prompts decide between those two rows.
TEST(PasswordLoopTest, WhatAFailedAttemptLeadsTo) {
    const auto typed = PromptResult::typed("typed");
    const Round rounds[] = {
        {"need code opens that kind", true, {}, {}, {}, need_code_error(CodeKind::Access), Do::Prompt,
         CodeKind::Access, "", {}},
        {"need permanent", false, {}, {}, {}, need_code_error(CodeKind::Permanent), Do::Prompt,
         CodeKind::Permanent, "", {}},
        {"need legacy", false, {}, {}, {}, need_code_error(CodeKind::Legacy), Do::Prompt, CodeKind::Legacy, "", {}},
        {"saved password refused", true, {}, "old", {}, wrong(CodeKind::Permanent), Do::Prompt,
         CodeKind::Permanent, NOTE_SAVED_INVALID, "old"},
        {"saved password refused by a strict host", true, {}, "old", {}, wrong(CodeKind::Access), Do::Prompt,
         CodeKind::Access, NOTE_SAVED_INVALID, "old"},
        {"given password against an access-code host", true, "bad", {}, {}, wrong(CodeKind::Access), Do::Prompt,
         CodeKind::Access, NOTE_WRONG_CODE, "bad"},
        {"given password by address", false, "bad", {}, {}, wrong(CodeKind::Permanent), Do::Prompt,
         CodeKind::Permanent, NOTE_WRONG_CODE, {}},
        {"wrong answer of an old host", false, "bad", {}, {}, Error::other(WRONG_CODE_TEXT), Do::Prompt,
         CodeKind::Permanent, NOTE_WRONG_CODE, {}},
        {"typed password wrong keeps the kind", true, {}, {}, {typed}, wrong(CodeKind::Permanent), Do::Prompt,
         CodeKind::Access, NOTE_WRONG_CODE, {}},
        {"refused consent ends", true, {}, {}, {PromptResult::ask_acceptance()},
         Error::other("ο χρήστης του άλλου υπολογιστή απέρριψε τη σύνδεση"), Do::Fail, CodeKind::Permanent, "", {}},
        {"busy on the first attempt ends", true, "x", {}, {}, busy(), Do::Fail, CodeKind::Permanent, "", {}},
        {"busy on a retry waits", true, {}, {}, {typed}, busy(), Do::Wait, CodeKind::Permanent, "", {}},
        {"other errors end", false, "x", {}, {}, Error::of(ErrorKind::TimedOut, "time-out"), Do::Fail,
         CodeKind::Permanent, "", {}},
    };
    for (const auto& r : rounds) {
        PasswordLoop loop(r.by_id, r.given, r.saved);
        // An answer needs an open prompt, so one failure is reported first. Its kind matters too:
        // in the row "typed password wrong keeps the kind" the later failure says Permanent, yet
        // the prompt must stay at Access.
        if (!r.earlier_prompts.empty()) {
            // The prompt was opened for an access code first.
            const LoopStep first = loop.after_failure(need_code_error(CodeKind::Access), Clock::now());
            ASSERT_EQ(first.what, Do::Prompt) << r.name;
            for (const auto& p : r.earlier_prompts) ASSERT_TRUE(loop.after_prompt(p)) << r.name;
        }
        const LoopStep step = loop.after_failure(r.failure, Clock::now());
        EXPECT_EQ(step.what, r.what) << r.name;
        EXPECT_EQ(step.forget_saved, r.forget_saved) << r.name;
        if (step.what == Do::Prompt) {
            EXPECT_EQ(step.kind, r.kind) << r.name;
            EXPECT_EQ(step.note, r.note) << r.name;
            // A refused password is not tried again.
            if (r.failure.text == WRONG_CODE_TEXT) EXPECT_EQ(loop.password(), std::nullopt) << r.name;
        }
        // A zero pause would allow the next attempt at once, with no wait for the host.
        if (step.what == Do::Wait) {
            EXPECT_EQ(step.status, STATUS_HOST_PAUSED);
            EXPECT_GT(step.pause.count(), 0);
        }
    }
}

TEST(PasswordLoopTest, PromptAnswersSetTheNextProof) {
    struct Case {
        PromptResult answer;
        bool go_on;
        // Asking for acceptance sets an empty string, which is a password to prove, while nullopt
        // means there is none.
        std::optional<std::string> password;
        PasswordSource source;
    };
    const Case cases[] = {
        {PromptResult::cancelled(), false, std::nullopt, PasswordSource::None},
        {PromptResult::ask_acceptance(), true, std::string(), PasswordSource::AskAcceptance},
        {PromptResult::typed("Κωδ 1"), true, "Κωδ 1", PasswordSource::Typed},
    };
    for (const auto& k : cases) {
        PasswordLoop loop(true, std::nullopt, std::nullopt);
        (void)loop.after_failure(need_code_error(CodeKind::Permanent), Clock::now());
        EXPECT_EQ(loop.after_prompt(k.answer), k.go_on);
        // A cancelled prompt ends the loop, so the password and source in that row are not
        // compared.
        if (!k.go_on) continue;
        EXPECT_EQ(loop.password(), k.password);
        EXPECT_EQ(loop.source(), k.source);
        EXPECT_FALSE(loop.first_attempt());
    }
}

// The saved password is reported for removal once, when the first attempt with it fails. Later
// refusals concern what the user typed, so they carry the ordinary wrong-code note instead.
TEST(PasswordLoopTest, OnlyTheFirstAttemptForgetsASavedPassword) {
    PasswordLoop loop(true, std::nullopt, "old");
    const LoopStep first = loop.after_failure(wrong(CodeKind::Permanent), Clock::now());
    EXPECT_EQ(first.forget_saved, "old");
    // Types the same text as the saved password, to show that forgetting depends on the attempt
    // and not on the text.
    ASSERT_TRUE(loop.after_prompt(PromptResult::typed("old")));
    const LoopStep second = loop.after_failure(wrong(CodeKind::Permanent), Clock::now());
    EXPECT_EQ(second.forget_saved, std::nullopt);
    EXPECT_EQ(second.note, NOTE_WRONG_CODE);
    EXPECT_EQ(second.kind, CodeKind::Permanent);
}

TEST(PasswordLoopTest, ARetryWaitsForAPausingHostUpToItsLimit) {
    LoopTiming timing;
    // Set explicitly, so that the times below do not depend on the default timing.
    timing.retry_pause = 1000ms;
    timing.busy_limit = 35000ms;
    PasswordLoop loop(true, std::nullopt, std::nullopt, timing);
    const auto t0 = Clock::now();
    (void)loop.after_failure(need_code_error(CodeKind::Permanent), t0);
    ASSERT_TRUE(loop.after_prompt(PromptResult::typed("wrong")));
    // This refusal clears the password; the next answer, "right", is the one that the waits below
    // must keep.
    ASSERT_EQ(loop.after_failure(wrong(CodeKind::Permanent), t0).what, Do::Prompt);
    ASSERT_TRUE(loop.after_prompt(PromptResult::typed("right")));

    // The host pauses after the wrong one: each busy answer within the
    // limit waits and keeps the password just typed.
    for (auto at : {0s, 1s, 10s, 34s}) {
        const LoopStep s = loop.after_failure(busy(), t0 + at);
        EXPECT_EQ(s.what, Do::Wait) << at.count();
        EXPECT_EQ(s.pause, 1000ms);
        EXPECT_EQ(loop.password(), "right");
    }
    // The limit itself is already too late: 34 s after the first busy answer still waits, 35 s
    // fails.
    EXPECT_EQ(loop.after_failure(busy(), t0 + 35s).what, Do::Fail);
}

// Uses the default timing. The limit runs from the first busy answer of a series, and any other
// answer from the host ends that series.
TEST(PasswordLoopTest, TheWaitLimitStartsAgainAfterAnotherAnswer) {
    PasswordLoop loop(false, std::nullopt, std::nullopt);
    const auto t0 = Clock::now();
    (void)loop.after_failure(need_code_error(CodeKind::Access), t0);
    ASSERT_TRUE(loop.after_prompt(PromptResult::typed("a")));
    EXPECT_EQ(loop.after_failure(busy(), t0).what, Do::Wait);
    EXPECT_EQ(loop.after_failure(busy(), t0 + 30s).what, Do::Wait);
    // The host answered at last (wrong password), the user typed again.
    EXPECT_EQ(loop.after_failure(wrong(CodeKind::Access), t0 + 31s).what, Do::Prompt);
    ASSERT_TRUE(loop.after_prompt(PromptResult::typed("b")));
    // Already 40 s after the first busy answer, so it would fail if the old series still counted.
    // A new one starts here, and 40 + 35 = 75 s is where it ends.
    EXPECT_EQ(loop.after_failure(busy(), t0 + 40s).what, Do::Wait);
    EXPECT_EQ(loop.after_failure(busy(), t0 + 74s).what, Do::Wait);
    EXPECT_EQ(loop.after_failure(busy(), t0 + 75s).what, Do::Fail);
}

// The offer needs all of these at once: a connection by ID, a password accepted as permanent, a
// text that differs from the remembered one, and no line break in it. Each refusing row breaks one
// condition.
TEST(PasswordLoopTest, OffersToRememberOnlyAnAcceptedPermanentPasswordOfAnId) {
    struct Case {
        const char* name;
        bool by_id;
        std::optional<std::string> given;
        bool permanent_accepted;
        std::optional<std::string> remembered;
        bool offer;
    };
    const Case cases[] = {
        {"new permanent password", true, "pw", true, std::nullopt, true},
        {"a different one remembered", true, "pw", true, "old", true},
        {"already remembered", true, "pw", true, "pw", false},
        {"access code (no 0x40)", true, "pw", false, std::nullopt, false},
        {"by address", false, "pw", true, std::nullopt, false},
        {"no password used", true, std::nullopt, true, std::nullopt, false},
        {"line break in it", true, "p\nw", true, std::nullopt, false},
    };
    for (const auto& k : cases) {
        // No failure is reported, so the given password stands as the one the host accepted.
        PasswordLoop loop(k.by_id, k.given, std::nullopt);
        EXPECT_EQ(loop.offer_to_remember(k.permanent_accepted, k.remembered), k.offer) << k.name;
    }
    // Asking for acceptance proves the empty password: nothing to remember.
    PasswordLoop asked(true, std::nullopt, std::nullopt);
    (void)asked.after_failure(need_code_error(CodeKind::Permanent), Clock::now());
    ASSERT_TRUE(asked.after_prompt(PromptResult::ask_acceptance()));
    // The accepted flag is true here, so it is the empty password alone that prevents the offer.
    EXPECT_FALSE(asked.offer_to_remember(true, std::nullopt));
}

}  // namespace
}  // namespace vantrel

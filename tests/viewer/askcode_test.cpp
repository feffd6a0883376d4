/*
 * Checks the parts of the password prompt that need no window. The kind of code asked for picks
 * the texts, the masking and the extra button; typed text is trimmed or refused; and an outcome
 * object keeps the first answer it is given. Each test calls these pieces directly, so they share
 * no state.
 */
#include "viewer/askcode.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(PromptTextsTest, ByKind) {
    const std::string label = "123 456 789";
    const PromptTexts access = prompt_texts(CodeKind::Access, label);
    EXPECT_EQ(access.title, "Vantrel — σύνδεση στο 123 456 789");
    EXPECT_EQ(access.heading, "Χρειάζεται κωδικός πρόσβασης");
    EXPECT_EQ(access.description,
              "Ο υπολογιστής 123 456 789 έχει ενεργή τη «Μέγιστη ασφάλεια». Γράψτε τον κωδικό πρόσβασης που βλέπει "
              "ο άλλος στο παράθυρο Vantrel (ή τον μόνιμο κωδικό, αν τον ξέρετε).");
    EXPECT_EQ(access.field_label, "Κωδικός πρόσβασης");
    EXPECT_EQ(access.cue, "π.χ. 482 913 506");
    EXPECT_FALSE(access.masked);
    EXPECT_FALSE(access.ask_button);

    const PromptTexts perm = prompt_texts(CodeKind::Permanent, label);
    EXPECT_EQ(perm.heading, "Ξέρετε τον μόνιμο κωδικό;");
    EXPECT_EQ(perm.description,
              "Ο υπολογιστής 123 456 789 έχει μόνιμο κωδικό. Αν τον ξέρετε, γράψτε τον. Αλλιώς πατήστε «Ζήτα "
              "αποδοχή» και ο χρήστης του θα πατήσει «Αποδοχή».");
    EXPECT_EQ(perm.field_label, "Μόνιμος κωδικός");
    EXPECT_EQ(perm.cue, "Ο μόνιμος κωδικός του");
    // Of the three kinds, only the permanent password is masked, and only here can the user ask
    // for acceptance instead of typing.
    EXPECT_TRUE(perm.masked);
    EXPECT_TRUE(perm.ask_button);

    const PromptTexts legacy = prompt_texts(CodeKind::Legacy, label);
    EXPECT_EQ(legacy.heading, "Χρειάζεται κωδικός");
    EXPECT_EQ(legacy.description,
              "Ο υπολογιστής 123 456 789 έχει παλιότερη έκδοση του Vantrel (ενημερώνεται μόνη της). Μέχρι τότε "
              "ζητά τον κωδικό που βλέπει ο άλλος στο παράθυρό του.");
    EXPECT_EQ(legacy.field_label, "Κωδικός");
    EXPECT_EQ(legacy.cue, "π.χ. 482 913 506");
    EXPECT_FALSE(legacy.masked);
    EXPECT_FALSE(legacy.ask_button);
}

TEST(PromptEntryTest, TrimsAndRefusesBlank) {
    struct Case {
        std::string typed;
        std::optional<std::string> want;
    };
    // Only the ends are trimmed, so the inner space of "κωδ 12" stays. Blank input gives no value,
    // not an empty string, so a caller can tell a refusal from an answer.
    const Case cases[] = {
        {"482913506", "482913506"},
        {"  κωδ 12 \t", "κωδ 12"},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"\t\u00A0\u3000", std::nullopt},  // blanks beyond ASCII
    };
    for (const auto& k : cases) EXPECT_EQ(prompt_entry(k.typed), k.want) << k.typed;
}

TEST(PromptOutcomeTest, FirstResultWins) {
    PromptOutcome o;
    // Cancelled is the result until someone finishes the prompt, so one that goes away unanswered
    // reads as cancelled.
    EXPECT_EQ(o.result(), PromptResult::cancelled());
    EXPECT_FALSE(o.finished());
    EXPECT_TRUE(o.finish(PromptResult::typed("a")));
    // finish returns true only for the call that set the result; later calls get false and change
    // nothing.
    EXPECT_FALSE(o.finish(PromptResult::cancelled()));
    EXPECT_FALSE(o.finish(PromptResult::ask_acceptance()));
    EXPECT_TRUE(o.finished());
    EXPECT_EQ(o.result(), PromptResult::typed("a"));
}

}  // namespace
}  // namespace vantrel

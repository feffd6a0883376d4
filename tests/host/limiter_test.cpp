/*
 * Drives the lockout rules with made-up times, so minutes pass without waiting. Refusals are
 * recorded under a key made of name and address, and a check returns the time left or nothing.
 * Three refusals lock one peer for 300 seconds and six in total lock everyone for 120, each
 * counted from the newest. Checks also discard records older than 600 seconds.
 */
#include <gtest/gtest.h>

#include "host/limiter.h"

namespace vantrel {
namespace {

using std::chrono::seconds;

// The large offset keeps at(0) far from the clock's zero, leaving room to subtract a window.
MonoTime at(long long s) { return MonoTime{} + seconds(s) + seconds(100000); }

TEST(LimiterTest, ThirdRefusalLocksThePeerForFiveMinutes) {
    AttemptLimiter l;
    record_failure(l, "Anna", "10.0.0.2", at(0));
    record_failure(l, "Anna", "10.0.0.2", at(1));
    EXPECT_FALSE(check_lockout(l, "Anna", "10.0.0.2", at(2)));  // two refusals: still asked
    record_failure(l, "Anna", "10.0.0.2", at(2));
    // Deadline 2 + 300 = 302, so 299 seconds remain at 3.
    auto left = check_lockout(l, "Anna", "10.0.0.2", at(3));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, seconds(299));
    EXPECT_EQ(lockout_minutes(*left), 5);
    EXPECT_FALSE(check_lockout(l, "Anna", "10.0.0.2", at(302)));  // deadline reached exactly
}

TEST(LimiterTest, RecordsAgeOutAfterTheWindow) {
    AttemptLimiter l;
    for (int t : {0, 100, 400}) record_failure(l, "x", "1.2.3.4", at(t));
    auto left = check_lockout(l, "x", "1.2.3.4", at(450));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, seconds(250));  // deadline 400 + 300
    // Two limits pass here: the lock ended at 700, and records from before 101 have aged out.
    EXPECT_FALSE(check_lockout(l, "x", "1.2.3.4", at(701)));
    EXPECT_EQ(l.records.size(), 1u);  // those of times 0 and 100 are gone
}

TEST(LimiterTest, WindowKeepsARecordExactlySixHundredSecondsOld) {
    AttemptLimiter l;
    record_failure(l, "x", "a", at(0));
    check_lockout(l, "y", "b", at(600));
    EXPECT_EQ(l.records.size(), 1u);
    check_lockout(l, "y", "b", at(601));
    EXPECT_TRUE(l.records.empty());
}

TEST(LimiterTest, SixRefusalsFromAnyoneLockEveryPeer) {
    AttemptLimiter l;
    // Different names, so no single peer gets near three and just the overall count can lock.
    for (int i = 0; i < 5; ++i) record_failure(l, "name" + std::to_string(i), "10.0.0.9", at(i * 20));
    EXPECT_FALSE(check_lockout(l, "stranger", "10.0.0.7", at(90)));  // five lock nobody
    record_failure(l, "name5", "10.0.0.9", at(100));
    auto left = check_lockout(l, "stranger", "10.0.0.7", at(110));
    ASSERT_TRUE(left);
    // The newest refusal at 100 plus 120 gives 220, which leaves 110.
    EXPECT_EQ(*left, seconds(110));
    EXPECT_FALSE(check_lockout(l, "stranger", "10.0.0.7", at(220)));
}

TEST(LimiterTest, LaterOfPeerAndOverallDeadlineWins) {
    AttemptLimiter l;
    for (int i = 0; i < 3; ++i) record_failure(l, "p", "a", at(i));
    for (int i = 0; i < 3; ++i) record_failure(l, "q" + std::to_string(i), "a", at(200));
    auto left = check_lockout(l, "p", "a", at(250));
    ASSERT_TRUE(left);
    EXPECT_EQ(*left, seconds(70));  // overall deadline 320 is later than the peer's 302
}

TEST(LimiterTest, AcceptanceClearsOnlyThatPeer) {
    AttemptLimiter l;
    record_failure(l, "p", "a", at(0));
    record_failure(l, "p", "a", at(1));
    record_failure(l, "other", "a", at(2));
    clear_failures(l, "p", "a");
    ASSERT_EQ(l.records.size(), 1u);
    EXPECT_EQ(l.records.front().refusal_key, refusal_key("other", "a"));
    record_failure(l, "p", "a", at(3));
    EXPECT_FALSE(check_lockout(l, "p", "a", at(4)));  // counts as the first again
}

TEST(LimiterTest, KeyFoldsCaseAndBlanksButNotAddress) {
    // The name ends in final sigma, while its capital form ends in plain Σ; folding must bring the
    // two together.
    EXPECT_EQ(refusal_key("  Γιώργος\t", "10.0.0.2"), refusal_key("ΓΙΏΡΓΟΣ", "10.0.0.2"));
    EXPECT_NE(refusal_key("Anna", "10.0.0.2"), refusal_key("Anna", "10.0.0.3"));
    EXPECT_EQ(refusal_key("Anna", "μέσω internet"), std::string("anna\x01μέσω internet"));
    AttemptLimiter l;
    // The third refusal comes from another address, which leaves the first key with two.
    for (int i = 0; i < 3; ++i) record_failure(l, "Anna", i == 2 ? "10.0.0.3" : "10.0.0.2", at(i));
    EXPECT_FALSE(check_lockout(l, "anna ", "10.0.0.2", at(5)));
}

TEST(LimiterTest, KeepsOnlyTheNewest64) {
    AttemptLimiter l;
    for (int i = 0; i < 65; ++i) record_failure(l, "n" + std::to_string(i), "a", at(i));
    ASSERT_EQ(l.records.size(), 64u);
    // The oldest record, n0, was dropped to make room.
    EXPECT_EQ(l.records.front().refusal_key, refusal_key("n1", "a"));
}

TEST(LimiterTest, MinutesShownRoundUp) {
    EXPECT_EQ(lockout_minutes(seconds(299)), 5);
    EXPECT_EQ(lockout_minutes(seconds(59)), 1);
    // Whole minutes plus one: 60 / 60 + 1 = 2.
    EXPECT_EQ(lockout_minutes(seconds(60)), 2);
}

}  // namespace
}  // namespace vantrel

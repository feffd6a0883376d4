/*
 * Checks that places are granted within an overall cap and a per-source cap, and that each place
 * comes back exactly once. The scripted cases run takes and releases in order against one limit,
 * keep the granted slots alive in a vector, and compare the count in use at the end. The two slot
 * tests cover ownership instead: moving, assigning, destroying, and a slot that outlives its
 * limit.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/admission.h"

namespace vantrel {
namespace {

// A script of takes and releases against a limit of 4 overall, 2 per source.
struct Op {
    enum Kind { Take, Release } kind;
    std::string source;  // Take: the source; Release: the name of the slot to give back
    bool granted = true;  // Take only
};

// The text in what becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
struct LimitCase {
    const char* what;
    std::vector<Op> ops;
    std::size_t in_use_after;
};

class AdmissionLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(AdmissionLimitTest, GrantsWithinBothCaps) {
    const LimitCase& c = GetParam();
    AdmissionLimit limit(4, 2);
    // Slots are named by their source and order: "a#0", "a#1", ...
    std::vector<std::pair<std::string, AdmissionSlot>> held;
    std::map<std::string, int> taken;
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        const Op& op = c.ops[i];
        if (op.kind == Op::Take) {
            AdmissionSlot s = limit.try_take(op.source);
            EXPECT_EQ(s.held(), op.granted) << "step " << i << " source " << op.source;
            // Granted slots move into held, because a slot that is destroyed gives its place back.
            // The number grows only on a grant: in refused_take_costs_nothing the two refusals use
            // none, and the last take becomes "a#2".
            if (s.held()) held.emplace_back(op.source + "#" + std::to_string(taken[op.source]++), std::move(s));
        } else {
            bool found = false;
            for (auto& [name, slot] : held) {
                // A released slot stays in the vector but is no longer held, so a script that
                // names it twice finds nothing and fails the assertion below.
                if (name == op.source && slot.held()) {
                    slot.release();
                    found = true;
                }
            }
            ASSERT_TRUE(found) << op.source;
        }
    }
    // Read while held is still alive, so the slots it keeps are counted.
    EXPECT_EQ(limit.in_use(), c.in_use_after);
}

const Op T(const std::string& s, bool granted = true) { return Op{Op::Take, s, granted}; }
const Op R(const std::string& name) { return Op{Op::Release, name, true}; }

// In overall_cap, c is refused though it holds nothing, because a and b fill all four places. In
// release_frees_the_overall, giving back b#1 leaves room for one c; the second is refused by the
// overall cap, not by its own.
INSTANTIATE_TEST_SUITE_P(
    Scripts, AdmissionLimitTest,
    ::testing::Values(
        LimitCase{"per_source_cap", {T("a"), T("a"), T("a", false), T("b")}, 3},
        LimitCase{"overall_cap", {T("a"), T("a"), T("b"), T("b"), T("c", false)}, 4},
        LimitCase{"release_frees_the_source", {T("a"), T("a"), R("a#0"), T("a"), T("a", false)}, 2},
        LimitCase{"release_frees_the_overall", {T("a"), T("a"), T("b"), T("b"), R("b#1"), T("c"), T("c", false)}, 4},
        LimitCase{"double_release_counts_once", {T("a"), T("a"), R("a#0"), R("a#1"), T("b"), T("b")}, 2},
        LimitCase{"refused_take_costs_nothing", {T("a"), T("a"), T("a", false), T("a", false), R("a#0"), T("a")}, 2}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AdmissionSlotTest, GivesItsPlaceBackWhenMovedOrDestroyed) {
    AdmissionLimit limit(1, 1);
    {
        AdmissionSlot a = limit.try_take("x");
        ASSERT_TRUE(a.held());
        AdmissionSlot b = std::move(a);
        EXPECT_FALSE(a.held());
        // The place went along with the move into b; had the move given it back, this take would
        // succeed.
        EXPECT_FALSE(limit.try_take("y").held());
        AdmissionSlot c;
        c = std::move(b);  // assigning over an empty slot keeps the place
        EXPECT_EQ(limit.in_use(), 1u);
    }
    EXPECT_EQ(limit.in_use(), 0u);
    AdmissionSlot again = limit.try_take("y");
    EXPECT_TRUE(again.held());
    again = limit.try_take("z");  // asked while the old place is held: refused, and the old one goes back
    EXPECT_FALSE(again.held());
    EXPECT_EQ(limit.in_use(), 0u);
}

TEST(AdmissionSlotTest, OutlivesItsLimit) {
    // Declared outside the inner scope, so the slot lives on after the limit is destroyed and
    // release() has to cope with that.
    AdmissionSlot s;
    {
        AdmissionLimit limit(2, 2);
        s = limit.try_take("a");
    }
    EXPECT_TRUE(s.held());
    s.release();
    EXPECT_FALSE(s.held());
}

}  // namespace
}  // namespace vantrel

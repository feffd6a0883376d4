/*
 * Checks both outcomes of a Result from one small function: 4 gives the value 2, 3 gives an
 * InvalidData error reading "odd".
 */
#include <gtest/gtest.h>

#include "ground/error.h"

namespace vantrel {
namespace {

Result<int> half(int v) {
    if (v % 2 != 0) return fail(ErrorKind::InvalidData, "odd");
    return v / 2;
}

TEST(ErrorTest, ResultCarriesValueOrError) {
    ASSERT_TRUE(half(4).has_value());
    EXPECT_EQ(*half(4), 2);
    auto r = half(3);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidData);
    EXPECT_EQ(r.error().text, "odd");
}

}  // namespace
}  // namespace vantrel

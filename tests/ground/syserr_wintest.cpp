#include <gtest/gtest.h>

#include "ground/syserr.h"

namespace vantrel {
namespace {

TEST(SystemErrorTextWin, FallsBackToTheNumberWithoutAMessage) {
    const unsigned long code = 0x2000FFFFul;  // the customer bit: no system message
    EXPECT_EQ(system_message(code), "");
    EXPECT_EQ(system_error_text(code), "σφάλμα 536936447");
}

}  // namespace
}  // namespace vantrel

#include <gtest/gtest.h>

#include "ground/syserr.h"

namespace vantrel {
namespace {

// Code 2 is "file not found" on both systems (ERROR_FILE_NOT_FOUND, ENOENT).
TEST(SystemErrorText, IsTheSystemsMessageWithoutTheLineEnd) {
    const std::string text = system_error_text(2);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text, "σφάλμα 2");
    EXPECT_EQ(text, system_message(2));
    const char last = text.back();
    EXPECT_TRUE(last != '\r' && last != '\n' && last != ' ') << text;
}

}  // namespace
}  // namespace vantrel

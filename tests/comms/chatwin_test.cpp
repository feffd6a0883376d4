/*
 * Checks the parts of the chat window that need no window: how a line is formatted, how typed text
 * is trimmed, and where the controls go for a given size and scale.
 */
#include "comms/chatwin.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ChatLinesTest, PrefixTimeAndLineBreaks) {
    struct Row {
        // 0 is a line from this side, 1 one from the other side and 2 a status notice; the prefix
        // depends on it.
        std::uint8_t kind;
        std::string text;
        int hour, minute;
        std::string want;
    };
    const Row rows[] = {
        {0, "hello", 14, 5, "[14:05] Εσείς: hello\r\n"},
        {1, "a\nb\r\nc", 9, 0, "[09:00] Άλλη πλευρά: a\r\nb\r\nc\r\n"},
        {2, "Λήφθηκε: x", 0, 59, "[00:59] • Λήφθηκε: x\r\n"},
        {1, "lone\rcr", 23, 59, "[23:59] Άλλη πλευρά: lone\rcr\r\n"},
        {1, "\r\n\n", 1, 2, "[01:02] Άλλη πλευρά: \r\n\r\n\r\n"},
    };
    // A lone \n gains a \r, an existing \r\n is not doubled, and a lone \r stays as it is.
    for (const Row& r : rows) EXPECT_EQ(chat_line(r.kind, r.text, r.hour, r.minute), r.want) << r.text;
}

TEST(ChatLinesTest, TypedTextIsTrimmed) {
    EXPECT_EQ(chat_text_to_send("  hello  "), "hello");
    // The three bytes are U+3000, the ideographic space, so trimming covers more than ASCII
    // blanks.
    EXPECT_EQ(chat_text_to_send(" \t\xe3\x80\x80 "), std::nullopt);
    EXPECT_EQ(chat_text_to_send(""), std::nullopt);
    EXPECT_EQ(chat_text_to_send("a b"), "a b");
}

TEST(ChatLayoutTest, SizesAtTwoScales) {
    // 72 / 96 would be 0.75, but the scale never drops below 1.
    EXPECT_EQ(chat_scale(72), 1.0);
    EXPECT_EQ(chat_scale(96), 1.0);
    EXPECT_EQ(chat_scale(144), 1.5);
    const ChatSize big = chat_window_size(1.5);
    EXPECT_EQ(big.width, 660);
    EXPECT_EQ(big.height, 780);

    // At 1.5: buttons 144 wide, rows 45 high, margins 12.
    const ChatLayout l = chat_layout(600, 700, 1.5);
    // The height is what two rows of 45 and four margins of 12 leave: 700 - 90 - 48 = 562.
    EXPECT_EQ(l.log, (ChatRect{12, 12, 576, 700 - 90 - 48}));
    EXPECT_EQ(l.input, (ChatRect{12, 700 - 90 - 24, 600 - 36 - 144, 45}));
    EXPECT_EQ(l.send, (ChatRect{600 - 12 - 144, 700 - 90 - 24, 144, 45}));
    EXPECT_EQ(l.send_file, (ChatRect{12, 700 - 45 - 12, (600 - 36) / 2, 45}));
    EXPECT_EQ(l.downloads, (ChatRect{24 + (600 - 36) / 2, 700 - 45 - 12, (600 - 36) / 2, 45}));

    // A tiny window keeps a log of at least 40 units.
    const ChatLayout small = chat_layout(200, 50, 1.0);
    // The same sum gives 50 - 60 - 32 = -42 here, so the minimum applies.
    EXPECT_EQ(small.log.height, 40);
    EXPECT_EQ(chat_layout(300, 400, 0.5), chat_layout(300, 400, 1.0));
}

}  // namespace
}  // namespace vantrel

#include "comms/chatqueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/transfer.h"
#include "ground/text.h"

namespace vantrel {

void PrintTo(const QueuedNotice& n, std::ostream* os) { *os << "{" << int(n.kind) << ", \"" << n.text << "\", " << n.count << "}"; }

namespace {

std::string refused(const std::string& name) {
    return transfer_status_text(TransferFailed{name, TOO_MANY_FILES_TEXT});
}

std::string utf8(const std::u16string& s) { return utf16_to_utf8_lossy(s); }

struct Push {
    std::uint8_t kind;
    std::string text;
};

TEST(ChatQueueTest, BoundsDropsAndFolds) {
    ChatQueueLimits small;
    small.lines = 3;
    small.bytes = 12;
    small.notice_bytes = 8;
    ChatQueueLimits three;
    three.lines = 3;
    const std::string greek = "αβγδεζ";  // 12 bytes, two per character
    struct Row {
        const char* name;
        ChatQueueLimits limits;
        std::vector<Push> pushes;
        std::uint64_t dropped;
        std::vector<QueuedNotice> kept;
    };
    const Row rows[] = {
        {"under the bounds", {}, {{1, "a"}, {2, "b"}, {0, "c"}}, 0, {{1, "a", 1}, {2, "b", 1}, {0, "c", 1}}},
        {"over the line bound", small, {{1, "1"}, {1, "2"}, {1, "3"}, {1, "4"}, {1, "5"}}, 2,
         {{1, "3", 1}, {1, "4", 1}, {1, "5", 1}}},
        {"over the byte bound", small, {{1, "aaaa"}, {1, "bbbb"}, {1, "ccccc"}}, 1, {{1, "bbbb", 1}, {1, "ccccc", 1}}},
        // Cut to 8 bytes with the ellipsis (3 bytes), never inside a character.
        {"a single huge text", small, {{1, greek}}, 0, {{1, "αβ…", 1}}},
        {"a huge text after others", small, {{1, "aaaa"}, {1, "bbbbbbbbbbbbbbb"}}, 0, {{1, "aaaa", 1}, {1, "bbbbb…", 1}}},
        {"refusals in a row fold", {}, {{2, refused("a")}, {2, refused("b")}, {2, refused("c")}}, 0,
         {{2, refused("a"), 3}}},
        {"another reason, a chat or a text from the peer breaks the run", {},
         {{2, refused("a")},
          {2, transfer_status_text(TransferFailed{"b", UNKNOWN_FILE_TEXT})},
          {2, refused("c")},
          {1, "hi"},
          {2, refused("d")},
          {1, refused("e")},
          {1, refused("f")}},
         0,
         {{2, refused("a"), 1},
          {2, transfer_status_text(TransferFailed{"b", UNKNOWN_FILE_TEXT}), 1},
          {2, refused("c"), 1},
          {1, "hi", 1},
          {2, refused("d"), 1},
          {1, refused("e"), 1},
          {1, refused("f"), 1}}},
        // A dropped fold counts every notice it stood for.
        {"a dropped fold", three, {{2, refused("a")}, {2, refused("b")}, {1, "x"}, {1, "y"}, {1, "z"}}, 2,
         {{1, "x", 1}, {1, "y", 1}, {1, "z", 1}}},
    };
    for (const Row& r : rows) {
        ChatQueue q(r.limits);
        std::vector<bool> posts;
        for (const Push& p : r.pushes) posts.push_back(q.push(p.kind, p.text));
        // Only the first push of a burst asks for a post.
        std::vector<bool> want_posts(r.pushes.size(), false);
        want_posts[0] = true;
        EXPECT_EQ(posts, want_posts) << r.name;
        const ChatBatch b = q.take();
        EXPECT_EQ(b.dropped, r.dropped) << r.name;
        EXPECT_EQ(b.notices, r.kept) << r.name;
        EXPECT_FALSE(b.burst_over) << r.name;
        EXPECT_TRUE(q.take().burst_over) << r.name;
    }
}

TEST(ChatQueueTest, BurstsBatchesAndOneAlert) {
    ChatQueueLimits limits;
    limits.batch_lines = 2;
    limits.batch_bytes = 10;
    ChatQueue q(limits);
    EXPECT_TRUE(q.take().burst_over);  // nothing waits: no turn is due

    EXPECT_TRUE(q.push(2, "status"));
    EXPECT_FALSE(q.push(1, "one"));
    EXPECT_FALSE(q.push(1, "two"));
    ChatBatch b = q.take();  // two lines at most
    EXPECT_EQ(b.notices, (std::vector<QueuedNotice>{{2, "status", 1}, {1, "one", 1}}));
    EXPECT_TRUE(b.alert);
    EXPECT_FALSE(q.push(1, "three"));  // the burst runs on: no post
    b = q.take();
    EXPECT_EQ(b.notices, (std::vector<QueuedNotice>{{1, "two", 1}, {1, "three", 1}}));
    EXPECT_FALSE(b.alert);  // one show and flash a burst
    EXPECT_TRUE(q.take().burst_over);

    // The next burst alerts again; the byte budget ends a batch, but a batch
    // always takes one notice.
    EXPECT_TRUE(q.push(1, "123456"));
    EXPECT_FALSE(q.push(1, "7890ab"));
    EXPECT_FALSE(q.push(1, "a very long one"));
    b = q.take();
    EXPECT_EQ(b.notices, (std::vector<QueuedNotice>{{1, "123456", 1}}));
    EXPECT_TRUE(b.alert);
    EXPECT_EQ(q.take().notices, (std::vector<QueuedNotice>{{1, "7890ab", 1}}));
    EXPECT_EQ(q.take().notices, (std::vector<QueuedNotice>{{1, "a very long one", 1}}));
    EXPECT_TRUE(q.take().burst_over);

    // A failed post: the notice stays, and the next push posts again.
    EXPECT_TRUE(q.push(2, "lost"));
    q.post_failed();
    EXPECT_TRUE(q.push(2, "again"));
    EXPECT_EQ(q.take().notices, (std::vector<QueuedNotice>{{2, "lost", 1}, {2, "again", 1}}));
}

TEST(ChatQueueTest, AFloodKeepsTheNewestWithinTheBounds) {
    ChatQueue q;
    EXPECT_TRUE(q.push(1, "first"));
    for (int i = 1; i < 100000; ++i) q.push(1, std::string(3000, 'x') + std::to_string(i));
    std::uint64_t dropped = 0;
    std::size_t shown = 0;
    std::string last;
    for (ChatBatch b = q.take(); !b.burst_over; b = q.take()) {
        dropped += b.dropped;
        shown += b.notices.size();
        EXPECT_LE(b.notices.size(), CHAT_BATCH_LINES);
        if (!b.notices.empty()) last = b.notices.back().text;
    }
    EXPECT_EQ(dropped + shown, 100000u);
    EXPECT_EQ(shown, CHAT_QUEUE_BYTES / 3005);  // the 1 MiB of the newest
    EXPECT_EQ(last, std::string(3000, 'x') + "99999");
}

TEST(ChatLogTest, LinesDroppedLineAndFoldsAcrossBatches) {
    ChatLog log;
    ChatLogEdit e = log.add_line(2, "hint", 9, 5);
    EXPECT_EQ(e.trim, 0u);
    EXPECT_EQ(e.from, 0u);
    EXPECT_EQ(utf8(e.text), "[09:05] • hint\r\n");
    std::size_t length = e.text.size();
    EXPECT_EQ(log.length(), length);

    ChatBatch b;
    b.dropped = 99500;
    b.notices = {{1, "γεια\nσου", 1}, {2, refused("a"), 2}};
    e = log.add(b, 14, 0);
    EXPECT_EQ(e.from, length);  // appended at the end
    EXPECT_EQ(utf8(e.text),
              "[14:00] • … και άλλα 99500 μηνύματα\r\n"
              "[14:00] Άλλη πλευρά: γεια\r\nσου\r\n"
              "[14:00] • Η λήψη του «a» και ενός ακόμη αρχείου απέτυχε: πάρα πολλά αρχεία ταυτόχρονα\r\n");
    const std::size_t fold_at = length + e.text.size() -
                                utf8_to_utf16("[14:00] • Η λήψη του «a» και ενός ακόμη αρχείου απέτυχε: πάρα πολλά "
                                              "αρχεία ταυτόχρονα\r\n")
                                    .size();
    length += e.text.size();
    EXPECT_EQ(log.length(), length);

    // The run goes on in the next batch: the last line is written again.
    ChatBatch more;
    more.notices = {{2, refused("b"), 9998}, {2, "Λήφθηκε: c", 1}};
    e = log.add(more, 14, 1);
    EXPECT_EQ(e.trim, 0u);
    EXPECT_EQ(e.from, fold_at);
    EXPECT_EQ(utf8(e.text),
              "[14:01] • Η λήψη του «a» και άλλων 9999 αρχείων απέτυχε: πάρα πολλά αρχεία ταυτόχρονα\r\n"
              "[14:01] • Λήφθηκε: c\r\n");
    length = fold_at + e.text.size();
    EXPECT_EQ(log.length(), length);

    // Another line in between ends the run; so does a line of this side.
    ChatBatch again;
    again.notices = {{2, refused("d"), 1}};
    e = log.add(again, 14, 2);
    EXPECT_EQ(e.from, length);
    length += e.text.size();
    e = log.add_line(0, "hello", 14, 2);
    EXPECT_EQ(e.from, length);
    length += e.text.size();
    e = log.add(again, 14, 3);
    EXPECT_EQ(e.from, length);
    EXPECT_EQ(utf8(e.text), "[14:03] • " + refused("d") + "\r\n");

    // A dropped line stands between a run and its continuation.
    ChatBatch after_drop;
    after_drop.dropped = 1;
    after_drop.notices = {{2, refused("e"), 1}};
    length += e.text.size();
    e = log.add(after_drop, 14, 4);
    EXPECT_EQ(e.from, length);
    EXPECT_EQ(utf8(e.text), "[14:04] • … και άλλα 1 μηνύματα\r\n[14:04] • " + refused("e") + "\r\n");

    // A NUL would end the text for the control, line break and all.
    ChatLog fresh;
    EXPECT_EQ(utf8(fresh.add_line(1, std::string("a\0b", 3), 0, 0).text), "[00:00] Άλλη πλευρά: a\xEF\xBF\xBD" "b\r\n");
}

TEST(ChatLogTest, TheOldestLinesGoPastTheCap) {
    // Each line "[00:00] • " + 10 characters + CR LF is 22 units.
    ChatLog log(100, 60);
    const auto line = [](int i) { return std::string(9, 'x') + std::to_string(i % 10); };
    for (int i = 0; i < 4; ++i) {
        const ChatLogEdit e = log.add_line(2, line(i), 0, 0);
        EXPECT_EQ(e.trim, 0u);
        EXPECT_EQ(e.from, 22u * i);
    }
    // A fifth passes 100: lines go from the front until 60 would remain.
    ChatLogEdit e = log.add_line(2, line(4), 0, 0);
    EXPECT_EQ(e.trim, 66u);  // three lines
    EXPECT_EQ(e.from, 22u);
    EXPECT_EQ(log.length(), 44u);

    // A batch longer than the whole log keeps only its newest lines.
    ChatBatch big;
    for (int i = 0; i < 10; ++i) big.notices.push_back({2, line(i), 1});
    e = log.add(big, 0, 0);
    EXPECT_EQ(e.trim, 44u);
    EXPECT_EQ(e.from, 0u);
    EXPECT_EQ(utf8(e.text), "[00:00] • xxxxxxxxx8\r\n[00:00] • xxxxxxxxx9\r\n");
    EXPECT_EQ(log.length(), 44u);

    // A single line longer than the cap is still shown whole.
    e = log.add_line(1, std::string(300, 'y'), 0, 0);
    EXPECT_EQ(e.trim, 44u);
    EXPECT_EQ(e.from, 0u);
    EXPECT_EQ(log.length(), e.text.size());

    // Out of step with the control: what it holds counts as one line.
    log.resync(500);
    e = log.add_line(2, line(0), 0, 0);
    EXPECT_EQ(e.trim, 500u);
    EXPECT_EQ(e.from, 0u);
}

}  // namespace
}  // namespace vantrel

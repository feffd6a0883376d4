/*
 * Drives ClipboardSync one pass() at a time over a fake clipboard, so a test decides exactly what
 * changes between passes. Viewer text goes in through the incoming queue and shows up in
 * `written`; a local copy goes in through copy(), crosses the shared Wire and shows up in sent().
 * The sync has to be built before the change under test, because what it finds at construction
 * counts as already seen.
 */
#include "host/clipboard.h"

#include <gtest/gtest.h>

#include "stream_support.h"

namespace vantrel {
namespace {

using namespace stream_testing;

// A clipboard whose sequence number moves on every change, as the system's does.
class FakeClipboard final : public ClipboardSystem {
public:
    std::uint32_t seq = 100;
    std::optional<std::string> text;
    bool occupied = false;
    // Holds only what came in through set_text, so a local copy() never appears here and the tests
    // can tell the two sources apart.
    std::vector<std::string> written;

    std::uint32_t sequence_number() override { return seq; }
    bool set_text(std::string_view t) override {
        if (occupied) return false;
        text = std::string(t);
        written.push_back(*text);
        // The sync's own write moves the number too. A sync that did not allow for this would take
        // the viewer's text for a local copy and send it back.
        ++seq;
        return true;
    }
    std::optional<std::string> get_text() override { return occupied ? std::nullopt : text; }
    void pump_messages() override {}
    // The person at this computer copies something.
    void copy(std::optional<std::string> t) {
        text = std::move(t);
        ++seq;
    }
};

struct ClipboardHarness {
    std::shared_ptr<Wire> out = std::make_shared<Wire>();
    FakeClock clock;
    Viewer viewer{out, clock};
    FakeClipboard system;
    // Needs `out` to be declared earlier: members are initialised in declaration order, and this
    // writer and the viewer must share one Wire.
    ClipboardInputs inputs{std::make_shared<ClipboardQueue>(), std::make_shared<SessionValues>(true), writer_over(out)};

    // Throws std::bad_variant_access if a message is not a Clipboard, so stray traffic fails the
    // test instead of being skipped.
    std::vector<std::string> sent() {
        viewer.poll();
        std::vector<std::string> texts;
        for (const Received& r : viewer.messages) texts.push_back(std::get<Clipboard>(r.message).text);
        return texts;
    }
};

TEST(ClipboardSyncTest, WhatIsThereAtTheStartIsNotSent) {
    ClipboardHarness h;
    h.system.copy("before the session");
    ClipboardSync sync(h.system, h.inputs);
    EXPECT_TRUE(sync.pass());
    EXPECT_TRUE(h.sent().empty());
}

TEST(ClipboardSyncTest, ViewerTextReachesTheClipboardAndIsNotEchoed) {
    ClipboardHarness h;
    ClipboardSync sync(h.system, h.inputs);
    h.inputs.incoming->push("από τον viewer");
    EXPECT_TRUE(sync.pass());
    // The first pass moved the number from 100 to 101 by writing; an echo would show up in this
    // one.
    EXPECT_TRUE(sync.pass());
    EXPECT_EQ(h.system.written, (std::vector<std::string>{"από τον viewer"}));
    EXPECT_TRUE(h.sent().empty());
}

TEST(ClipboardSyncTest, OfTextsWaitingOnlyTheNewestIsWritten) {
    ClipboardHarness h;
    ClipboardSync sync(h.system, h.inputs);
    for (const char* t : {"πρώτο", "δεύτερο", "τρίτο"}) h.inputs.incoming->push(t);
    EXPECT_TRUE(sync.pass());
    h.inputs.incoming->push("τέταρτο");
    EXPECT_TRUE(sync.pass());
    EXPECT_TRUE(sync.pass());
    EXPECT_EQ(h.system.written, (std::vector<std::string>{"τρίτο", "τέταρτο"}));
    EXPECT_EQ(h.system.text, "τέταρτο");
    EXPECT_TRUE(h.sent().empty());
}

TEST(ClipboardSyncTest, LocalCopiesAreSentEachTime) {
    ClipboardHarness h;
    ClipboardSync sync(h.system, h.inputs);
    h.system.copy("κείμενο");
    EXPECT_TRUE(sync.pass());
    EXPECT_TRUE(sync.pass());  // no change, nothing more
    h.system.copy("κείμενο");  // the same text copied again is a new change
    EXPECT_TRUE(sync.pass());
    h.system.copy(std::nullopt);  // a picture only: the number moves, no text
    EXPECT_TRUE(sync.pass());
    EXPECT_EQ(h.sent(), (std::vector<std::string>{"κείμενο", "κείμενο"}));
}

TEST(ClipboardSyncTest, OneMebibyteIsSentOneByteMoreIsNot) {
    ClipboardHarness h;
    ClipboardSync sync(h.system, h.inputs);
    // Text over the limit is skipped, yet pass() still returns true: it is no reason to end the
    // thread.
    h.system.copy(std::string(MAX_CLIPBOARD_BYTES + 1, 'x'));
    EXPECT_TRUE(sync.pass());
    h.system.copy(std::string(MAX_CLIPBOARD_BYTES - 2, 'y') + "ω");  // 1,048,576 bytes with a 2-byte character
    EXPECT_TRUE(sync.pass());
    const auto texts = h.sent();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), MAX_CLIPBOARD_BYTES);
    // The last character must arrive whole, not cut between its two bytes.
    EXPECT_EQ(texts[0].substr(texts[0].size() - 2), "ω");
}

TEST(ClipboardSyncTest, NothingCrossesWhileSharingIsOffOrTheScreenIsNotShown) {
    for (int variant = 0; variant < 2; ++variant) {
        ClipboardHarness h;
        ClipboardSync sync(h.system, h.inputs);
        if (variant == 0) h.inputs.values->feedback.clipboard_sharing.store(false);
        if (variant == 1) h.inputs.values->screen_active.store(false);
        h.system.copy("τοπικό");
        // Text queued while sharing is off is thrown away, not kept: `written` is still empty
        // after the flags are back on.
        h.inputs.incoming->push("queued before sharing went off");
        EXPECT_TRUE(sync.pass());
        // Turning it back on does not send the change seen meanwhile.
        h.inputs.values->feedback.clipboard_sharing.store(true);
        h.inputs.values->screen_active.store(true);
        EXPECT_TRUE(sync.pass());
        EXPECT_TRUE(h.sent().empty()) << variant;
        EXPECT_TRUE(h.system.written.empty()) << variant;
    }
}

TEST(ClipboardSyncTest, OccupiedClipboardDropsTheTextAndAFailedSendEndsTheThread) {
    ClipboardHarness h;
    ClipboardSync sync(h.system, h.inputs);
    // Blocks both directions at once: set_text returns false and get_text returns nothing.
    h.system.occupied = true;
    h.inputs.incoming->push("lost");
    h.system.copy("unread");
    EXPECT_TRUE(sync.pass());
    h.system.occupied = false;
    EXPECT_TRUE(sync.pass());  // the local change was taken as seen: not retried
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(h.system.written.empty());

    // Set only now, so the earlier passes could not fail through the wire.
    h.out->fail_writes = Error{ErrorKind::Reset, "reset", 0};
    h.system.copy("after the viewer left");
    EXPECT_FALSE(sync.pass());
}

}  // namespace
}  // namespace vantrel

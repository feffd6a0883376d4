// The viewer harness that tests against real hosts rely on.
#include <gtest/gtest.h>

#include <future>

#include "host/codec.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "support/viewer_harness.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Compares two w by h pictures stored without row padding and encodes the changed parts of the
// newer one. No FrameEnd is added, so the caller has to send it after the tiles.
std::vector<Message> tiles_of(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
                              std::uint32_t w, std::uint32_t h) {
    std::vector<Message> out;
    std::vector<std::uint32_t> px;
    for (const TileRect& r : find_changed_tiles({before.data(), w, h, w}, {after.data(), w, h, w})) {
        extract_tile({after.data(), w, h, w}, r, px);
        out.push_back(Tile{static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                           static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h), encode_tile_body(px)});
    }
    return out;
}

TEST(ViewerHarnessTest, FollowsFramesKindsAndTheEnd) {
    testing::ScratchDir home("viewer-harness");
    testing::ScopedEnv env;
    env.set("KIVRA_HOME", home.path());
    const std::uint32_t w = 130, h = 70;
    std::vector<std::uint32_t> first(w * h), second;
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint32_t>(i % 97) * 0x010203u;
    second = first;
    // Index 65 * 130 + 129 is pixel (129, 65). Tiles start at x = 0, 64, 128 and y = 0, 64, so it
    // falls in the last one, which is only 2 by 6 pixels.
    second[65 * w + 129] = 0xABCDEF;  // the bottom-right tile only
    // The largest pixel in first is 96 * 0x010203 = 0x60C120, so this value differs everywhere and
    // all tiles count as changed.
    const std::vector<std::uint32_t> unknown(first.size(), 0xFFFFFFFF);

    // Declared before the host, so both are destroyed after it; the script uses them by reference.
    std::promise<void> checked;
    auto checked_done = checked.get_future();
    testing::ScriptedHost host([&](testing::HostLink& link) {
        ASSERT_TRUE(link.open(0x01, ""));
        ASSERT_TRUE(link.send(SessionInfo{true, w, h, 0x01, 0}));
        for (const Message& m : tiles_of(unknown, first, w, h)) ASSERT_TRUE(link.send(m));
        ASSERT_TRUE(link.send(FrameEnd{}));
        // The time limit lets the script go on when a failed ASSERT left the test before the
        // promise was set.
        checked_done.wait_for(10s);  // the test looks at the first picture
        for (const Message& m : tiles_of(first, second, w, h)) ASSERT_TRUE(link.send(m));
        ASSERT_TRUE(link.send(FrameEnd{}));
        ASSERT_TRUE(link.send(KeepAlive{}));
        ASSERT_TRUE(link.send(Bye{}));
        link.drain();
    });
    auto viewer = testing::ViewerHarness::connect(host.address(), std::nullopt);
    ASSERT_TRUE(viewer) << viewer.error().text;
    testing::ViewerHarness& v = **viewer;

    ASSERT_TRUE(v.wait_frame_ends(1, 10s));
    EXPECT_TRUE(v.snapshot().pixels == first);
    // The host holds back the second picture until the promise is set, so the count stands still
    // here and marks where the second part begins.
    const std::size_t mark = v.kinds_since(0).size();
    EXPECT_EQ(mark, 6u + 1u);  // 3 x 2 tiles and the FrameEnd
    checked.set_value();

    EXPECT_EQ(v.wait_end(10s), "ο host έκλεισε τη σύνδεση");
    EXPECT_TRUE(v.snapshot().pixels == second);
    EXPECT_EQ(v.kinds_since(mark), (std::vector<std::uint8_t>{Tile::WIRE_TYPE, FrameEnd::WIRE_TYPE,
                                                               KeepAlive::WIRE_TYPE, Bye::WIRE_TYPE}));
    // Destroys the harness while the host still exists; v dangles from here on.
    viewer->reset();
}

}  // namespace
}  // namespace vantrel

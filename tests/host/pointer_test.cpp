/*
 * Checks how the host draws the remote pointer: the highlight ring's size and blending, where the
 * pointer bitmap goes, which pointer to show, and how long remote input counts as recent. The ring
 * tests draw into small in-memory pictures and compare exact pixel values, so a change in rounding
 * shows up at once. The rest are pure calculations on passed-in values, with times given as
 * numbers or offsets, so nothing depends on a screen or on waiting.
 */
#include "host/pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// The rows fit nine tenths of the width, rounded down and held between 18 and 80, less a band of R
// / 8 in whole pixels. Width 40 gives 36, and 36 - 4 = 32; width 89 is the first to reach 80
// without the cap.
TEST(PointerRing, RadiusAndInnerEdgeFollowPointerWidth) {
    struct Case {
        std::int32_t width, radius, inner;
    };
    const Case cases[] = {
        {32, 28, 25},   // floor(28.8); R - 3
        {16, 18, 16},   // 14 raised to 18; R - 2
        {128, 80, 70},  // 115 capped at 80; R - 10
        {8, 18, 16},    // below 16 counts as 16
        {0, 18, 16},
        {40, 36, 32},
        {89, 80, 70},
    };
    for (const Case& c : cases) {
        const RingShape ring = ring_shape(c.width);
        EXPECT_EQ(ring.radius, c.radius) << c.width;
        EXPECT_EQ(ring.inner, c.inner) << c.width;
        // The outer edge lies half a pixel past the radius, which leaves room for a partly covered
        // rim.
        EXPECT_FLOAT_EQ(ring.outer, static_cast<float>(c.radius) + 0.5f) << c.width;
    }
}

TEST(PointerRing, RingSizeFallsBackToSystemCursorSize) {
    auto same = [](PointerSize a, PointerSize b) { return a.width == b.width && a.height == b.height; };
    EXPECT_TRUE(same(ring_pointer_size(PointerSize{24, 20}, 32, 32), {24, 20}));
    EXPECT_TRUE(same(ring_pointer_size(std::nullopt, 32, 32), {32, 32}));
    // Each side of the system size is raised to at least 32 by itself, so the height of 48 stays.
    EXPECT_TRUE(same(ring_pointer_size(std::nullopt, 16, 48), {32, 48}));
    // One side that is not positive discards the whole reported size, including its good side.
    EXPECT_TRUE(same(ring_pointer_size(PointerSize{0, 32}, 64, 64), {64, 64}));
    EXPECT_TRUE(same(ring_pointer_size(PointerSize{32, -1}, 0, 0), {32, 32}));
}

// A white picture whose top bytes are set, so changed pixels show by their
// cleared top byte as well as by colour.
struct Picture {
    Picture(std::int32_t w, std::int32_t h, std::int32_t stride) : words(static_cast<std::size_t>(stride) * h, kWhite) {
        view = {words.data(), w, h, stride};
    }
    // Rows are `stride` words apart, not `width`, so padding columns can be read as well.
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return words[static_cast<std::size_t>(y) * view.stride + x]; }
    static constexpr std::uint32_t kWhite = 0xFFFFFFFF;
    std::vector<std::uint32_t> words;
    // Points into `words`, so a copied Picture would still draw into the original's pixels.
    PixelView view;
};

// On white: the tint is (255, 238, 155), the full ring (241, 151, 25).
constexpr std::uint32_t kTint = 0x00FFEE9B;
// Full weight is 230/256 of (240, 140, 0) over white: red is (255 * 26 + 240 * 230) / 256 = 241.
constexpr std::uint32_t kRing = 0x00F19719;

TEST(PointerRing, CentreRowOfA32PixelPointer) {
    Picture pic(120, 120, 120);
    draw_highlight_ring(pic.view, 60, 60, ring_shape(32));
    // Pixel centres sit half a pixel right of and below the pointer's spot,
    // so the right side reaches one pixel further than the left.
    const std::pair<std::int32_t, std::uint32_t> row[] = {
        {0, kTint},   {24, kTint},   {25, kRing},   {26, kRing},
        {27, 0x00F1981B},  // outermost pixel: 228/256 of the orange
        {28, Picture::kWhite},
        {-24, kTint}, {-25, kTint},  {-26, kRing},  {-27, kRing},
        {-28, 0x00F1981B}, {-29, Picture::kWhite},
    };
    // Column dx lies dx + 0.5 from the spot: 24.5 is inside the inner radius of 25, and 25.5 is in
    // the band. At dx 27 the half-pixel row offset makes the distance about 27.504, so 28.5 less
    // that covers 0.995 of the pixel, and 0.995 * 230 gives the weight of 228.
    for (const auto& [dx, want] : row) {
        EXPECT_EQ(pic.at(60 + dx, 60), want) << "dx " << dx;
    }
    // Corners of the square around the ring stay as they were.
    EXPECT_EQ(pic.at(60 - 29, 60 - 29), Picture::kWhite);
    EXPECT_EQ(pic.at(60 + 29, 60 + 29), Picture::kWhite);
    // Nothing outside the square is touched.
    for (std::int32_t y = 0; y < 120; ++y) {
        for (std::int32_t x = 0; x < 120; ++x) {
            if (x < 60 - 29 || x > 60 + 29 || y < 60 - 29 || y > 60 + 29) {
                // ASSERT stops at the first stray pixel instead of reporting thousands.
                ASSERT_EQ(pic.at(x, y), Picture::kWhite) << x << "," << y;
            }
        }
    }
}

TEST(PointerRing, BlendsOverTheExistingColour) {
    Picture pic(60, 60, 60);
    for (auto& w : pic.words) w = 0x00204060;
    draw_highlight_ring(pic.view, 30, 30, ring_shape(16));  // R 18, inner 16
    // Tint: (0x20*156 + 255*100)/256 = 119, (0x40*156 + 212*100)/256 = 121, 0x60*156/256 = 58.
    EXPECT_EQ(pic.at(30, 30), 0x0077793Au);
    // Ring at full weight: (0x20*26 + 240*230)/256 = 218, (0x40*26 + 140*230)/256 = 132, 0x60*26/256 = 9.
    EXPECT_EQ(pic.at(30 + 16, 30), 0x00DA8409u);
    // 19.5 from the spot, past the outer edge at 18.5, so the old colour stays.
    EXPECT_EQ(pic.at(30 + 19, 30), 0x00204060u);
}

TEST(PointerRing, NearTheCornerOnlyTheVisiblePartIsDrawn) {
    // Padding columns beyond the width must survive.
    Picture pic(40, 30, 48);
    draw_highlight_ring(pic.view, 2, 3, ring_shape(32));
    EXPECT_EQ(pic.at(0, 0), kTint);
    EXPECT_EQ(pic.at(27, 3), kRing);  // dx 25.5
    // 29.5 from the spot, one pixel beyond the outer edge.
    EXPECT_EQ(pic.at(31, 3), Picture::kWhite);
    for (std::int32_t y = 0; y < 30; ++y) {
        for (std::int32_t x = 40; x < 48; ++x) ASSERT_EQ(pic.at(x, y), Picture::kWhite) << x << "," << y;
    }

    Picture above(40, 30, 40);
    // The spot itself is off the picture, yet the ring still reaches in, so clipping must work on
    // the ring's square and not on its centre.
    draw_highlight_ring(above.view, -10, -10, ring_shape(32));
    EXPECT_EQ(above.at(0, 0), kTint);  // 14.8 from the spot

    Picture away(40, 30, 40);
    // No overlap at all: nothing may be written and no index may leave the buffer.
    draw_highlight_ring(away.view, -200, 500, ring_shape(128));
    EXPECT_EQ(away.words, std::vector<std::uint32_t>(40 * 30, Picture::kWhite));
}

TEST(PointerPlacementTest, OwnSizeAtHotSpotOffset) {
    // Hot spot (10, 4) at screen (110, 54) on a monitor at (100, 50).
    EXPECT_EQ(place_pointer(110 - 100, 54 - 50, 10, 4, false, {32, 32}), (PointerPlacement{0, 0, 0, 0}));
    // A result size of 0x0 means the bitmap's own size, which is why an empty size is accepted
    // here.
    EXPECT_EQ(place_pointer(-5, 7, 0, 0, false, {}), (PointerPlacement{-5, 7, 0, 0}));
}

TEST(PointerPlacementTest, HighlightedIsHalfAgainAsLarge) {
    EXPECT_EQ(place_pointer(10, 4, 10, 4, true, {32, 32}), (PointerPlacement{-5, -2, 48, 48}));
    // Halves round down: 33 * 3 / 2 = 49 and 17 * 3 / 2 = 25. The hot spot scales the same way, 3
    // to 4 and 5 to 7, which gives 100 - 4 and 100 - 7.
    EXPECT_EQ(place_pointer(100, 100, 3, 5, true, {33, 17}), (PointerPlacement{96, 93, 49, 25}));
}

TEST(PointerChoiceTest, ArrowOnlyAfterRecentRemoteInput) {
    struct Case {
        const char* name;
        CursorReport report;
        bool recent;
        PointerChoice want;
    };
    const PointerChoice none{};
    const PointerChoice system{PointerShape::System, PointerPosition::Reported};
    const PointerChoice arrow_here{PointerShape::Arrow, PointerPosition::Reported};
    const PointerChoice arrow_asked{PointerShape::Arrow, PointerPosition::CursorPos};
    // The arrow replaces a missing pointer just when input is recent. The reported position is
    // then used unless the call failed or both coordinates are 0; (0, 7) still counts as a real
    // position.
    const Case cases[] = {
        {"shown", {true, true, true, 5, 6}, false, system},
        {"shown, remote input", {true, true, true, 5, 6}, true, system},
        {"call failed", {false, false, false, 0, 0}, false, none},
        {"call failed, remote input", {false, false, false, 0, 0}, true, arrow_asked},
        {"hidden", {true, false, true, 5, 6}, false, none},
        {"hidden, remote input", {true, false, true, 5, 6}, true, arrow_here},
        {"no handle, remote input", {true, true, false, 5, 6}, true, arrow_here},
        {"hidden at origin, remote input", {true, false, false, 0, 0}, true, arrow_asked},
        {"hidden at (0, 7), remote input", {true, false, false, 0, 7}, true, arrow_here},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_pointer(c.report, c.recent), c.want) << c.name;
}

TEST(RemoteInput, RecentForFourSeconds) {
    // Stamp 0 means no input so far, so it is never recent, even one millisecond later.
    EXPECT_FALSE(remote_input_recent(0, 1));
    EXPECT_FALSE(remote_input_recent(0, 3000));
    EXPECT_TRUE(remote_input_recent(1000, 1000));
    EXPECT_TRUE(remote_input_recent(1000, 4999));
    // The limit is exclusive: a difference of 3999 passes and 4000 does not.
    EXPECT_FALSE(remote_input_recent(1000, 5000));
    // A plain unsigned difference would wrap to a huge age here; a stamp ahead of the clock must
    // count as fresh.
    EXPECT_TRUE(remote_input_recent(5000, 4000));  // written after the clock was read
}

TEST(RemoteInput, StampCountsWholeMillisecondsPlusOne) {
    const auto start = input_clock_start();
    EXPECT_EQ(input_clock_start(), start);
    // The added one keeps a real stamp apart from 0, and times before the start are held at 1.
    EXPECT_EQ(remote_input_stamp(start), 1u);
    EXPECT_EQ(remote_input_stamp(start - 1s), 1u);
    EXPECT_EQ(remote_input_stamp(start + 1500ms), 1501u);
    EXPECT_EQ(remote_input_stamp(start + 1500ms + 999us), 1501u);
    // The stamps are 10001 and 14000, a difference of 3999; one millisecond more, below, reaches
    // the limit.
    EXPECT_TRUE(remote_input_recent(remote_input_stamp(start + 10s), remote_input_stamp(start + 13999ms)));
    EXPECT_FALSE(remote_input_recent(remote_input_stamp(start + 10s), remote_input_stamp(start + 14s)));
}

}  // namespace
}  // namespace vantrel

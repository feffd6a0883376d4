/*
 * Checks the conversion of 32-bit pixels to NV12 and back: against values worked out by hand,
 * against the plain reference functions on random data, and at the very ends of buffers. Going to
 * NV12, odd sizes are padded to even ones. Coming back, nv12_layout_for first settles the stride
 * and row count from what a decoder reports and delivers, and nv12_to_rgb then reads by that
 * layout. The WideVectors tests run once with the wider vectors forbidden and once with them
 * allowed.
 */
#include "host/yuv.h"

#include <gtest/gtest.h>

#include <random>

namespace vantrel {
namespace {

std::vector<std::uint8_t> nv12_of(const std::vector<std::uint32_t>& px, std::int32_t w, std::int32_t h) {
    std::vector<std::uint8_t> out;
    convert_to_nv12(px, w, h, out);
    return out;
}

// The fixed seed gives the same pixels on every run, so a failure can be repeated. The mask leaves
// the top byte zero, which the top-byte test needs as its starting point.
std::vector<std::uint32_t> random_pixels(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint32_t> px(n);
    for (auto& p : px) p = rng() & 0x00FFFFFF;
    return px;
}

TEST(YuvTest, FlatColoursGiveTheirLimitedRangeSamples) {
    struct Case {
        std::uint32_t rgb;
        std::uint8_t y, u, v;
    };
    // Red's U as an example, by the formula in the chroma test below: (-38 * 255 + 128) >> 8 is
    // -9562 >> 8 = -38, as the shift rounds down, and -38 + 128 gives 90.
    const Case cases[] = {
        {0xFFFFFF, 235, 128, 128},
        {0x000000, 16, 128, 128},
        {0xFF0000, 82, 90, 240},
        {0x0000FF, 41, 240, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rgb);
        // Four by two pixels make 8 luma bytes, then two U and V pairs for the two blocks of 2 by
        // 2: 12 bytes in all.
        const auto nv12 = nv12_of(std::vector<std::uint32_t>(4 * 2, c.rgb), 4, 2);
        ASSERT_EQ(nv12.size(), 12u);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(nv12[i], c.y);
        for (int i = 8; i < 12; i += 2) {
            EXPECT_EQ(nv12[i], c.u);
            EXPECT_EQ(nv12[i + 1], c.v);
        }
    }
}

TEST(YuvTest, SamplesConvertBackToTheirColours) {
    struct Case {
        std::uint8_t y, u, v;
        std::uint32_t rgb;
    };
    // Eight-bit rounding is not fully reversible: pure red, coded as 82, 90, 240, comes back with
    // a green of 1. The last two rows lie outside the limited range and must be clamped, not
    // wrapped.
    const Case cases[] = {
        {235, 128, 128, 0x00FFFFFF},
        {16, 128, 128, 0x00000000},
        {82, 90, 240, 0x00FF0100},
        {41, 240, 110, 0x000000FF},
        {0, 0, 0, 0x00008700},    // green clamps up from below, red and blue down to 0
        {255, 255, 255, 0x00FF7DFF},
    };
    for (const Case& c : cases) EXPECT_EQ(yuv_to_rgb(c.y, c.u, c.v), c.rgb) << int(c.y) << " " << int(c.u);
}

TEST(YuvTest, ChromaIsTheRoundedMeanOfEachBlock) {
    // Red 255 and 0 in a block of three and one: mean (765 + 2) >> 2 = 191.
    std::vector<std::uint32_t> px = {0xFF0000, 0xFF0000, 0xFF0000, 0x000000};
    // Four luma bytes come first, so the only U is byte 4 and the only V byte 5.
    const auto nv12 = nv12_of(px, 2, 2);
    ASSERT_EQ(nv12.size(), 6u);
    // Worked out: -38 * 191 + 128 = -7130, shifted down to -28, so U is 100; 112 * 191 + 128 =
    // 21520, shifted to 84, so V is 212.
    EXPECT_EQ(nv12[4], static_cast<std::uint8_t>(((-38 * 191 + 128) >> 8) + 128));
    EXPECT_EQ(nv12[5], static_cast<std::uint8_t>(((112 * 191 + 128) >> 8) + 128));
}

TEST(YuvTest, OddSizesCodeAtEvenSizesWithTheEdgeRepeated) {
    struct Case {
        std::int32_t w, h;
        std::size_t size;
    };
    // Both sides are rounded up to even before the size is taken: 1 by 1 is stored as 2 by 2 in 6
    // bytes, 3 by 2 as 4 by 2 in 12.
    const Case cases[] = {{1366, 768, 1366u * 768 * 3 / 2}, {1367, 769, 1368u * 770 * 3 / 2}, {1, 1, 6}, {3, 2, 12}};
    for (const Case& c : cases) EXPECT_EQ(nv12_size(c.w, c.h), c.size) << c.w << "x" << c.h;

    // 3 by 3: the last column and row are red, the rest black.
    std::vector<std::uint32_t> px(9, 0);
    // Each step paints one pixel of the last column and one of the last row; they meet at index 8.
    for (int i = 0; i < 3; ++i) px[i * 3 + 2] = px[6 + i] = 0xFF0000;
    const auto nv12 = nv12_of(px, 3, 3);
    ASSERT_EQ(nv12.size(), 4u * 4 * 3 / 2);
    // The fourth column repeats the third and the fourth row repeats the third, so the first two
    // rows are half black and the other two all red.
    const std::uint8_t expected_luma[16] = {16, 16, 82, 82, 16, 16, 82, 82, 82, 82, 82, 82, 82, 82, 82, 82};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(nv12[i], expected_luma[i]) << i;
    // Blocks (0,0) black; (2,0), (0,2) and (2,2) all red once repeated.
    const std::uint8_t expected_chroma[8] = {128, 128, 90, 240, 90, 240, 90, 240};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(nv12[16 + i], expected_chroma[i]) << i;
}

// Both vector widths (where the processor has the wider one) against the
// formulas, at sizes around every kernel's step.
class WideVectors : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { allow_wide_vectors(GetParam()); }
    // The setting outlasts the test that changed it, so it is put back for the plain tests that
    // may run next in the same process.
    void TearDown() override { allow_wide_vectors(true); }
};

TEST_P(WideVectors, FastConversionEqualsTheFormulasAtEverySize) {
    // Widths just below, at and just above 16, 32, 48 and 64 leave different numbers of pixels
    // over after the full vector steps. The odd heights add a last row without a partner.
    for (std::int32_t w : {1, 2, 7, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 101, 130}) {
        for (std::int32_t h : {1, 2, 3, 8, 9}) {
            const auto px = random_pixels(static_cast<std::size_t>(w) * h, static_cast<std::uint32_t>(w * 131 + h));
            std::vector<std::uint8_t> fast, slow;
            convert_to_nv12(px, w, h, fast);
            convert_to_nv12_reference(px, w, h, slow);
            ASSERT_EQ(fast, slow) << w << "x" << h;
        }
    }
}

TEST(YuvTest, ConversionIgnoresTheTopByte) {
    auto px = random_pixels(32 * 4, 7);
    const auto clean = nv12_of(px, 32, 4);
    // The pixels had a zero top byte until now, so any change in the result comes from that byte
    // alone.
    for (auto& p : px) p |= 0xAB000000;
    EXPECT_EQ(nv12_of(px, 32, 4), clean);
}

TEST(YuvTest, TooFewPixelsGiveABlankBufferRatherThanAnOverread) {
    // Starts with the wrong size and stale nines: the result must be resized to 4 * 4 * 3 / 2 = 24
    // bytes and hold none of them, although only 5 of the 16 pixels were given.
    std::vector<std::uint8_t> out(3, 9);
    convert_to_nv12(std::vector<std::uint32_t>(5, 0xFFFFFF), 4, 4, out);
    EXPECT_EQ(out, std::vector<std::uint8_t>(24, 0));
}

TEST_P(WideVectors, FastRgbEqualsTheFormulasAtEveryWidth) {
    for (std::uint32_t w : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u, 33u, 63u, 100u}) {
        for (std::uint32_t h : {1u, 2u, 5u}) {
            // Rows are 6 bytes longer than the even width, so row ends and picture ends differ.
            // For 7 by 5 the stride is 14 and there are 6 rows, in 126 bytes.
            const std::size_t stride = round_up_even(w) + 6, rows = round_up_even(h);
            std::mt19937 rng(w * 7 + h);
            std::vector<std::uint8_t> nv12(stride * rows * 3 / 2);
            // Random bytes also give samples outside the limited range, so the clamping of the
            // fast version is compared too.
            for (auto& b : nv12) b = static_cast<std::uint8_t>(rng());
            auto layout = nv12_layout_for(nv12.size(), {stride, rows}, w, h, w * h);
            ASSERT_TRUE(layout) << w << "x" << h;
            std::vector<std::uint32_t> fast(w * h), slow(w * h);
            nv12_to_rgb(nv12, *layout, fast.data(), w, h);
            nv12_to_rgb_reference(nv12, *layout, slow.data(), w, h);
            ASSERT_EQ(fast, slow) << w << "x" << h;
        }
    }
}

TEST(YuvTest, RoundTripStaysCloseToTheSource) {
    const std::int32_t w = 48, h = 20;
    std::vector<std::uint32_t> px(w * h);
    // Red reaches 47 * 5 = 235 and green 19 * 12 = 228, so neither spills into the next channel.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<std::uint32_t>((x * 5) << 16 | (y * 12) << 8 | 128);
    const auto nv12 = nv12_of(px, w, h);
    auto layout = nv12_layout_for(nv12.size(), {static_cast<std::size_t>(w), static_cast<std::size_t>(h)}, w, h, px.size());
    ASSERT_TRUE(layout);
    std::vector<std::uint32_t> back(px.size());
    nv12_to_rgb(nv12, *layout, back.data(), w, h);
    for (std::size_t i = 0; i < px.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int a = (px[i] >> shift) & 0xFF, b = (back[i] >> shift) & 0xFF;
            // The tolerance covers rounding and the shared chroma: within a block of 2 by 2 red
            // differs by 5 and green by 12, but one U and V pair serves all four pixels.
            ASSERT_LE(std::abs(a - b), 8) << i << " " << shift;
        }
}

TEST(YuvTest, RowsAreReadAtTheDecodersStride) {
    // 1366 wide in rows of 1376: each row's own luma shows, not its neighbour's.
    const std::uint32_t w = 1366, h = 4;
    // The 10 bytes after each row are 0. Read at a stride of 1366, the second row would begin in
    // that padding, and show black at its left edge.
    const std::size_t stride = 1376;
    std::vector<std::uint8_t> nv12(stride * h * 3 / 2, 128);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < stride; ++x) nv12[y * stride + x] = x < w ? static_cast<std::uint8_t>(16 + y * 70) : 0;
    auto layout = nv12_layout_for(nv12.size(), {stride, h}, w, h, w * h);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->stride, stride);
    // Filled with a value no expected pixel has, so one that was never written fails the
    // comparison.
    std::vector<std::uint32_t> out(w * h, 0xDEADBEEF);
    nv12_to_rgb(nv12, *layout, out.data(), w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t expected = yuv_to_rgb(static_cast<std::uint8_t>(16 + y * 70), 128, 128);
        for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(out[y * w + x], expected) << x << "," << y;
    }
}

TEST(YuvTest, LayoutRules) {
    struct Case {
        const char* what;
        std::size_t length;
        Nv12Layout reported;
        std::uint32_t w, h;
        std::size_t out;
        bool ok;
        Nv12Layout expected;
    };
    // A reported layout is used when it fits the delivered length; otherwise the layout is derived
    // from the length. In the second case 2048 by 1088 would need 3342336 bytes but 1580040 came,
    // which is 1368 * 770 * 3 / 2. An odd width needs a stride of at least one more: in rows of 5
    // bytes, the fifth pixel's V would fall outside its row.
    const Case cases[] = {
        {"as reported", 1376 * 768 * 3 / 2, {1376, 768}, 1366, 768, 1366 * 768, true, {1376, 768}},
        {"short buffer: derived from the length", 1368 * 770 * 3 / 2, {2048, 1088}, 1367, 769, 1367 * 769, true,
         {1368, 770}},
        {"unknown stride: derived", 64 * 32 * 3 / 2, {0, 32}, 64, 32, 64 * 32, true, {64, 32}},
        {"unknown height: derived", 64 * 32 * 3 / 2, {64, 0}, 64, 32, 64 * 32, true, {64, 32}},
        {"rows narrower than the picture", 60 * 32 * 3 / 2, {60, 32}, 64, 32, 64 * 32, false, {}},
        {"fewer rows than the picture", 64 * 30 * 3 / 2, {64, 30}, 64, 32, 64 * 32, false, {}},
        {"output too small", 64 * 32 * 3 / 2, {64, 32}, 64, 32, 64 * 32 - 1, false, {}},
        {"odd width in rows of that width", 5 * 4 * 3 / 2, {5, 4}, 5, 3, 15, false, {}},
        {"odd width derived at stride == width", 5 * 4 * 3 / 2, {0, 0}, 5, 4, 20, false, {}},
        {"odd width in even rows", 6 * 4 * 3 / 2, {6, 4}, 5, 3, 15, true, {6, 4}},
        {"empty output of the decoder", 0, {64, 32}, 64, 32, 64 * 32, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto l = nv12_layout_for(c.length, c.reported, c.w, c.h, c.out);
        ASSERT_EQ(l.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(l->stride, c.expected.stride);
            EXPECT_EQ(l->picture_height, c.expected.picture_height);
        } else {
            EXPECT_EQ(l.error().text, UNEXPECTED_PICTURE_SIZE_TEXT);
        }
    }
}

// Whatever a decoder reports and delivers, an accepted layout is read
// within the delivered bytes (the sanitizer build sees any overread: each
// buffer is allocated at exactly its length).
TEST_P(WideVectors, AcceptedLayoutsAreReadWithinTheBuffer) {
    std::mt19937 rng(11);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t w = 1 + rng() % 40, h = 1 + rng() % 12;
        // One in three strides is unknown; the others run from one below the width to four above
        // it, so refused and padded layouts both come up. The row count varies likewise.
        const std::size_t stride = rng() % 3 == 0 ? 0 : w - 1 + rng() % 6;
        const std::size_t rows = rng() % 3 == 0 ? 0 : h - 1 + rng() % 4;
        // Lengths run from nothing to more than the picture needs. At 40 by 12 with both values
        // unknown the top is 42 * 14 * 3 / 2 = 882 bytes, where 720 would do.
        const std::size_t length = rng() % (std::max<std::size_t>(stride, w + 2) * (rows + h + 2) * 3 / 2 + 1);
        auto layout = nv12_layout_for(length, {stride, rows}, w, h, w * h);
        if (!layout) continue;
        ++accepted;
        std::vector<std::uint8_t> nv12(length);
        for (auto& b : nv12) b = static_cast<std::uint8_t>(rng());
        std::vector<std::uint32_t> out(w * h);
        nv12_to_rgb(nv12, *layout, out.data(), w, h);
        std::vector<std::uint32_t> slow(w * h);
        nv12_to_rgb_reference(nv12, *layout, slow.data(), w, h);
        ASSERT_EQ(out, slow) << w << "x" << h << " stride " << layout->stride;
    }
    EXPECT_GT(accepted, 100);  // the property was exercised, not vacuous
}

TEST(YuvTest, OddWidthReadsStayInsideTheBuffer) {
    // A 5 by 3 picture in a buffer exactly the size of its layout: the last
    // pixel's V is the buffer's last byte.
    std::vector<std::uint8_t> nv12(6 * 4 * 3 / 2, 100);
    // Chroma starts at byte 24. The last pixel, column 4 of row 2, uses the pair at 24 + 6 + 4 =
    // 34, so its V is byte 35, the last of 36.
    nv12.back() = 240;
    auto layout = nv12_layout_for(nv12.size(), {6, 4}, 5, 3, 15);
    ASSERT_TRUE(layout);
    std::vector<std::uint32_t> out(15), slow(15);
    nv12_to_rgb(nv12, *layout, out.data(), 5, 3);
    nv12_to_rgb_reference(nv12, *layout, slow.data(), 5, 3);
    EXPECT_EQ(out, slow);
    EXPECT_EQ(out[14], yuv_to_rgb(100, 100, 240));
}

INSTANTIATE_TEST_SUITE_P(YuvTest, WideVectors, ::testing::Bool());

}  // namespace
}  // namespace vantrel

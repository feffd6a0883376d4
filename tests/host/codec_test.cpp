/*
 * Pins the tile codec down from both ends: exact bytes for hand-made tiles, a plain reference
 * encoder compared with the real one on random tiles, and round trips through the decoder. Data
 * goes through find_changed_tiles, extract_tile, encode_tile_body and decode_tile_body, with the
 * TileRect passed alongside because the body holds no position. A body is a series of packets: the
 * head byte's top bit marks a run and its low seven bits hold the count minus one. Three colour
 * bytes follow, lowest first, once for a run or per pixel for literals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "host/codec.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

// A frame that owns its pixels; stride may exceed width to catch code that
// assumes packed rows.
struct Frame {
    std::uint32_t width, height;
    // Counted in pixels, not bytes. With width 70 and 2 of padding, pixel (64, 1) is at index 1 *
    // 72 + 64 = 136.
    std::size_t stride;
    Pixels pixels;

    // At least one pixel is allocated, so a frame of width 0 still has a real address to put in
    // its views.
    Frame(std::uint32_t w, std::uint32_t h, std::uint32_t fill = 0, std::size_t pad = 0)
        : width(w), height(h), stride(w + pad), pixels(std::max<std::size_t>(1, (w + pad) * h), fill) {}

    std::uint32_t& at(std::uint32_t x, std::uint32_t y) { return pixels[y * stride + x]; }
    // The views borrow `pixels`, so they hold only while the Frame lives and its vector is not
    // resized.
    FrameView view() const { return {pixels.data(), width, height, stride}; }
    MutableFrameView mut() { return {pixels.data(), width, height, stride}; }
};

// The encoder as its algorithm is stated, one scan step at a time: the fast
// encoder must produce exactly these bytes.
Bytes reference_encode(const Pixels& px) {
    Bytes out;
    // `pending` is the first pixel not yet written out. Runs too short to pack stay behind it and
    // later leave as literals together with their neighbours.
    std::size_t pos = 0, pending = 0;
    const std::size_t len = px.size();
    // A lone last pixel cannot start a run, so the scan stops before it and the final flush writes
    // it.
    while (pos + 1 < len) {
        const std::uint32_t p = px[pos] & 0xFFFFFF;
        std::size_t n = 1;
        while (pos + n < len && n < 128 && (px[pos + n] & 0xFFFFFF) == p) ++n;
        // Two equal pixels stay literal. For A A B B B the scan passes over the A's, finds n = 3
        // at pos 2, flushes pixels 0 to 1 as literals and then writes the run with head 0x82.
        if (n >= 3) {
            pack_literal_runs(px, pending, pos, out);
            // n is at most 128, so n - 1 fits in the seven bits below the run flag: 128 gives
            // 0xFF.
            out.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
            out.push_back(static_cast<std::uint8_t>(p));
            out.push_back(static_cast<std::uint8_t>(p >> 8));
            out.push_back(static_cast<std::uint8_t>(p >> 16));
            pending = pos + n;
        }
        pos += n;
    }
    // Writes whatever follows the last run; when the tile ends in a run, pending equals len and
    // nothing is added.
    pack_literal_runs(px, pending, len, out);
    return out;
}

Pixels random_tile(std::mt19937& rng, std::size_t len, int colours) {
    // Few colours and long repeats give runs of every length, including
    // lengths near 128 and across the 128 cap.
    std::uniform_int_distribution<int> colour(0, colours - 1);
    std::uniform_int_distribution<int> repeat(1, 6);
    std::uniform_int_distribution<int> longrep(100, 300);
    Pixels px;
    while (px.size() < len) {
        // The top byte is drawn once per repeat. When two neighbouring repeats get the same colour
        // they usually differ in that byte, so the encoder must mask it to join them into one run.
        const std::uint32_t c = 0x00101010u * static_cast<std::uint32_t>(colour(rng)) |
                                (rng() & 0xFF000000u);  // top byte must not matter
        const int n = (rng() % 8 == 0) ? longrep(rng) : repeat(rng);
        // The last repeat is cut so that the tile has exactly len pixels.
        for (int i = 0; i < n && px.size() < len; ++i) px.push_back(c);
    }
    return px;
}

TEST(FindChangedTiles, FullFrameListsTilesInRowOrderWithCutEdges) {
    Frame prev(100, 70, 0xFFFFFFFF), cur(100, 70, 0);
    const std::vector<TileRect> want = {{0, 0, 64, 64}, {64, 0, 36, 64}, {0, 64, 64, 6}, {64, 64, 36, 6}};
    EXPECT_EQ(find_changed_tiles(prev.view(), cur.view()), want);
}

TEST(FindChangedTiles, IdenticalFramesGiveNothing) {
    // Strides of 205 and 209: each frame has to be walked by its own stride, or equal pixels would
    // be compared out of step.
    Frame a(200, 130, 0x123456, 5), b(200, 130, 0x123456, 9);
    EXPECT_TRUE(find_changed_tiles(a.view(), b.view()).empty());
    Frame e(0, 10), f(0, 10);
    EXPECT_TRUE(find_changed_tiles(e.view(), f.view()).empty());
}

TEST(FindChangedTiles, SinglePixelChangesListExactlyTheirTiles) {
    struct Case {
        std::uint32_t x, y;
        TileRect tile;
    };
    // 200 = 3 * 64 + 8 and 130 = 2 * 64 + 2, so the corner tile is 8 by 2.
    const Case cases[] = {
        {10, 63, {0, 0, 64, 64}},     // last row of a tile
        {63, 0, {0, 0, 64, 64}},      // last column
        {64, 0, {64, 0, 64, 64}},     // first column of the next tile
        {199, 129, {192, 128, 8, 2}}, // last pixel of the frame, in the corner tile
        {130, 100, {128, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        Frame a(200, 130, 0, 3), b(200, 130, 0, 3);
        b.at(c.x, c.y) = 1;
        EXPECT_EQ(find_changed_tiles(a.view(), b.view()), std::vector<TileRect>{c.tile}) << c.x << "," << c.y;
    }
}

TEST(FindChangedTiles, ComparesAllBitsButNotRowPadding) {
    Frame a(130, 70, 0x00ABCDEF, 4), b(130, 70, 0x00ABCDEF, 4);
    b.at(0, 65) = 0xFFABCDEF;                  // differs only in the top byte
    b.pixels[2 * b.stride + 130] = 0xDEADBEEF; // padding after row 2
    b.at(129, 5) = 0;                          // two changes in one tile row
    b.at(64, 1) = 0;
    // Tiles come in row order, not in the order of the changes, and the padding change adds no
    // tile.
    const std::vector<TileRect> want = {{64, 0, 64, 64}, {128, 0, 2, 64}, {0, 64, 64, 6}};
    EXPECT_EQ(find_changed_tiles(a.view(), b.view()), want);
}

TEST(FindChangedTiles, FramesOfDifferentSizesListEveryTile) {
    // Both frames are all zero, so only the size difference can list these tiles. The grid follows
    // the second frame: 65 = 64 + 1.
    Frame a(64, 64), b(65, 64);
    const std::vector<TileRect> want = {{0, 0, 64, 64}, {64, 0, 1, 64}};
    EXPECT_EQ(find_changed_tiles(a.view(), b.view()), want);
}

TEST(ExtractTile, CopiesRowsOfTheRectangle) {
    Frame f(70, 3, 0, 2);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 70; ++x) f.at(x, y) = y * 1000 + x;
    // Starts with 11 stale values and must end with exactly 12, which shows that extract_tile
    // replaces the content rather than appending to it.
    Pixels out = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    extract_tile(f.view(), {64, 1, 6, 2}, out);
    EXPECT_EQ(out, (Pixels{1064, 1065, 1066, 1067, 1068, 1069, 2064, 2065, 2066, 2067, 2068, 2069}));
}

TEST(EncodeTileBody, Vectors) {
    const std::uint32_t A = 0x00332211, B = 0x00665544, C = 0x00998877;
    struct Case {
        const char* name;
        Pixels px;
        Bytes want;
    };
    Bytes solid;
    // 4096 pixels at the cap of 128 per run make 32 identical packets.
    for (int i = 0; i < 32; ++i) solid.insert(solid.end(), {0xFF, 0x77, 0x88, 0x99});
    // 130 = 128 + 2: the two pixels left over are too few for a run and become a literal packet
    // with head 0x01.
    Bytes run130 = {0xFF, 0x11, 0x22, 0x33, 0x01, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    Bytes lit129 = {0x7F};  // 129 different pixels: literals of 128 and 1
    Pixels px129;
    for (std::uint32_t i = 0; i < 129; ++i) {
        px129.push_back(i);
        // The 129th pixel does not fit in the first packet, so a new head for one literal goes in
        // before it.
        if (i == 128) lit129.push_back(0x00);
        lit129.insert(lit129.end(), {static_cast<std::uint8_t>(i), 0, 0});
    }
    // The runs of 129, 130 and 131 leave 1, 2 and 3 pixels after the cap. Only the last is long
    // enough for a second run, with head 0x82.
    const Case cases[] = {
        {"AABBB", {A, A, B, B, B}, {0x01, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x82, 0x44, 0x55, 0x66}},
        {"ABAB",
         {A, B, A, B},
         {0x03, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"single pixel", {B}, {0x00, 0x44, 0x55, 0x66}},
        {"solid 4096", Pixels(4096, C), solid},
        {"run of 130", Pixels(130, A), run130},
        {"run of 129", Pixels(129, A), {0xFF, 0x11, 0x22, 0x33, 0x00, 0x11, 0x22, 0x33}},
        {"run of 131", Pixels(131, A), {0xFF, 0x11, 0x22, 0x33, 0x82, 0x11, 0x22, 0x33}},
        {"129 literals", px129, lit129},
        {"top byte ignored", {A | 0xFF000000, A, A | 0x01000000}, {0x82, 0x11, 0x22, 0x33}},
        {"run, literal, run",
         {A, A, A, B, C, C, C},
         {0x82, 0x11, 0x22, 0x33, 0x00, 0x44, 0x55, 0x66, 0x82, 0x77, 0x88, 0x99}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode_tile_body(c.px), c.want) << c.name;
    }
}

TEST(EncodeTileBody, AppendsAfterExistingBytes) {
    Bytes out = {0xAA, 0xBB};
    // This overload appends, unlike extract_tile, so a caller can put its own header in `out`
    // first.
    encode_tile_body(Pixels{0x010203}, out);
    EXPECT_EQ(out, (Bytes{0xAA, 0xBB, 0x00, 0x03, 0x02, 0x01}));
}

TEST(PackLiteralRuns, AppendsTheRangeOnly) {
    Bytes out;
    // An empty range must not write even a head byte, since a head always stands for at least one
    // pixel. The encoder relies on this when two runs touch.
    pack_literal_runs(Pixels{1, 2, 3}, 1, 1, out);
    EXPECT_TRUE(out.empty());
    pack_literal_runs(Pixels{0x0A0B0C, 0xFF010203, 0x040506}, 1, 3, out);
    EXPECT_EQ(out, (Bytes{0x01, 0x03, 0x02, 0x01, 0x06, 0x05, 0x04}));
}

TEST(EncodeTileBody, MatchesTheStepwiseAlgorithm) {
    // The fixed seed makes a failure repeat with the same standard library; iteration and length
    // in the message find the tile.
    std::mt19937 rng(7);
    for (int iter = 0; iter < 3000; ++iter) {
        const std::size_t len = 1 + rng() % 4096;
        const Pixels px = random_tile(rng, len, 1 + static_cast<int>(rng() % 5));
        ASSERT_EQ(encode_tile_body(px), reference_encode(px)) << "iteration " << iter << " length " << len;
    }
}

// Encodes every tile of `src`, decodes into a fresh frame with other padding
// and checks both frames hold the same colours.
void round_trip(const Frame& src) {
    // The odd fill shows two things afterwards: decoded pixels have a zero top byte, and the three
    // padding pixels per row keep 0x77777777.
    Frame dst(src.width, src.height, 0x77777777, 3);
    // Serves only to get the full tile list. The comparison covers all 32 bits, so white as
    // 0x00FFFFFF still counts as changed; a source tile made up wholly of 0xFFFFFFFF would be left
    // out and fail the check below.
    Frame none(src.width, src.height, 0xFFFFFFFF);
    Pixels tile;
    for (const TileRect& r : find_changed_tiles(none.view(), src.view())) {
        extract_tile(src.view(), r, tile);
        const Bytes body = encode_tile_body(tile);
        ASSERT_TRUE(decode_tile_body(body, r, dst.mut()).has_value()) << r.x << "," << r.y;
    }
    for (std::uint32_t y = 0; y < src.height; ++y) {
        for (std::uint32_t x = 0; x < src.width; ++x) {
            ASSERT_EQ(dst.at(x, y), src.pixels[y * src.stride + x] & 0xFFFFFF) << x << "," << y;
        }
        for (std::size_t p = src.width; p < dst.stride; ++p) ASSERT_EQ(dst.pixels[y * dst.stride + p], 0x77777777u);
    }
}

TEST(TileCodec, RoundTripsRandomAndDesktopLikeFrames) {
    std::mt19937 rng(11);
    // Sizes just below and above multiples of 64 give cut tiles, and 1 by 1 and 37 by 1 give the
    // smallest ones.
    for (auto [w, h] : {std::pair{1u, 1u}, {63u, 65u}, {129u, 67u}, {200u, 131u}, {37u, 1u}}) {
        Frame noise(w, h, 0, 2);
        // Fills the padding as well, so reading past a row's end would bring in wrong colours.
        for (auto& p : noise.pixels) p = rng();
        round_trip(noise);

        // Flat background, a framed window with text-like strokes, a gradient.
        Frame desk(w, h, 0x003A6EA5, 1);
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // In a frame one pixel wide or high this is never true, because 0 > 0 fails first;
                // the unsigned w - 2 or h - 2 then has no effect.
                if (x > w / 4 && x < w - 2 && y > h / 4 && y < h - 2) {
                    const bool border = x == w / 4 + 1 || x == w - 3 || y == h / 4 + 1 || y == h - 3;
                    desk.at(x, y) = border ? 0x00404040 : ((x * 7 + y * 3) % 11 < 3 ? 0 : 0x00FFFFFF);
                } else if (y < 3) {
                    desk.at(x, y) = 0x00010000 * (x % 256);
                }
            }
        }
        round_trip(desk);
    }
}

TEST(DecodeTileBody, StoresPixelsAtTheTilePosition) {
    Frame f(10, 4, 0xEEEEEEEE, 2);
    // A run of 1, a run of 3 and 2 literals: 6 pixels, exactly the 3 by 2 tile.
    const Bytes body = {0x80, 0x10, 0x20, 0x30, 0x82, 0x01, 0x02, 0x03, 0x01, 0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xB3};
    ASSERT_TRUE(decode_tile_body(body, {7, 1, 3, 2}, f.mut()).has_value());
    EXPECT_EQ(f.at(7, 1), 0x00302010u);  // run of one pixel
    EXPECT_EQ(f.at(8, 1), 0x00030201u);  // run of three crosses into the next row
    EXPECT_EQ(f.at(9, 1), 0x00030201u);
    EXPECT_EQ(f.at(7, 2), 0x00030201u);
    EXPECT_EQ(f.at(8, 2), 0x00A3A2A1u);
    EXPECT_EQ(f.at(9, 2), 0x00B3B2B1u);
    const std::size_t untouched = std::count(f.pixels.begin(), f.pixels.end(), 0xEEEEEEEEu);
    EXPECT_EQ(untouched, f.pixels.size() - 6);
}

TEST(DecodeTileBody, RefusesMalformedBodies) {
    // Fills a 4 by 4 tile exactly, so in the cases that use it only the rectangle can be the
    // reason for refusal.
    const Bytes run16 = {0x8F, 1, 2, 3};  // 16 pixels
    struct Case {
        const char* name;
        Bytes body;
        TileRect rect;
    };
    // In the huge width case 1 + 0xFFFFFFFF wraps to 0 in 32 bits and would pass a plain x + w
    // check. In the packet cases 0x8E fills 15 of 16 pixels, so the next packet has room for just
    // one.
    const Case cases[] = {
        {"empty body", {}, {0, 0, 4, 4}},
        {"width 0", run16, {0, 0, 0, 4}},
        {"height 0", run16, {0, 0, 4, 0}},
        {"x + w beyond width", run16, {7, 0, 4, 4}},
        {"y + h beyond height", run16, {0, 5, 4, 4}},
        {"x far beyond width", run16, {65535, 0, 4, 4}},
        {"huge w overflowing 32 bits", run16, {1, 0, 0xFFFFFFFFu, 4}},
        {"one pixel short", {0x8E, 1, 2, 3}, {0, 0, 4, 4}},
        {"one pixel too many", {0x8F, 1, 2, 3, 0x00, 1, 2, 3}, {0, 0, 4, 4}},
        {"run over the tile", {0x90, 1, 2, 3}, {0, 0, 4, 4}},
        {"run with 3 bytes left", {0x8E, 1, 2, 3, 0x80, 1, 2}, {0, 0, 4, 4}},
        {"run with only its byte", {0x8E, 1, 2, 3, 0x80}, {0, 0, 4, 4}},
        {"literal over the tile", {0x8E, 1, 2, 3, 0x01, 1, 2, 3, 4, 5, 6}, {0, 0, 4, 4}},
        {"literal truncated", {0x8D, 1, 2, 3, 0x01, 1, 2, 3, 4, 5}, {0, 0, 4, 4}},
        {"literal head alone", {0x8E, 1, 2, 3, 0x00}, {0, 0, 4, 4}},
        {"bytes after a full tile", {0x8F, 1, 2, 3, 0x00}, {0, 0, 4, 4}},
    };
    for (const Case& c : cases) {
        // A new frame per case, so pixels stored before one fault cannot hide or cause a failure
        // in the next.
        Frame f(10, 8, 0xEEEEEEEE);
        auto r = decode_tile_body(c.body, c.rect, f.mut());
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().kind, ErrorKind::InvalidData) << c.name;
        EXPECT_EQ(r.error().text, "χαλασμένα δεδομένα εικόνας") << c.name;
        // Nothing outside the tile (clipped to the frame) is ever touched.
        for (std::uint32_t y = 0; y < f.height; ++y)
            for (std::uint32_t x = 0; x < f.width; ++x)
                if (x < c.rect.x || x >= c.rect.x + 4 || y < c.rect.y || y >= c.rect.y + 4)
                    ASSERT_EQ(f.at(x, y), 0xEEEEEEEEu) << c.name << " " << x << "," << y;
    }
}

TEST(DecodeTileBody, KeepsPixelsDecodedBeforeAFault) {
    Frame f(4, 1, 0xEEEEEEEE);
    // The run stores two pixels and the first literal a third; only byte 7 is left for the fourth.
    // A failed decode can therefore leave a partly updated tile, and callers must not count on the
    // old picture.
    const Bytes body = {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7};  // second literal pixel cut
    ASSERT_FALSE(decode_tile_body(body, {0, 0, 4, 1}, f.mut()).has_value());
    EXPECT_EQ(f.pixels, (Pixels{0x030201, 0x030201, 0x060504, 0xEEEEEEEE}));
}

TEST(DecodeTileBody, AcceptsShortRunsAndMaximalPackets) {
    Frame f(64, 64);
    Bytes body;
    // 4096 pixels as alternating literal packets of 128 and runs of 1 and 127.
    for (int i = 0; i < 16; ++i) {
        body.push_back(0x7F);
        for (int k = 0; k < 128; ++k) body.insert(body.end(), {static_cast<std::uint8_t>(k), 0x10, 0x20});
        // 0x80 is a run of 1 and 0xFE a run of 127. The encoder makes no run below 3, but the
        // decoder must take it. Each round adds 128 + 1 + 127 = 256 pixels, and 16 rounds fill the
        // tile.
        body.insert(body.end(), {0x80, 9, 9, 9, 0xFE, 8, 8, 8});
    }
    ASSERT_TRUE(decode_tile_body(body, {0, 0, 64, 64}, f.mut()).has_value());
    EXPECT_EQ(f.at(63, 1), 0x0020107Fu);  // pixel 127
    EXPECT_EQ(f.at(0, 2), 0x00090909u);   // pixel 128
    EXPECT_EQ(f.at(63, 63), 0x00080808u);  // last pixel
}

}  // namespace
}  // namespace vantrel

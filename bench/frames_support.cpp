/*
 * Paints repeatable screen pictures into packed 32-bit pixels; the random parts come from
 * generators with fixed seeds, so a given size yields the same frame on each run. The desktop is
 * painted back to front: background, windows, taskbar, then clock, with later shapes covering
 * earlier ones. The photo and caret variants start from a finished desktop and find the front
 * window through the same layout table, so a change to the table moves them as well. One generator
 * runs through all windows, so an extra draw in one changes the text of those after it.
 */
#include "frames_support.h"

#include <algorithm>
#include <array>
#include <random>

namespace vantrel::bench {
namespace {

// Colours keep the top byte zero; the codec benchmark relies on this when it uses all-ones words
// as a frame that differs everywhere.
constexpr std::uint32_t BACKGROUND = 0x00245A8C;
constexpr std::uint32_t WINDOW_FACE = 0x00FFFFFF;
constexpr std::uint32_t BORDER = 0x00707070;
constexpr std::uint32_t TITLE = 0x00E8E8E8;
constexpr std::uint32_t TEXT = 0x00202020;
constexpr std::uint32_t TASKBAR = 0x00202830;

// 64 glyphs of 8x16, one byte per glyph row; strokes inside a 6x11 box so
// neighbouring glyphs keep a gap as text does.
using Glyph = std::array<std::uint8_t, 16>;

// Built on the first call and shared from then on; the separate seed keeps the shapes independent
// of the text drawn with them.
const std::array<Glyph, 64>& glyphs() {
    static const std::array<Glyph, 64> set = [] {
        std::array<Glyph, 64> g{};
        std::mt19937 rng(1234);
        for (auto& glyph : g) {
            glyph.fill(0);
            const int top = (rng() % 4 == 0) ? 2 : 4;  // capitals and ascenders
            for (int r = top; r < 13; ++r) {
                const std::uint32_t a = rng(), b = rng();
                // The AND of two random words leaves each bit set about one time in four, and 0x7E
                // clears the outer columns to keep the gap. With low bytes 0xF3 and 0x9F the row
                // is 0x93 & 0x7E = 0x12.
                glyph[r] = static_cast<std::uint8_t>(a & b & 0x7E);
            }
            // Row 12 is the last one drawn; its four middle pixels make sure that no glyph is
            // blank.
            glyph[12] |= 0x3C;  // a baseline stroke
        }
        return g;
    }();
    return set;
}

// Borrows the frame and paints straight into it, so the frame must outlive the canvas.
struct Canvas {
    SyntheticFrame& f;

    void fill(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t c) {
        // Signed 64-bit arithmetic lets a rectangle start left of or above the frame: x = -5 with
        // w = 20 paints columns 0 to 14.
        const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
        const std::int64_t x1 = std::min<std::int64_t>(f.width, x + w), y1 = std::min<std::int64_t>(f.height, y + h);
        for (std::int64_t r = y0; r < y1; ++r)
            std::fill(f.pixels.begin() + r * f.width + x0, f.pixels.begin() + r * f.width + x1, c);
    }

    void frame_rect(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t c) {
        fill(x, y, w, 1, c);
        fill(x, y + h - 1, w, 1, c);
        fill(x, y, 1, h, c);
        fill(x + w - 1, y, 1, h, c);
    }

    void glyph(std::int64_t x, std::int64_t y, const Glyph& g, std::uint32_t c) {
        // The top bit of a row is its leftmost pixel. Clear bits paint nothing, so the surface
        // behind shows through.
        for (int r = 0; r < 16; ++r)
            for (int b = 0; b < 8; ++b)
                if (g[r] & (0x80 >> b)) fill(x + b, y + r, 1, 1, c);
    }

    // A line of words: glyph indices from the generator, spaces between words.
    void text(std::int64_t x, std::int64_t y, std::int64_t max_w, std::uint32_t c, std::mt19937& rng) {
        std::int64_t cx = x;
        // Only whole 8-pixel cells are used: a width of 20 holds cells at 0 and 8, and the next
        // would end at 24.
        while (cx + 8 <= x + max_w) {
            const int word = 2 + static_cast<int>(rng() % 8);
            // Glyph numbers are drawn only for cells that fit, so the available width also affects
            // which random numbers the next line gets.
            for (int i = 0; i < word && cx + 8 <= x + max_w; ++i, cx += 8) glyph(cx, y, glyphs()[rng() % 64], c);
            cx += 8;
        }
    }
};

struct Layout {
    std::int64_t x, y, w, h;
};

// Window rectangles scaled to the frame so 1080p and 4K look alike.
std::array<Layout, 4> windows_for(std::uint32_t width, std::uint32_t height) {
    // Fractions are cut off, not rounded: 0.06 of 1080 is 64.8 and becomes 64.
    auto sx = [&](double v) { return static_cast<std::int64_t>(v * width); };
    auto sy = [&](double v) { return static_cast<std::int64_t>(v * height); };
    return {{{sx(0.05), sy(0.06), sx(0.42), sy(0.55)},
             {sx(0.52), sy(0.04), sx(0.40), sy(0.40)},
             {sx(0.30), sy(0.40), sx(0.35), sy(0.45)},
             {sx(0.10), sy(0.30), sx(0.55), sy(0.55)}}};  // the last one is in front
}

void draw_window(Canvas& c, const Layout& l, std::mt19937& rng) {
    // The opaque face comes first and wipes out whatever earlier windows left here; border, title
    // and text go on top.
    c.fill(l.x, l.y, l.w, l.h, WINDOW_FACE);
    c.frame_rect(l.x, l.y, l.w, l.h, BORDER);
    c.fill(l.x + 1, l.y + 1, l.w - 2, 30, TITLE);
    c.fill(l.x + 1, l.y + 31, l.w - 2, 1, BORDER);
    c.text(l.x + 12, l.y + 8, std::min<std::int64_t>(240, l.w / 3), TEXT, rng);
    for (int b = 0; b < 3; ++b) c.frame_rect(l.x + l.w - 36 - 40 * b, l.y + 9, 14, 14, TEXT);  // caption buttons
    // Lines are 20 pixels apart with glyphs 16 high, and the last must end more than 8 pixels
    // above the window's bottom edge.
    for (std::int64_t ty = l.y + 44; ty + 16 < l.y + l.h - 8; ty += 20) {
        if (rng() % 6 == 0) continue;  // paragraph gap
        // Lines take 50 to 99 percent of the usable width, which gives a ragged right edge: 1016
        // pixels at 75 percent give 762.
        const std::int64_t len = (l.w - 40) * static_cast<std::int64_t>(50 + rng() % 50) / 100;
        c.text(l.x + 16, ty, len, TEXT, rng);
    }
}

constexpr std::int64_t TASKBAR_H = 48;

void draw_clock(Canvas& c, const SyntheticFrame& f, int minute) {
    // The width is unsigned, so the frame must be at least 80 pixels wide for this position to
    // make sense.
    const std::int64_t x = f.width - 80, y = f.height - TASKBAR_H + 16;
    // Clears the old digits first, since make_caret_clock_pair draws a second time over a finished
    // clock.
    c.fill(x, y, 48, 16, TASKBAR);
    // Glyph numbers, not characters. Minute 7 gives 1, 4, 10, 2, 7 and minute 8 ends in 8 instead,
    // so only the last cell changes.
    const int digits[5] = {1, 4, 10, 2 + minute / 10, minute % 10};
    for (int i = 0; i < 5; ++i) c.glyph(x + 8 * i, y, glyphs()[digits[i]], 0x00F0F0F0);
}

void draw_desktop(SyntheticFrame& f) {
    f.pixels.assign(static_cast<std::size_t>(f.width) * f.height, BACKGROUND);
    Canvas c{f};
    std::mt19937 rng(42);
    for (const Layout& l : windows_for(f.width, f.height)) draw_window(c, l, rng);
    c.fill(0, f.height - TASKBAR_H, f.width, TASKBAR_H, TASKBAR);
    c.fill(0, f.height - TASKBAR_H, f.width, 1, 0x00404850);
    for (int i = 0; i < 10; ++i) {
        const std::int64_t x = 12 + 52 * i, y = f.height - TASKBAR_H + 8;
        // Five shades in turn; the brightest, 0x00708090, carries nothing into the top byte.
        c.fill(x, y, 32, 32, 0x00304050 + 0x00101010 * static_cast<std::uint32_t>(i % 5));
        c.frame_rect(x, y, 32, 32, 0x00A0A0A0);
    }
    draw_clock(c, f, 7);
}

}  // namespace

SyntheticFrame make_desktop_frame(std::uint32_t width, std::uint32_t height) {
    SyntheticFrame f{width, height, {}};
    draw_desktop(f);
    return f;
}

SyntheticFrame make_desktop_with_photo(std::uint32_t width, std::uint32_t height) {
    SyntheticFrame f = make_desktop_frame(width, height);
    // Index 3 is the window painted last, so nothing but the taskbar can cover it.
    const Layout front = windows_for(width, height)[3];
    const std::int64_t px = front.x + 40, py = front.y + 60;
    std::mt19937 rng(99);
    for (std::int64_t y = 0; y < 320 && py + y < height; ++y) {
        for (std::int64_t x = 0; x < 480 && px + x < width; ++x) {
            // A smooth scene under sensor noise: no two neighbours are equal.
            const auto r = static_cast<std::uint32_t>(std::clamp<std::int64_t>(80 + x / 4 + rng() % 24, 0, 255));
            const auto g = static_cast<std::uint32_t>(std::clamp<std::int64_t>(60 + y / 3 + rng() % 24, 0, 255));
            // The largest blue is 120 + 798 / 8 + 23 = 242, and red and green stay lower, so the
            // clamp does not flatten the noise.
            const auto b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(120 + (x + y) / 8 + rng() % 24, 0, 255));
            f.pixels[static_cast<std::size_t>(py + y) * width + static_cast<std::size_t>(px + x)] = r << 16 | g << 8 | b;
        }
    }
    return f;
}

SyntheticFrame make_noise_frame(std::uint32_t width, std::uint32_t height) {
    SyntheticFrame f{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    std::mt19937 rng(5);
    for (auto& p : f.pixels) p = rng() & 0x00FFFFFFu;
    return f;
}

SyntheticFrame make_solid_frame(std::uint32_t width, std::uint32_t height) {
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, BACKGROUND)};
}

std::pair<SyntheticFrame, SyntheticFrame> make_caret_clock_pair(std::uint32_t width, std::uint32_t height) {
    SyntheticFrame before = make_desktop_frame(width, height);
    // Copied rather than drawn again, so the two frames differ only by what is painted below.
    SyntheticFrame after = before;
    Canvas c{after};
    const Layout front = windows_for(width, height)[3];
    // Text starts 44 pixels down at 20 per line, so the sixth line is at 44 + 100 = 144.
    c.fill(front.x + front.w / 2, front.y + 44 + 20 * 5, 2, 16, TEXT);  // caret in the sixth text line
    draw_clock(c, after, 8);
    return {std::move(before), std::move(after)};
}

}  // namespace vantrel::bench

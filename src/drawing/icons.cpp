/*
 * Draws the icons as strokes and fills laid out on a 24 by 24 grid. draw_icon() derives the grid
 * unit and stroke width from the requested size, puts them in a Grid, and the case for the icon
 * kind calls the Grid's helpers, which turn grid positions into logical units and pass them to the
 * canvas primitives. DPI scaling is left to those primitives, so nothing here applies the canvas
 * scale. Shapes are painted in call order, which matters wherever they overlap.
 */
#include "drawing/icons.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace vantrel {

namespace {

// An icon's 24-unit grid placed on the canvas: grid point (a, b) is drawn at
// (x + a*u, y + b*u), lengths are multiplied by u, strokes are lw wide
// unless a multiple of lw is given.
struct Grid {
    // Held by reference: a Grid must not outlive the canvas it was built with.
    const Canvas& c;
    float x;
    float y;
    float u;
    float lw;
    std::uint32_t colour;

    // With x = 10 and u = 2 (an icon of size 48), grid column 12 lands at 10 + 12 * 2 = 34.
    float px(float a) const { return x + a * u; }
    float py(float b) const { return y + b * u; }

    // Here w, h and r are grid lengths scaled by u, while width is a factor on lw, so 1.0 gives
    // the icon's normal stroke.
    void rect(float a, float b, float w, float h, float r, float width = 1.0f) const {
        stroke_rounded_rect(c, px(a), py(b), w * u, h * u, r * u, colour, width * lw);
    }
    void fill_rect(float a, float b, float w, float h, float r, std::uint32_t argb) const {
        fill_rounded_rect(c, px(a), py(b), w * u, h * u, r * u, argb);
    }
    void line(float a1, float b1, float a2, float b2, float width = 1.0f) const {
        draw_line(c, px(a1), py(b1), px(a2), py(b2), colour, width * lw);
    }
    // Points as grid pairs; a closed polyline ends on its first point again.
    void poly(std::initializer_list<GpPointF> points, bool closed = false, float width = 1.0f) const {
        // Room for 24 points, the repeated closing one included, so a closed call may pass at most
        // 23. The longest outline, Phone, has 17 and uses 18 slots.
        std::array<GpPointF, 24> at{};
        std::size_t n = 0;
        for (const GpPointF& p : points) at[n++] = {px(p.x), py(p.y)};
        // A polyline does not close itself; repeating the first point draws the last edge, and the
        // round caps cover the seam.
        if (closed) at[n++] = at[0];
        draw_polyline(c, std::span<const GpPointF>(at.data(), n), colour, width * lw);
    }
    void circle(float a, float b, float r, float width = 1.0f) const {
        stroke_circle(c, px(a), py(b), r * u, colour, width * lw);
    }
    void dot(float a, float b, float r) const { fill_circle(c, px(a), py(b), r * u, colour); }
    // Angles are passed through unscaled; only the centre and radius follow the grid.
    void arc(float a, float b, float r, float start, float sweep) const {
        draw_arc(c, px(a), py(b), r * u, start, sweep, colour, lw);
    }
    void arrow(float a, float b, float r, float start) const {
        draw_circular_arrow(c, px(a), py(b), r * u, start, colour, lw);
    }
};

void microphone(const Grid& g) {
    g.rect(9, 2.5f, 6, 11.5f, 3);
    // Degrees run clockwise on screen, so 0 to 180 is the lower half: a cradle from (18.5, 11)
    // down to (12, 17.5), where the stem starts, and up to (5.5, 11).
    g.arc(12, 11, 6.5f, 0, 180);
    g.line(12, 17.5f, 12, 21);
}

}  // namespace

void draw_icon(const Canvas& c, IconKind kind, float x, float y, float size, std::uint32_t argb, std::uint32_t accent) {
    const float u = size / 24.0f;
    // Strokes are two grid units wide but at least 1.2 logical units, so small icons stay visible:
    // size 24 gives 2.0, while size 12 would give 1.0 and is raised to 1.2.
    const Grid g{c, x, y, u, std::max(2.0f * u, 1.2f), argb};
    // There is no default case: a kind without a case draws nothing.
    switch (kind) {
        case IconKind::Monitor:
            g.rect(2, 3.5f, 20, 13.5f, 2.2f);
            g.line(12, 17, 12, 20.5f);
            g.line(8, 20.5f, 16, 20.5f);
            break;
        case IconKind::SwapArrows:
            g.poly({{16, 3.5f}, {20, 7.5f}, {16, 11.5f}});
            g.line(20, 7.5f, 4, 7.5f);
            g.poly({{8, 12.5f}, {4, 16.5f}, {8, 20.5f}});
            g.line(4, 16.5f, 20, 16.5f);
            break;
        case IconKind::Refresh:
            // Each arrow sweeps 140 degrees, one from 160 to 300 and the other from -20 to 120,
            // which leaves two gaps of 40 degrees.
            g.arrow(12, 12, 8, 160);
            g.arrow(12, 12, 8, -20);
            break;
        case IconKind::Copy:
            g.rect(3, 3, 12.5f, 12.5f, 2.2f);
            // Painted between the two sheets to hide the part of the back one that the front one
            // covers, with a margin of 1.5 units around the front outline. The OR forces full
            // opacity, since a translucent accent would let the back lines show through.
            g.fill_rect(7, 7, 15, 15, 3, accent | 0xFF000000u);
            g.rect(8.5f, 8.5f, 12.5f, 12.5f, 2.2f);
            break;
        case IconKind::Check:
            g.poly({{5, 12.5f}, {10, 17.5f}, {19.5f, 7}}, false, 1.1f);
            break;
        case IconKind::Download:
            g.line(12, 3.5f, 12, 15);
            g.poly({{7, 10}, {12, 15}, {17, 10}});
            g.poly({{4, 15.5f}, {4, 20}, {20, 20}, {20, 15.5f}});
            break;
        case IconKind::Info:
            g.circle(12, 12, 9.5f, 0.8f);
            g.line(12, 11, 12, 16.5f, 0.9f);
            g.dot(12, 7.6f, 1.2f);
            break;
        case IconKind::Account:
            g.circle(12, 8, 3.8f);
            g.poly({{4.5f, 20.5f}, {5.5f, 17}, {9, 14.5f}, {15, 14.5f}, {18.5f, 17}, {19.5f, 20.5f}});
            break;
        case IconKind::Grid:
            // Four 7-unit squares, 3 units apart (10.5 to 13.5) and 3.5 units from the grid's
            // edges.
            g.rect(3.5f, 3.5f, 7, 7, 1.6f);
            g.rect(13.5f, 3.5f, 7, 7, 1.6f);
            g.rect(3.5f, 13.5f, 7, 7, 1.6f);
            g.rect(13.5f, 13.5f, 7, 7, 1.6f);
            break;
        case IconKind::Settings:
            g.line(3.5f, 6, 20.5f, 6);
            g.line(3.5f, 12, 20.5f, 12);
            g.line(3.5f, 18, 20.5f, 18);
            g.dot(15, 6, 2.6f);
            g.dot(8, 12, 2.6f);
            g.dot(13, 18, 2.6f);
            break;
        case IconKind::FullScreen:
            g.rect(2.5f, 4.5f, 19, 15, 2);
            g.poly({{6.5f, 11.5f}, {6.5f, 8.5f}, {9.5f, 8.5f}});
            g.poly({{17.5f, 12.5f}, {17.5f, 15.5f}, {14.5f, 15.5f}});
            break;
        case IconKind::Board:
            g.rect(5, 4.5f, 14, 17, 2);
            // Filled in the icon's own colour and placed across the board's top edge at 4.5, from
            // 2.5 to 7.
            g.fill_rect(8.5f, 2.5f, 7, 4.5f, 1.5f, argb);
            g.line(8.5f, 12.5f, 15.5f, 12.5f, 0.9f);
            g.line(8.5f, 16.5f, 13.5f, 16.5f, 0.9f);
            break;
        case IconKind::Sound:
            g.poly({{4, 9.5f}, {8, 9.5f}, {13, 5}, {13, 19}, {8, 14.5f}, {4, 14.5f}}, true);
            // Both arcs share the centre (13, 12), the middle of the speaker's right edge, and
            // span 45 degrees either side of the x axis, so they open to the right.
            g.arc(13, 12, 4.5f, -45, 90);
            g.arc(13, 12, 8, -45, 90);
            break;
        case IconKind::Keyboard:
            g.rect(2, 6, 20, 13, 2);
            g.dot(6, 10, 1.1f);
            g.dot(10, 10, 1.1f);
            g.dot(14, 10, 1.1f);
            g.dot(18, 10, 1.1f);
            g.line(7.5f, 15, 16.5f, 15);
            break;
        case IconKind::Bubble:
            g.poly({{4, 5.5f}, {20, 5.5f}, {20, 16.5f}, {10, 16.5f}, {5.5f, 20}, {5.5f, 16.5f}, {4, 16.5f}}, true);
            break;
        case IconKind::Folder:
            g.poly({{3, 6.5f}, {9, 6.5f}, {11, 8.8f}, {21, 8.8f}, {21, 19.5f}, {3, 19.5f}}, true);
            break;
        case IconKind::Camera:
            g.rect(2.5f, 7, 19, 13, 2.5f);
            // Left open: its ends rest on the body's top edge at y = 7, which closes the shape.
            g.poly({{8, 7}, {9.5f, 4.5f}, {14.5f, 4.5f}, {16, 7}});
            g.circle(12, 13.5f, 3.5f);
            break;
        case IconKind::Power:
            // Running from -60 to 240 degrees leaves a 60-degree gap centred on the top, and the
            // vertical line passes through it.
            g.arc(12, 13, 7.5f, -60, 300);
            g.line(12, 3.5f, 12, 12);
            break;
        case IconKind::ChevronDown:
            g.poly({{7, 10}, {12, 15}, {17, 10}});
            break;
        case IconKind::Lock:
            // The upper half circle ends at y = 9.5; the two short lines carry it down to the
            // body's top at 11.
            g.arc(12, 9.5f, 4.5f, 180, 180);
            g.line(7.5f, 9.5f, 7.5f, 11);
            g.line(16.5f, 9.5f, 16.5f, 11);
            g.rect(4.5f, 11, 15, 10, 2.2f);
            g.dot(12, 16, 1.4f);
            break;
        case IconKind::Phone:
            g.poly({{6.5f, 3},     {9.5f, 3},     {11, 7.5f},    {8.8f, 9.3f},  {10.4f, 12.2f}, {12, 14},
                    {14.7f, 15.4f}, {16.5f, 13.2f}, {21, 14.6f},   {21, 17.8f},   {19.2f, 20.6f}, {15.5f, 20.2f},
                    {11, 17.8f},   {7, 14},       {4.2f, 9.5f},  {3.4f, 5.8f},  {4.6f, 3.6f}},
                   true);
            break;
        case IconKind::Microphone:
            microphone(g);
            break;
        case IconKind::MicrophoneOff:
            microphone(g);
            g.line(4, 3, 20, 20);
            break;
        case IconKind::PointerRing:
            g.poly({{7, 4}, {7, 18.5f}, {10.8f, 15}, {13.6f, 21}, {16, 20}, {13.3f, 14}, {18.5f, 14}}, true);
            // Centred on the pointer's tip, the outline's first point, so the two must move
            // together.
            g.circle(7, 4, 3.2f, 0.8f);
            break;
    }
}

}  // namespace vantrel

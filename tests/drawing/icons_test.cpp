/*
 * Checks the icons by the GDI+ calls they make, with no real drawing. Each test draws through the
 * canvas of a GdipRecorder and then reads the recorded calls: floats in f, integers and handles in
 * i, polyline points in points. Icons are laid out on a 24 unit grid, so grid point g lands on
 * pixel (corner + g * size / 24) * scale, and most expected numbers follow from that. Only one
 * recorder may exist at a time, so loops make theirs inside the body and it is gone before the
 * next pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drawing/icons.h"
#include "recording_gdiplus_support.h"

namespace vantrel {
namespace {

using testing::GdipCall;
using testing::GdipRecorder;

// Slack for float rounding, used for pixel positions, pen widths and angles alike.
constexpr float EPS = 1e-4f;

// How many shapes of each sort an icon is made of, from its design.
struct Composition {
    IconKind kind;
    // The rows below are filled by position, so this order must match theirs. Each count stands
    // for one GDI+ drawing function, compared in the first test.
    int stroked_paths, filled_paths, lines, polylines, filled_circles, stroked_circles, arcs;
};

// One row per kind. Lock, for example, is one stroked path, two lines, one filled circle and one
// arc.
const Composition COMPOSITION[] = {
    {IconKind::Monitor, 1, 0, 2, 0, 0, 0, 0},      {IconKind::SwapArrows, 0, 0, 2, 2, 0, 0, 0},
    {IconKind::Refresh, 0, 0, 0, 2, 0, 0, 2},      {IconKind::Copy, 2, 1, 0, 0, 0, 0, 0},
    {IconKind::Check, 0, 0, 0, 1, 0, 0, 0},        {IconKind::Download, 0, 0, 1, 2, 0, 0, 0},
    {IconKind::Info, 0, 0, 1, 0, 1, 1, 0},         {IconKind::Account, 0, 0, 0, 1, 0, 1, 0},
    {IconKind::Grid, 4, 0, 0, 0, 0, 0, 0},         {IconKind::Settings, 0, 0, 3, 0, 3, 0, 0},
    {IconKind::FullScreen, 1, 0, 0, 2, 0, 0, 0},   {IconKind::Board, 1, 1, 2, 0, 0, 0, 0},
    {IconKind::Sound, 0, 0, 0, 1, 0, 0, 2},        {IconKind::Keyboard, 1, 0, 1, 0, 4, 0, 0},
    {IconKind::Bubble, 0, 0, 0, 1, 0, 0, 0},       {IconKind::Folder, 0, 0, 0, 1, 0, 0, 0},
    {IconKind::Camera, 1, 0, 0, 1, 0, 1, 0},       {IconKind::Power, 0, 0, 1, 0, 0, 0, 1},
    {IconKind::ChevronDown, 0, 0, 0, 1, 0, 0, 0},  {IconKind::Lock, 1, 0, 2, 0, 1, 0, 1},
    {IconKind::Phone, 0, 0, 0, 1, 0, 0, 0},        {IconKind::Microphone, 1, 0, 1, 0, 0, 0, 1},
    {IconKind::MicrophoneOff, 1, 0, 2, 0, 0, 0, 1}, {IconKind::PointerRing, 0, 0, 0, 1, 0, 1, 0},
};

int count(const GdipRecorder& r, const char* fn) { return static_cast<int>(r.named(fn).size()); }

TEST(IconsTest, EveryIconIsMadeOfItsShapesAndFreesThem) {
    // A kind added without a row stops the test here, before the loop could pass over it
    // unnoticed.
    ASSERT_EQ(std::size(COMPOSITION), static_cast<std::size_t>(ICON_KIND_COUNT));
    for (const Composition& t : COMPOSITION) {
        GdipRecorder r;
        draw_icon(r.canvas(1.0f), t.kind, 0, 0, 24, 0xFF202020, 0xFF3070F0);
        const std::string what = "icon " + std::to_string(static_cast<int>(t.kind));
        EXPECT_EQ(count(r, "GdipDrawPath"), t.stroked_paths) << what;
        EXPECT_EQ(count(r, "GdipFillPath"), t.filled_paths) << what;
        EXPECT_EQ(count(r, "GdipDrawLine"), t.lines) << what;
        EXPECT_EQ(count(r, "GdipDrawLines"), t.polylines) << what;
        EXPECT_EQ(count(r, "GdipFillEllipse"), t.filled_circles) << what;
        EXPECT_EQ(count(r, "GdipDrawEllipse"), t.stroked_circles) << what;
        EXPECT_EQ(count(r, "GdipDrawArc"), t.arcs) << what;
        // live holds the brushes, pens and paths that were created and not yet deleted.
        // bad_deletes catches the opposite mistake, deleting a handle twice or one that was never
        // created.
        EXPECT_TRUE(r.live.empty()) << what << " leaves an object behind";
        EXPECT_EQ(r.bad_deletes, 0) << what;
    }
}

// Every shape of every icon lies in its square (a misplaced coordinate shows here).
TEST(IconsTest, EveryIconStaysInsideItsSquare) {
    // The offset, size and scale all differ, so mixing them up moves a point out of the square. In
    // pixels it runs from (60, 45) to (87, 72).
    const float x = 40, y = 30, size = 18, scale = 1.5f;
    const float lo_x = x * scale, lo_y = y * scale, hi_x = (x + size) * scale, hi_y = (y + size) * scale;
    for (int k = 0; k < ICON_KIND_COUNT; ++k) {
        GdipRecorder r;
        draw_icon(r.canvas(scale), static_cast<IconKind>(k), x, y, size, 0xFF000000, 0xFF000000);
        std::vector<GpPointF> pts;
        for (const GdipCall& c : r.calls) {
            if (c.fn == "GdipDrawLine") {
                pts.push_back({c.f[0], c.f[1]});
                pts.push_back({c.f[2], c.f[3]});
            } else if (c.fn == "GdipDrawLines") {
                pts.insert(pts.end(), c.points.begin(), c.points.end());
            } else if (c.fn == "GdipAddPathArc" || c.fn == "GdipDrawArc" || c.fn == "GdipFillEllipse" ||
                       c.fn == "GdipDrawEllipse") {
                // These calls carry x, y, width and height, so two opposite corners stand for the
                // whole box. For an arc that is the box of its full ellipse, which is stricter
                // than the part drawn. Path shapes are covered through the arcs at their corners.
                pts.push_back({c.f[0], c.f[1]});
                pts.push_back({c.f[0] + c.f[2], c.f[1] + c.f[3]});
            }
        }
        // With no points the loop below would pass without checking anything.
        ASSERT_FALSE(pts.empty()) << "icon " << k;
        for (const GpPointF& p : pts) {
            EXPECT_GE(p.x, lo_x - EPS) << "icon " << k;
            EXPECT_LE(p.x, hi_x + EPS) << "icon " << k;
            EXPECT_GE(p.y, lo_y - EPS) << "icon " << k;
            EXPECT_LE(p.y, hi_y + EPS) << "icon " << k;
        }
    }
}

TEST(IconsTest, GridUnitAndLineWidthFloor) {
    struct Case {
        float size, scale, pen_pixels;
    };
    // A pen is 2 grid units wide but at least 1.2 before scaling. Size 12 would give 1.0 and is
    // raised to 1.2; at scale 2 that becomes 2.4, which shows that the floor is applied first.
    // Size 48 gives 4, times 1.25 is 5.
    for (const Case t : {Case{24, 1, 2.0f}, Case{12, 1, 1.2f}, Case{12, 2, 2.4f}, Case{48, 1.25f, 5.0f}}) {
        GdipRecorder r;
        draw_icon(r.canvas(t.scale), IconKind::ChevronDown, 0, 0, t.size, 0xFF000000, 0);
        const auto pens = r.named("GdipCreatePen1");
        ASSERT_EQ(pens.size(), 1u);
        EXPECT_NEAR(pens[0].f[0], t.pen_pixels, EPS) << "size " << t.size << " scale " << t.scale;
        // Chevron (7, 10)-(12, 15)-(17, 10) in grid units.
        const auto lines = r.named("GdipDrawLines");
        ASSERT_EQ(lines.size(), 1u);
        // Pixels per grid unit: size 12 at scale 2 gives 12 / 24 * 2 = 1, so the tip at (12, 15)
        // lands on pixel (12, 15).
        const float u = t.size / 24 * t.scale;
        EXPECT_NEAR(lines[0].points[1].x, 12 * u, EPS);
        EXPECT_NEAR(lines[0].points[1].y, 15 * u, EPS);
        EXPECT_NEAR(lines[0].points[2].x, 17 * u, EPS);
    }
}

TEST(IconsTest, StrokesThatUseAMultipleOfTheLineWidth) {
    struct Case {
        IconKind kind;
        // With lw = 2, 2.2 is 1.1 times the line width, 1.8 is 0.9 times and 1.6 is 0.8 times.
        std::vector<float> pens;  // pixel widths at size 24, scale 1 (lw = 2), in drawing order
    };
    const Case cases[] = {
        {IconKind::Check, {2.2f}},
        {IconKind::Info, {1.6f, 1.8f}},
        {IconKind::Board, {2.0f, 1.8f, 1.8f}},
        {IconKind::PointerRing, {2.0f, 1.6f}},
    };
    for (const Case& t : cases) {
        GdipRecorder r;
        draw_icon(r.canvas(1.0f), t.kind, 0, 0, 24, 0xFF000000, 0);
        // named() keeps the order of the calls, so the pens can be compared one by one.
        const auto pens = r.named("GdipCreatePen1");
        ASSERT_EQ(pens.size(), t.pens.size()) << static_cast<int>(t.kind);
        for (std::size_t k = 0; k < pens.size(); ++k)
            EXPECT_NEAR(pens[k].f[0], t.pens[k], EPS) << static_cast<int>(t.kind) << " pen " << k;
    }
}

TEST(IconsTest, GridPointsAreOffsetFromTheIconsCorner) {
    // Refresh circles around grid point (12, 12): at (100, 50) with size 18
    // the centre is (109, 59) and the radius 8 * 0.75 = 6.
    GdipRecorder r;
    draw_icon(r.canvas(1.0f), IconKind::Refresh, 100, 50, 18, 0xFF000000, 0);
    const auto arcs = r.named("GdipDrawArc");
    ASSERT_EQ(arcs.size(), 2u);
    for (const GdipCall& a : arcs) {
        // f holds the box of the circle, so its centre is the corner plus half the width or
        // height.
        EXPECT_NEAR(a.f[0] + a.f[2] / 2, 109, EPS);
        EXPECT_NEAR(a.f[1] + a.f[3] / 2, 59, EPS);
        EXPECT_NEAR(a.f[2], 12, EPS);
        EXPECT_NEAR(a.f[5], 140, EPS);
    }
    // The arcs start half a turn apart and sweep 140 degrees each, which leaves two gaps of 40
    // degrees.
    EXPECT_NEAR(arcs[0].f[4], 160, EPS);
    EXPECT_NEAR(arcs[1].f[4], -20, EPS);
}

TEST(IconsTest, CopyAccentSquareIsAlwaysOpaque) {
    GdipRecorder r;
    // The accent is passed with alpha 0 and must come out as 0xFF, while the half transparent
    // outline colour must keep its 0x80.
    draw_icon(r.canvas(1.0f), IconKind::Copy, 0, 0, 24, 0x80112233, 0x00336699);
    const auto fills = r.named("GdipCreateSolidFill");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].i[0], 0xFF336699u);
    for (const GdipCall& p : r.named("GdipCreatePen1")) EXPECT_EQ(p.i[0], 0x80112233u) << "outlines in the icon colour";
    // The filled square (7, 7, 15 by 15, r 3) lies between the two outlines.
    const auto arcs = r.named("GdipAddPathArc");
    // Three rounded squares of four corners each. Arcs 4 to 7 belong to the second one, the fill.
    ASSERT_EQ(arcs.size(), 12u);
    EXPECT_NEAR(arcs[4].f[0], 7, EPS);
    EXPECT_NEAR(arcs[4].f[2], 6, EPS);  // corner diameter 2 * 3
}

TEST(IconsTest, ClosedOutlinesEndOnTheirFirstPoint) {
    struct Case {
        IconKind kind;
        std::size_t points;  // including the repeated first point
    };
    for (const Case t : {Case{IconKind::Sound, 7}, Case{IconKind::Bubble, 8}, Case{IconKind::Folder, 7},
                         Case{IconKind::Phone, 18}, Case{IconKind::PointerRing, 8}}) {
        GdipRecorder r;
        draw_icon(r.canvas(1.0f), t.kind, 0, 0, 24, 0xFF000000, 0);
        const auto lines = r.named("GdipDrawLines");
        ASSERT_EQ(lines.size(), 1u);
        const auto& p = lines[0].points;
        ASSERT_EQ(p.size(), t.points) << static_cast<int>(t.kind);
        // Compared exactly and not within EPS, because the last point has to repeat the first.
        EXPECT_EQ(p.front().x, p.back().x);
        EXPECT_EQ(p.front().y, p.back().y);
    }
    // An open polyline does not close.
    GdipRecorder r;
    draw_icon(r.canvas(1.0f), IconKind::Account, 0, 0, 24, 0xFF000000, 0);
    EXPECT_EQ(r.named("GdipDrawLines").at(0).points.size(), 6u);
}

TEST(IconsTest, MutedMicrophoneIsTheMicrophoneCrossedOut) {
    GdipRecorder on;
    draw_icon(on.canvas(1.0f), IconKind::Microphone, 0, 0, 24, 0xFF000000, 0);
    // These are copies, so they outlast the clear() below. The recorder is reused because a second
    // one cannot exist beside it.
    const auto plain = on.drawing();
    const auto plain_arcs = on.named("GdipAddPathArc");
    on.clear();
    draw_icon(on.canvas(1.0f), IconKind::MicrophoneOff, 0, 0, 24, 0xFF000000, 0);
    const auto muted = on.drawing();
    ASSERT_EQ(muted.size(), plain.size() + 1);
    // Only names and floats are compared, since the handles in i may differ between the two
    // drawings. A path call has no floats, so the corner arcs are counted separately below.
    for (std::size_t k = 0; k < plain.size(); ++k) {
        EXPECT_EQ(muted[k].fn, plain[k].fn);
        EXPECT_EQ(muted[k].f, plain[k].f);
    }
    EXPECT_EQ(on.named("GdipAddPathArc").size(), plain_arcs.size());
    EXPECT_EQ(muted.back().fn, "GdipDrawLine");
    // At size 24 and scale 1 pixels equal grid units, so this is the crossing stroke from (4, 3)
    // to (20, 20), drawn last and so on top.
    EXPECT_EQ(muted.back().f, (std::vector<float>{4, 3, 20, 20}));
}

TEST(IconsTest, UnknownKindDrawsNothing) {
    GdipRecorder r;
    // Kinds run from 0 to 23, so 24 is the first value past the end. The empty call list means
    // that not even a pen is created for it.
    draw_icon(r.canvas(1.0f), static_cast<IconKind>(24), 0, 0, 24, 0xFF000000, 0);
    draw_icon(r.canvas(1.0f), static_cast<IconKind>(255), 0, 0, 24, 0xFF000000, 0);
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace vantrel

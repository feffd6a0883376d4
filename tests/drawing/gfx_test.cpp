#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "drawing/gfx.h"
#include "recording_gdiplus_support.h"

namespace vantrel {
namespace {

using testing::GdipCall;
using testing::GdipRecorder;

// An absolute tolerance, applied to pixel values and to arc angles in degrees alike.
constexpr float EPS = 1e-4f;

// The sizes are asserted first because the loop indexes got by the length of want. A failed ASSERT
// leaves only this helper, and the calling test carries on. An empty want demands that the call
// had no float arguments.
void expect_floats(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], EPS) << what << " argument " << k;
}

// The pen a stroke used: width in pixels, colour, unit, and its round caps and join.
void expect_round_pen(const GdipRecorder& r, std::uint32_t argb, float pixels) {
    // Exactly one pen may have been created in the recorder's log, so this helper suits
    // single-stroke primitives and not a shape that makes two pens.
    const auto pens = r.named("GdipCreatePen1");
    ASSERT_EQ(pens.size(), 1u);
    EXPECT_NEAR(pens[0].f[0], pixels, EPS);
    EXPECT_EQ(pens[0].i[0], argb);
    EXPECT_EQ(pens[0].i[1], 2u);  // UnitPixel
    // The handle recorded at creation; the cap and join calls below must name this same pen.
    const std::uint64_t pen = pens[0].i[2];
    for (const char* fn : {"GdipSetPenStartCap", "GdipSetPenEndCap", "GdipSetPenLineJoin"}) {
        const auto set = r.named(fn);
        ASSERT_EQ(set.size(), 1u) << fn;
        EXPECT_EQ(set[0].i[0], pen) << fn;
        EXPECT_EQ(set[0].i[1], 2u) << fn;  // LineCapRound / LineJoinRound
    }
}

// The inputs are in unscaled units. The expected d is the smallest of 2 * radius, w and h, times
// the scale, with 0.01 for a zero radius. For example, 2 * 3 * 1.5 gives 9, while w 6 at scale 2
// limits a radius of 10 to 12.
struct RoundedCase {
    float scale, x, y, w, h, radius;
    float d;  // expected corner diameter in pixels
};

TEST(GfxTest, RoundedRectPathArcsAndDiameter) {
    const RoundedCase cases[] = {
        {1.0f, 0, 0, 10, 40, 8, 10.0f},     // radius above half the shorter side
        {1.0f, 0, 0, 10, 40, 0, 0.01f},     // square corners without a zero arc
        {1.0f, 5, 6, 100, 50, 8, 16.0f},
        {1.5f, 4, 2, 20, 30, 3, 9.0f},      // everything scaled
        {2.0f, 1, 1, 6, 100, 10, 12.0f},    // limited by the scaled width
    };
    for (const RoundedCase& t : cases) {
        GdipRecorder r;
        // The caller owns the returned path, which is why the loop deletes it before checking that
        // nothing is live.
        GpPath* path = rounded_rect_path(r.canvas(t.scale), t.x, t.y, t.w, t.h, t.radius);
        ASSERT_NE(path, nullptr);
        const auto created = r.named("GdipCreatePath");
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0].i[0], 0u);  // FillModeAlternate
        const auto arcs = r.named("GdipAddPathArc");
        ASSERT_EQ(arcs.size(), 4u);
        const float s = t.scale;
        // Left, top, right and bottom positions of the squares that bound the corner arcs. The
        // right and bottom ones are moved in by d: in the 1.5 case the right square starts at 6 +
        // 30 - 9 = 27.
        const float l = t.x * s, tp = t.y * s, rt = t.x * s + t.w * s - t.d, bt = t.y * s + t.h * s - t.d;
        const std::string what = "scale " + std::to_string(s) + " w " + std::to_string(t.w) + " r " +
                                 std::to_string(t.radius);
        // The arguments are x, y, width, height, start angle and sweep. The arcs must be added
        // clockwise, because GDI+ joins each arc to the previous one with a straight line, and
        // those lines form the sides.
        expect_floats(arcs[0].f, {l, tp, t.d, t.d, 180, 90}, what + " top-left");
        expect_floats(arcs[1].f, {rt, tp, t.d, t.d, 270, 90}, what + " top-right");
        expect_floats(arcs[2].f, {rt, bt, t.d, t.d, 0, 90}, what + " bottom-right");
        expect_floats(arcs[3].f, {l, bt, t.d, t.d, 90, 90}, what + " bottom-left");
        // Closing the figure adds the last side, from the bottom-left arc back to the top-left
        // one.
        EXPECT_EQ(r.calls.back().fn, "GdipClosePathFigure");
        r.api().GdipDeletePath(path);
        EXPECT_TRUE(r.live.empty());
    }
}

// Both the coordinates and the pen width are scaled: 10 becomes 15 and 2 becomes 3.
TEST(GfxTest, LineAtScaleOneAndAHalf) {
    GdipRecorder r;
    draw_line(r.canvas(1.5f), 0, 0, 10, 0, 0xFF102030, 2);
    expect_round_pen(r, 0xFF102030, 3.0f);
    const auto lines = r.named("GdipDrawLine");
    ASSERT_EQ(lines.size(), 1u);
    expect_floats(lines[0].f, {0, 0, 15, 0}, "line");
    EXPECT_EQ(lines[0].i[1], r.named("GdipCreatePen1")[0].i[2]);  // drawn with that pen
    // The pen may go only after the line has been drawn with it, so its deletion is the last call.
    EXPECT_EQ(r.calls.back().fn, "GdipDeletePen");
    EXPECT_TRUE(r.live.empty());
}

// Each primitive: what it draws (one call, its float arguments), the pen
// width or fill colour it uses, and that it leaves no object behind.
struct PrimitiveCase {
    const char* name;
    float scale;
    std::function<void(const Canvas&)> draw;
    const char* fn;
    // Empty for the rounded rectangles, whose draw calls take only handles; their arcs are covered
    // by the path test.
    std::vector<float> args;
    float pen_pixels;  // 0 for fills
};

// Circles become bounding boxes: centre (10, 20) with radius 4 at scale 2 gives left (10 - 4) * 2
// = 12, top 32 and size 16. The angles of an arc are not scaled, so -45 and 90 arrive unchanged.
TEST(GfxTest, PrimitivesScaleTheirGeometryAndPens) {
    const GpPointF pts[] = {{1, 2}, {3, 4}, {5, 0}};
    const std::vector<PrimitiveCase> cases = {
        {"fill_circle", 2.0f, [](const Canvas& c) { fill_circle(c, 10, 20, 4, 0x80FF0000); }, "GdipFillEllipse",
         {12, 32, 16, 16}, 0},
        {"stroke_circle", 1.25f, [](const Canvas& c) { stroke_circle(c, 10, 20, 4, 0x80FF0000, 2); },
         "GdipDrawEllipse", {7.5f, 20, 10, 10}, 2.5f},
        {"draw_arc", 2.0f, [](const Canvas& c) { draw_arc(c, 5, 6, 3, -45, 90, 0x80FF0000, 1.5f); }, "GdipDrawArc",
         {4, 6, 12, 12, -45, 90}, 3.0f},
        {"stroke_rounded_rect", 2.0f,
         [](const Canvas& c) { stroke_rounded_rect(c, 1, 2, 30, 20, 4, 0x80FF0000, 1); }, "GdipDrawPath", {}, 2.0f},
        {"fill_rounded_rect", 2.0f, [](const Canvas& c) { fill_rounded_rect(c, 1, 2, 30, 20, 4, 0x80FF0000); },
         "GdipFillPath", {}, 0},
    };
    for (const PrimitiveCase& t : cases) {
        GdipRecorder r;
        t.draw(r.canvas(t.scale));
        const auto drawn = r.drawing();
        ASSERT_EQ(drawn.size(), 1u) << t.name;
        EXPECT_EQ(drawn[0].fn, t.fn) << t.name;
        expect_floats(drawn[0].f, t.args, t.name);
        if (t.pen_pixels > 0) {
            expect_round_pen(r, 0x80FF0000, t.pen_pixels);
        } else {
            const auto fills = r.named("GdipCreateSolidFill");
            ASSERT_EQ(fills.size(), 1u) << t.name;
            EXPECT_EQ(fills[0].i[0], 0x80FF0000u) << t.name;
            // The fill call's second handle must be the one recorded when the brush was created.
            EXPECT_EQ(drawn[0].i[1], fills[0].i[1]) << t.name << ": filled with that brush";
        }
        EXPECT_TRUE(r.live.empty()) << t.name << " leaves an object behind";
        EXPECT_EQ(r.bad_deletes, 0) << t.name;
    }
    GdipRecorder r;
    // Checked apart from the table because its geometry arrives as an array of points and a count,
    // not as float arguments.
    draw_polyline(r.canvas(2.0f), pts, 0xFF000000, 1);
    const auto lines = r.named("GdipDrawLines");
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].points.size(), 3u);
    EXPECT_EQ(lines[0].i[2], 3u);
    const float want[3][2] = {{2, 4}, {6, 8}, {10, 0}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(lines[0].points[k].x, want[k][0], EPS);
        EXPECT_NEAR(lines[0].points[k].y, want[k][1], EPS);
    }
    EXPECT_NEAR(pts[0].x, 1.0f, 0.0f) << "the caller's points are not changed";
    EXPECT_TRUE(r.live.empty());
}

// The end point lies one pixel past the right or bottom edge: 165 + 1 = 166, or 90 + 1 = 91. A
// tiling brush starts over with its first colour at the end point, so an end on the edge itself
// could show a stripe of the wrong colour there.
TEST(GfxTest, GradientEndPointsLieOutsideTheShape) {
    struct Case {
        bool horizontal;
        GpPointF p2;
    };
    // x 10, y 20, w 100, h 40 at scale 1.5: left 15, top 30, right 165, bottom 90.
    for (const Case t : {Case{true, {166, 29}}, Case{false, {15, 91}}}) {
        GdipRecorder r;
        fill_rounded_rect_gradient(r.canvas(1.5f), 10, 20, 100, 40, 6, 0xFF112233, 0xFF445566, t.horizontal);
        const auto brushes = r.named("GdipCreateLineBrush");
        ASSERT_EQ(brushes.size(), 1u);
        const GdipCall& b = brushes[0];
        EXPECT_NEAR(b.points[0].x, 15, EPS);
        EXPECT_NEAR(b.points[0].y, 29, EPS);
        EXPECT_NEAR(b.points[1].x, t.p2.x, EPS);
        EXPECT_NEAR(b.points[1].y, t.p2.y, EPS);
        EXPECT_EQ(b.i[0], 0xFF112233u);
        EXPECT_EQ(b.i[1], 0xFF445566u);
        EXPECT_EQ(b.i[2], 0u);  // WrapModeTile
        const auto fills = r.named("GdipFillPath");
        ASSERT_EQ(fills.size(), 1u);
        // Ties the fill to the gradient brush by its handle.
        EXPECT_EQ(fills[0].i[1], b.i[3]);
        EXPECT_EQ(r.named("GdipAddPathArc").size(), 4u);
        EXPECT_TRUE(r.live.empty());
    }
}

TEST(GfxTest, CircularArrowEndsWithAnArrowheadAtItsTip) {
    GdipRecorder r;
    const float cx = 50, cy = 40, rad = 10;
    draw_circular_arrow(r.canvas(1.0f), cx, cy, rad, 160, 0xFF0000FF, 2);
    const auto arcs = r.named("GdipDrawArc");
    ASSERT_EQ(arcs.size(), 1u);
    // The box is centre minus radius with size 2 * radius. A start of 160 and a sweep of 140 put
    // the end at 300 degrees.
    expect_floats(arcs[0].f, {40, 30, 20, 20, 160, 140}, "arc");
    const auto heads = r.named("GdipDrawLines");
    ASSERT_EQ(heads.size(), 1u);
    ASSERT_EQ(heads[0].points.size(), 3u);
    // The head is one polyline of three points, with the tip in the middle and the free ends of
    // the two strokes at 0 and 2.
    const GpPointF tip = heads[0].points[1];
    // The arc ends at 300 degrees.
    EXPECT_NEAR(tip.x, cx + 0.5f * rad, 1e-3f);
    // y grows downwards and sin 300 is negative, so the tip lies above the centre, at about (55,
    // 31.34).
    EXPECT_NEAR(tip.y, cy - 0.8660254f * rad, 1e-3f);
    // Both strokes are 0.55 r long and turned 0.6 rad from the backward tangent.
    const float t = 300.0f * 3.14159265f / 180.0f;
    // With y downwards, clockwise motion at angle t runs along (-sin t, cos t); this is its
    // negation, about (-0.87, -0.5) at 300 degrees.
    const float back_x = std::sin(t), back_y = -std::cos(t);  // opposite to the clockwise direction
    for (int k : {0, 2}) {
        const float dx = heads[0].points[k].x - tip.x, dy = heads[0].points[k].y - tip.y;
        const float len = std::hypot(dx, dy);
        EXPECT_NEAR(len, 5.5f, 1e-3f);
        // The dot product with a unit vector, divided by the length, is the cosine of the angle
        // between them. It is the same on either side of the tangent, so one check serves both
        // strokes.
        EXPECT_NEAR((dx * back_x + dy * back_y) / len, std::cos(0.6f), 1e-4f) << "stroke " << k;
    }
    // Same colour and width for both parts.
    const auto pens = r.named("GdipCreatePen1");
    // The arc and the head each create a pen, so expect_round_pen, which demands exactly one,
    // cannot be used here.
    ASSERT_EQ(pens.size(), 2u);
    for (const GdipCall& p : pens) {
        EXPECT_NEAR(p.f[0], 2.0f, EPS);
        EXPECT_EQ(p.i[0], 0xFF0000FFu);
    }
    EXPECT_TRUE(r.live.empty());
}

TEST(GfxTest, NothingIsDrawnWithoutATable) {
    const Canvas none{nullptr, nullptr, 2.0f};
    // A recorder exists only to catch a stray call through some other table.
    GdipRecorder r;
    // This canvas does have a table but no graphics object, so a helper has to check both pointers
    // before its first call.
    const Canvas no_graphics{&r.api(), nullptr, 1.0f};
    const GpPointF pts[] = {{0, 0}, {1, 1}};
    for (const Canvas& c : {none, no_graphics}) {
        EXPECT_EQ(rounded_rect_path(c, 0, 0, 10, 10, 2), nullptr);
        fill_rounded_rect(c, 0, 0, 10, 10, 2, 0xFFFFFFFF);
        stroke_rounded_rect(c, 0, 0, 10, 10, 2, 0xFFFFFFFF, 1);
        fill_rounded_rect_gradient(c, 0, 0, 10, 10, 2, 0xFFFFFFFF, 0xFF000000, true);
        fill_circle(c, 5, 5, 2, 0xFFFFFFFF);
        stroke_circle(c, 5, 5, 2, 0xFFFFFFFF, 1);
        draw_line(c, 0, 0, 1, 1, 0xFFFFFFFF, 1);
        draw_arc(c, 5, 5, 2, 0, 90, 0xFFFFFFFF, 1);
        draw_polyline(c, pts, 0xFFFFFFFF, 1);
        draw_circular_arrow(c, 5, 5, 2, 0, 0xFFFFFFFF, 1);
        draw_logo(c, 0, 0, 26);
    }
    EXPECT_TRUE(r.calls.empty());
    // The made-up device context is not null, which shows that the missing table alone keeps the
    // canvas inactive.
    const PaintCanvas paint(nullptr, reinterpret_cast<void*>(0x1234), 1.0f);
    EXPECT_FALSE(paint.active());
}

TEST(GfxTest, PaintCanvasSetsQualityModesAndDeletesItsGraphics) {
    GdipRecorder r;
    {
        // The device context is an arbitrary value that only has to reach GdipCreateFromHDC
        // unchanged. The block ends the canvas's life, so that the deletion can be checked as the
        // fifth call.
        const PaintCanvas paint(&r.api(), reinterpret_cast<void*>(0x1234), 1.5f);
        ASSERT_TRUE(paint.active());
        EXPECT_EQ(paint.canvas().scale, 1.5f);
        ASSERT_EQ(r.calls.size(), 4u);
        EXPECT_EQ(r.calls[0].fn, "GdipCreateFromHDC");
        EXPECT_EQ(r.calls[0].i[0], 0x1234u);
        EXPECT_EQ(r.calls[1].fn, "GdipSetSmoothingMode");
        EXPECT_EQ(r.calls[1].i[1], 4u);
        EXPECT_EQ(r.calls[2].fn, "GdipSetPixelOffsetMode");
        EXPECT_EQ(r.calls[2].i[1], 2u);
        EXPECT_EQ(r.calls[3].fn, "GdipSetInterpolationMode");
        EXPECT_EQ(r.calls[3].i[1], 7u);
    }
    ASSERT_EQ(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[4].fn, "GdipDeleteGraphics");
    EXPECT_EQ(r.calls[4].i[0], 1u);

    // Dropping the earlier calls lets the count at the end cover the failed creation alone.
    r.clear();
    r.fail_create_graphics = true;
    {
        const PaintCanvas paint(&r.api(), nullptr, 1.0f);
        EXPECT_FALSE(paint.active());
        fill_circle(paint.canvas(), 1, 1, 1, 0xFFFFFFFF);
    }
    ASSERT_EQ(r.calls.size(), 1u) << "a failed creation deletes nothing and draws nothing";
}

// The width is the height times the image's aspect ratio: 456 / 128 * 32 = 114. A zero image
// height is replaced by 1 to avoid dividing by zero, so 7 / 1 * 2 gives 14.
TEST(GfxTest, LogoKeepsItsAspectRatio) {
    EXPECT_NEAR(logo_width_for_height(456, 128, LOGO_DIALOG_HEIGHT), 92.625f, EPS);
    EXPECT_NEAR(logo_width_for_height(456, 128, LOGO_MAIN_HEIGHT), 114.0f, EPS);
    EXPECT_NEAR(logo_width_for_height(7, 0, 2), 14.0f, EPS);  // height 0 counts as 1

    GdipRecorder r;
    draw_logo(r.canvas(2.0f), LOGO_MAIN_X, LOGO_MAIN_Y, LOGO_MAIN_HEIGHT);
    EXPECT_TRUE(r.calls.empty()) << "no logo in the table";
    // The image pointer is a marker that is only compared, so it needs no real image behind it.
    r.api().logo = GdiplusImage{reinterpret_cast<GpImage*>(0x77), 456, 128};
    draw_logo(r.canvas(2.0f), LOGO_MAIN_X, LOGO_MAIN_Y, LOGO_MAIN_HEIGHT);
    const auto drawn = r.named("GdipDrawImageRect");
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].i[1], 0x77u);
    // Position and size are both scaled by 2, so the 114 by 32 logo is drawn as 228 by 64.
    expect_floats(drawn[0].f, {44, 28, 228, 64}, "logo");
}

TEST(GfxTest, TextRectangleRoundsHalfAwayFromZeroAndSaturates) {
    // The result holds edges, not a width and height: right is (10 + 101) * 1.25 = 138.75, rounded
    // to 139, and bottom is 30 * 1.25 = 37.5, rounded to 38.
    EXPECT_EQ(scaled_text_rect(1.25f, 10, 10, 101, 20), (PixelRect{13, 13, 139, 38}));
    EXPECT_EQ(scaled_text_rect(1.0f, -0.5f, 0.5f, -1.0f, 2.0f), (PixelRect{-1, 1, -2, 3}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto max = std::numeric_limits<std::int32_t>::max();
    const auto min = std::numeric_limits<std::int32_t>::min();
    // Converting an out-of-range float or a NaN to an integer is undefined, so the limits and 0
    // must be chosen before the cast.
    EXPECT_EQ(scaled_text_rect(1.0f, 0, 1e12f, -1e12f, nan), (PixelRect{0, max, min, 0}));
    EXPECT_EQ(scaled_text_rect(nan, 1, 1, 1, 1), (PixelRect{0, 0, 0, 0}));
    EXPECT_EQ(round_to_pixel(std::numeric_limits<float>::infinity()), max);
    EXPECT_EQ(round_to_pixel(-std::numeric_limits<float>::infinity()), min);
    EXPECT_EQ(round_to_pixel(2.4999f), 2);
    EXPECT_EQ(round_to_pixel(-2.5f), -3);
}

TEST(GfxTest, TextColourBecomesAColorref) {
    // A COLORREF keeps red in the low byte and blue in the third, so the outer two bytes swap and
    // green stays.
    EXPECT_EQ(rgb_to_colorref(0x123456), 0x563412u);
    EXPECT_EQ(rgb_to_colorref(0xFF0000), 0x0000FFu);
    EXPECT_EQ(rgb_to_colorref(0xFF00FF00), 0x00FF00u) << "an alpha byte is dropped";
}

TEST(GfxTest, DpiScale) {
    // The scale is dpi / 96. Exact comparison works because 1, 1.25 and 1.5 have exact float
    // forms.
    EXPECT_EQ(dpi_scale(96), 1.0f);
    EXPECT_EQ(dpi_scale(120), 1.25f);
    EXPECT_EQ(dpi_scale(144), 1.5f);
}

TEST(GfxTest, EmbeddedLogoIsTheCommittedPng) {
    const auto png = embedded_logo_png();
    ASSERT_GT(png.size(), 33u);
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               png[at + 3];
    };
    EXPECT_EQ(be32(16), 456u);
    EXPECT_EQ(be32(20), 128u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA

    // The data folder's path is absolute whatever the compiler makes of __FILE__.
    const std::string here = VANTREL_TEST_DATA;
    const std::string root = here.substr(0, here.rfind("tests/drawing/"));
    std::FILE* f = std::fopen((root + "res/logo.png").c_str(), "rb");
    ASSERT_NE(f, nullptr) << root;
    std::vector<std::uint8_t> file;
    for (int ch; (ch = std::fgetc(f)) != EOF;) file.push_back(static_cast<std::uint8_t>(ch));
    std::fclose(f);
    EXPECT_TRUE(std::equal(png.begin(), png.end(), file.begin(), file.end()))
        << "src/drawing/logo_png.cpp is stale: run tools/make-logo.py";
}

}  // namespace
}  // namespace vantrel

/*
 * Draws antialiased shapes and the logo through a table of GDI+ functions, and converts logical
 * units to pixels. PaintCanvas creates the graphics object for a DC, and the primitives take its
 * canvas and multiply coordinates, radii and widths by the scale. When the canvas is not ready
 * they draw nothing, so callers need no check of their own. Pens, brushes and paths are held by
 * small owners that delete them on every way out. The rounding helpers at the end don't need GDI+
 * at all.
 */
#include "drawing/gfx.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vantrel {

namespace {

// Every stroke makes its own round pen of `width` logical units; the pen is
// deleted by the owner's destructor before the primitive returns.
class ScopedPen {
public:
    // Dereferences c.api, so it may be built only after c.ready() has been checked. If GDI+ can't
    // create the pen, get() stays null and the caller must skip the drawing.
    ScopedPen(const Canvas& c, std::uint32_t argb, float width) : api_(*c.api) {
        api_.GdipCreatePen1(argb, width * c.scale, GDIP_UNIT_PIXEL, &pen_);
        if (pen_ != nullptr) {
            api_.GdipSetPenStartCap(pen_, GDIP_LINE_CAP_ROUND);
            api_.GdipSetPenEndCap(pen_, GDIP_LINE_CAP_ROUND);
            api_.GdipSetPenLineJoin(pen_, GDIP_LINE_JOIN_ROUND);
        }
    }
    ~ScopedPen() {
        if (pen_ != nullptr) api_.GdipDeletePen(pen_);
    }
    // A copy would delete the same pen twice; the brush and path owners forbid copying for the
    // same reason.
    ScopedPen(const ScopedPen&) = delete;
    ScopedPen& operator=(const ScopedPen&) = delete;
    GpPen* get() const { return pen_; }

private:
    const GdiplusApi& api_;
    GpPen* pen_ = nullptr;
};

// Starts empty; out() is handed to one GDI+ create call, which fills it in. A second create
// through out() would overwrite the first handle without deleting it.
class ScopedBrush {
public:
    explicit ScopedBrush(const GdiplusApi& api) : api_(api) {}
    ~ScopedBrush() {
        if (brush_ != nullptr) api_.GdipDeleteBrush(brush_);
    }
    ScopedBrush(const ScopedBrush&) = delete;
    ScopedBrush& operator=(const ScopedBrush&) = delete;
    GpBrush** out() { return &brush_; }
    GpBrush* get() const { return brush_; }

private:
    const GdiplusApi& api_;
    GpBrush* brush_ = nullptr;
};

// Takes over a path that may be null, so the result of rounded_rect_path can be passed in
// unchecked.
class ScopedPath {
public:
    ScopedPath(const GdiplusApi& api, GpPath* path) : api_(api), path_(path) {}
    ~ScopedPath() {
        if (path_ != nullptr) api_.GdipDeletePath(path_);
    }
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;
    GpPath* get() const { return path_; }

private:
    const GdiplusApi& api_;
    GpPath* path_;
};

// The single place where a failed path or brush is dropped, which is why the fill functions don't
// test their handles.
void fill_path(const Canvas& c, GpPath* path, GpBrush* brush) {
    if (path != nullptr && brush != nullptr) c.api->GdipFillPath(c.graphics, brush, path);
}

}  // namespace

// The scale is stored even if the rest fails. The API and the graphics object are entered last and
// together, so a failed start leaves a canvas that is not ready and has nothing to delete.
PaintCanvas::PaintCanvas(const GdiplusApi* api, void* hdc, float scale) {
    canvas_.scale = scale;
    if (api == nullptr) return;
    GpGraphics* graphics = nullptr;
    // GDI+ reports success as status 0.
    if (api->GdipCreateFromHDC(hdc, &graphics) != 0 || graphics == nullptr) return;
    api->GdipSetSmoothingMode(graphics, GDIP_SMOOTHING_ANTIALIAS);
    api->GdipSetPixelOffsetMode(graphics, GDIP_PIXEL_OFFSET_HIGH_QUALITY);
    api->GdipSetInterpolationMode(graphics, GDIP_INTERPOLATION_HIGH_QUALITY_BICUBIC);
    canvas_.api = api;
    canvas_.graphics = graphics;
}

PaintCanvas::~PaintCanvas() {
    if (canvas_.ready()) canvas_.api->GdipDeleteGraphics(canvas_.graphics);
}

// The caller owns the returned path and must delete it; null means the canvas is not ready or the
// path could not be made. The corner diameter is limited to the shorter side: 100 × 12 with radius
// 10 at scale 1 uses 12, not 20, and gets fully round ends.
GpPath* rounded_rect_path(const Canvas& c, float x, float y, float w, float h, float radius) {
    if (!c.ready()) return nullptr;
    const float s = c.scale;
    // A diameter of 0 would make GDI+ reject the arcs; 0.01 px is square to the eye.
    const float d = std::max(std::min({2.0f * radius * s, w * s, h * s}), 0.01f);
    GpPath* path = nullptr;
    c.api->GdipCreatePath(GDIP_FILL_MODE_ALTERNATE, &path);
    if (path == nullptr) return nullptr;
    const float left = x * s;
    const float top = y * s;
    // Right and bottom are the near edges of the far corners' arc boxes, hence the subtracted
    // diameter. For x 0, width 100 and d 20 the box runs from 80 to 100.
    const float right = x * s + w * s - d;
    const float bottom = y * s + h * s - d;
    // Angles are in degrees, clockwise on screen from the positive x axis. The arcs go round from
    // the top left, and GDI+ joins each to the next with a straight line, which forms the sides.
    // Another order would cross the shape; closing the figure adds the left side.
    c.api->GdipAddPathArc(path, left, top, d, d, 180.0f, 90.0f);
    c.api->GdipAddPathArc(path, right, top, d, d, 270.0f, 90.0f);
    c.api->GdipAddPathArc(path, right, bottom, d, d, 0.0f, 90.0f);
    c.api->GdipAddPathArc(path, left, bottom, d, d, 90.0f, 90.0f);
    c.api->GdipClosePathFigure(path);
    return path;
}

void fill_rounded_rect(const Canvas& c, float x, float y, float w, float h, float radius, std::uint32_t argb) {
    if (!c.ready()) return;
    ScopedPath path(*c.api, rounded_rect_path(c, x, y, w, h, radius));
    ScopedBrush brush(*c.api);
    c.api->GdipCreateSolidFill(argb, brush.out());
    fill_path(c, path.get(), brush.get());
}

void stroke_rounded_rect(const Canvas& c, float x, float y, float w, float h, float radius, std::uint32_t argb,
                         float width) {
    if (!c.ready()) return;
    ScopedPath path(*c.api, rounded_rect_path(c, x, y, w, h, radius));
    ScopedPen pen(c, argb, width);
    // The line is centred on the path, so half its width falls outside the rectangle. Callers who
    // need it inside must inset the rectangle.
    if (path.get() != nullptr && pen.get() != nullptr) c.api->GdipDrawPath(c.graphics, pen.get(), path.get());
}

void fill_rounded_rect_gradient(const Canvas& c, float x, float y, float w, float h, float radius,
                                std::uint32_t argb1, std::uint32_t argb2, bool horizontal) {
    if (!c.ready()) return;
    const float s = c.scale;
    ScopedPath path(*c.api, rounded_rect_path(c, x, y, w, h, radius));
    // The end points lie one pixel outside the shape so that the tiled
    // gradient does not wrap back to colour 1 on its last row or column.
    const GpPointF p1{x * s, y * s - 1.0f};
    // The points share one coordinate, so the colour changes along one axis only. Vertically, y 0
    // and height 40 at scale 1 run from -1 to 41.
    const GpPointF p2 = horizontal ? GpPointF{(x + w) * s + 1.0f, y * s - 1.0f} : GpPointF{x * s, (y + h) * s + 1.0f};
    ScopedBrush brush(*c.api);
    c.api->GdipCreateLineBrush(&p1, &p2, argb1, argb2, GDIP_WRAP_MODE_TILE, brush.out());
    fill_path(c, path.get(), brush.get());
}

void fill_circle(const Canvas& c, float cx, float cy, float r, std::uint32_t argb) {
    if (!c.ready()) return;
    const float s = c.scale;
    ScopedBrush brush(*c.api);
    c.api->GdipCreateSolidFill(argb, brush.out());
    // GDI+ takes a bounding box and not a centre: centre 10 and radius 4 at scale 1 become a box
    // starting at 6, 8 pixels wide.
    if (brush.get() != nullptr)
        c.api->GdipFillEllipse(c.graphics, brush.get(), (cx - r) * s, (cy - r) * s, 2.0f * r * s, 2.0f * r * s);
}

void stroke_circle(const Canvas& c, float cx, float cy, float r, std::uint32_t argb, float width) {
    if (!c.ready()) return;
    const float s = c.scale;
    ScopedPen pen(c, argb, width);
    if (pen.get() != nullptr)
        c.api->GdipDrawEllipse(c.graphics, pen.get(), (cx - r) * s, (cy - r) * s, 2.0f * r * s, 2.0f * r * s);
}

void draw_line(const Canvas& c, float x1, float y1, float x2, float y2, std::uint32_t argb, float width) {
    if (!c.ready()) return;
    const float s = c.scale;
    ScopedPen pen(c, argb, width);
    if (pen.get() != nullptr) c.api->GdipDrawLine(c.graphics, pen.get(), x1 * s, y1 * s, x2 * s, y2 * s);
}

void draw_arc(const Canvas& c, float cx, float cy, float r, float start, float sweep, std::uint32_t argb,
              float width) {
    // Only the box is scaled; `start` and `sweep` are degrees and stay as they are.
    if (!c.ready()) return;
    const float s = c.scale;
    ScopedPen pen(c, argb, width);
    if (pen.get() != nullptr)
        c.api->GdipDrawArc(c.graphics, pen.get(), (cx - r) * s, (cy - r) * s, 2.0f * r * s, 2.0f * r * s, start,
                           sweep);
}

void draw_polyline(const Canvas& c, std::span<const GpPointF> points, std::uint32_t argb, float width) {
    // One point makes no line, and GDI+ takes the count as an int, so a larger number of points is
    // refused before the cast below.
    if (!c.ready() || points.size() < 2 ||
        points.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return;
    const float s = c.scale;
    // A scaled copy, because the caller's points are read-only and in logical units.
    std::vector<GpPointF> scaled;
    scaled.reserve(points.size());
    for (const GpPointF& p : points) scaled.push_back({p.x * s, p.y * s});
    ScopedPen pen(c, argb, width);
    if (pen.get() != nullptr)
        c.api->GdipDrawLines(c.graphics, pen.get(), scaled.data(), static_cast<int>(scaled.size()));
}

void draw_circular_arrow(const Canvas& c, float cx, float cy, float r, float start, std::uint32_t argb, float width) {
    if (!c.ready()) return;
    constexpr float sweep = 140.0f;
    draw_arc(c, cx, cy, r, start, sweep, argb, width);
    // Degrees to radians (π / 180) for the angle where the arc ends. With start -50 the end lies
    // at 90°, so cs is 0, sn is 1 and the tip is straight below the centre, as y grows downwards.
    const float t = (start + sweep) * 0.017453292f;
    const float cs = std::cos(t);
    const float sn = std::sin(t);
    const GpPointF tip{cx + r * cs, cy + r * sn};
    // The head's strokes grow with the arrow: radius 10 gives strokes of 5.5 units.
    const float m = 0.55f * r;
    // Two strokes pointing back along the arc, turned 0.6 rad to either side
    // (cos 0.6 = 0.5646425, sin 0.6 = 0.8253356).
    const GpPointF head[3] = {
        {tip.x + m * (0.5646425f * cs + 0.8253356f * sn), tip.y + m * (-0.8253356f * cs + 0.5646425f * sn)},
        tip,
        {tip.x + m * (-0.5646425f * cs + 0.8253356f * sn), tip.y + m * (-0.8253356f * cs - 0.5646425f * sn)},
    };
    // The points are still in logical units because draw_polyline does the scaling. Having the tip
    // in the middle draws both strokes as one line with a rounded join.
    draw_polyline(c, head, argb, width);
}

// Keeps the proportions: a 300 × 100 image at height 40 is 120 wide. A height of 0 counts as 1, so
// there is no division by zero.
float logo_width_for_height(std::uint32_t image_width, std::uint32_t image_height, float height) {
    const std::uint32_t h = image_height == 0 ? 1 : image_height;
    return static_cast<float>(image_width) * height / static_cast<float>(h);
}

void draw_logo(const Canvas& c, float x, float y, float height) {
    // The order of the tests matters: c.api is followed only once the canvas is ready, and the
    // bitmap is looked at only if there is a logo.
    if (!c.ready() || !c.api->logo || c.api->logo->bitmap == nullptr) return;
    const GdiplusImage& logo = *c.api->logo;
    const float s = c.scale;
    const float w = logo_width_for_height(logo.width, logo.height, height);
    c.api->GdipDrawImageRect(c.graphics, logo.bitmap, x * s, y * s, w * s, height * s);
}

// NaN gives 0, and values beyond the range, infinities included, stop at the nearest limit,
// because casting them to an integer would be undefined. The comparison is made in double, as
// float cannot hold the largest int32 exactly. 2.5 becomes 3 and -2.5 becomes -3.
std::int32_t round_to_pixel(float value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(static_cast<double>(value));  // half away from zero
    if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

PixelRect scaled_text_rect(float scale, float x, float y, float w, float h) {
    // The edges are rounded, not the width and height, so neighbouring rectangles meet without a
    // gap. At scale 1.25 a box from 0 to 10 ends at 13 (from 12.5), and one that starts at 10
    // begins at 13 as well.
    return {round_to_pixel(x * scale), round_to_pixel(y * scale), round_to_pixel((x + w) * scale),
            round_to_pixel((y + h) * scale)};
}

}  // namespace vantrel

/*
 * Supplies a GDI+ function table that draws nothing and writes calls down in the live
 * GdipRecorder. Table entries are plain functions with no object to work on, so they find the
 * recorder through the file's current pointer, which the constructor sets and the destructor
 * clears. create and destroy also track which handles are alive, so tests can spot leaks and wrong
 * deletes. Image loading, measuring and saving just report failure and are not recorded.
 */
#include "recording_gdiplus_support.h"

#include <cstdlib>

namespace vantrel::testing {

namespace {

// Points at the live recorder without owning it. There is no locking, so drawing belongs on the
// thread that made the recorder.
GdipRecorder* current = nullptr;

GdipRecorder& rec() {
    if (current == nullptr) std::abort();  // a table call outside any recorder
    return *current;
}

template <class T>
T* make_handle(std::uint64_t id) {
    // A handle is just a number dressed up as a pointer. It must never be dereferenced; id_of
    // turns it back into the number.
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(id));
}

template <class T>
std::uint64_t create(T** out) {
    // Ids count up and are not reused after a delete, so a stale handle cannot be mistaken for a
    // newer object.
    const std::uint64_t id = rec().next_id++;
    rec().live.insert(id);
    *out = make_handle<T>(id);
    return id;
}

GpStatus destroy(const char* fn, const void* handle) {
    const std::uint64_t id = id_of(handle);
    // erase returns 0 for a handle that was never created or is already deleted. Such a call is
    // counted as bad but still recorded and answered with success, so the drawing code carries on
    // and the test sees the whole sequence.
    if (rec().live.erase(id) == 0) ++rec().bad_deletes;
    rec().calls.push_back({fn, {}, {id}, {}});
    return 0;
}

// Appends one call in the field order of GdipCall: name, floats, integers, points. Tests read
// arguments by index, so the order inside each list matters as well.
void add(const char* fn, std::vector<float> f, std::vector<std::uint64_t> i, std::vector<GpPointF> p = {}) {
    rec().calls.push_back({fn, std::move(f), std::move(i), std::move(p)});
}

GpStatus VANTREL_GDIP_CALL startup(std::uintptr_t*, const GdiplusStartupInput*, void*) { return 0; }
GpStatus VANTREL_GDIP_CALL create_from_hdc(void* hdc, GpGraphics** g) {
    if (rec().fail_create_graphics) {
        // The failed attempt is recorded too, and *g is left untouched.
        add("GdipCreateFromHDC", {}, {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hdc))});
        return 7;  // Win32Error
    }
    *g = make_handle<GpGraphics>(1);
    // The graphics handle is always 1, the same as in canvas(). It is not entered in live, so an
    // undeleted graphics does not show up there as a leak.
    add("GdipCreateFromHDC", {}, {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hdc))});
    return 0;
}
GpStatus VANTREL_GDIP_CALL delete_graphics(GpGraphics* g) {
    add("GdipDeleteGraphics", {}, {id_of(g)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_smoothing(GpGraphics* g, int m) {
    add("GdipSetSmoothingMode", {}, {id_of(g), static_cast<std::uint64_t>(m)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_pixel_offset(GpGraphics* g, int m) {
    add("GdipSetPixelOffsetMode", {}, {id_of(g), static_cast<std::uint64_t>(m)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_interpolation(GpGraphics* g, int m) {
    add("GdipSetInterpolationMode", {}, {id_of(g), static_cast<std::uint64_t>(m)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL create_solid_fill(std::uint32_t argb, GpBrush** b) {
    // Creation comes first because the new id is recorded with the call, as the last integer. The
    // colour stays at i[0], where the tests look for it.
    const std::uint64_t id = create(b);
    add("GdipCreateSolidFill", {}, {argb, id});
    return 0;
}
GpStatus VANTREL_GDIP_CALL create_line_brush(const GpPointF* p1, const GpPointF* p2, std::uint32_t c1,
                                             std::uint32_t c2, int wrap, GpBrush** b) {
    const std::uint64_t id = create(b);
    // The two end points are copied by value, as the caller's may be gone by the time a test reads
    // them.
    add("GdipCreateLineBrush", {}, {c1, c2, static_cast<std::uint64_t>(wrap), id}, {*p1, *p2});
    return 0;
}
GpStatus VANTREL_GDIP_CALL delete_brush(GpBrush* b) { return destroy("GdipDeleteBrush", b); }
GpStatus VANTREL_GDIP_CALL create_pen(std::uint32_t argb, float width, int unit, GpPen** p) {
    const std::uint64_t id = create(p);
    // The width is f[0] and the colour i[0], which the icon tests rely on.
    add("GdipCreatePen1", {width}, {argb, static_cast<std::uint64_t>(unit), id});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_start_cap(GpPen* p, int cap) {
    add("GdipSetPenStartCap", {}, {id_of(p), static_cast<std::uint64_t>(cap)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_end_cap(GpPen* p, int cap) {
    add("GdipSetPenEndCap", {}, {id_of(p), static_cast<std::uint64_t>(cap)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL set_line_join(GpPen* p, int join) {
    add("GdipSetPenLineJoin", {}, {id_of(p), static_cast<std::uint64_t>(join)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL delete_pen(GpPen* p) { return destroy("GdipDeletePen", p); }
GpStatus VANTREL_GDIP_CALL create_path(int mode, GpPath** p) {
    const std::uint64_t id = create(p);
    add("GdipCreatePath", {}, {static_cast<std::uint64_t>(mode), id});
    return 0;
}
GpStatus VANTREL_GDIP_CALL add_path_arc(GpPath* p, float x, float y, float w, float h, float a, float s) {
    // The same float order as draw_arc: box, start angle, sweep. A test can therefore read f[0] to
    // f[3] as a box for both.
    add("GdipAddPathArc", {x, y, w, h, a, s}, {id_of(p)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL close_figure(GpPath* p) {
    add("GdipClosePathFigure", {}, {id_of(p)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL delete_path(GpPath* p) { return destroy("GdipDeletePath", p); }
GpStatus VANTREL_GDIP_CALL fill_path(GpGraphics* g, GpBrush* b, GpPath* p) {
    add("GdipFillPath", {}, {id_of(g), id_of(b), id_of(p)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL draw_path(GpGraphics* g, GpPen* pen, GpPath* p) {
    add("GdipDrawPath", {}, {id_of(g), id_of(pen), id_of(p)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL draw_line(GpGraphics* g, GpPen* pen, float x1, float y1, float x2, float y2) {
    add("GdipDrawLine", {x1, y1, x2, y2}, {id_of(g), id_of(pen)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL draw_lines(GpGraphics* g, GpPen* pen, const GpPointF* pts, int n) {
    // Copies all n points, since the caller's array need only live as long as the call.
    add("GdipDrawLines", {}, {id_of(g), id_of(pen), static_cast<std::uint64_t>(n)},
        std::vector<GpPointF>(pts, pts + n));
    return 0;
}
GpStatus VANTREL_GDIP_CALL fill_ellipse(GpGraphics* g, GpBrush* b, float x, float y, float w, float h) {
    add("GdipFillEllipse", {x, y, w, h}, {id_of(g), id_of(b)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL draw_ellipse(GpGraphics* g, GpPen* pen, float x, float y, float w, float h) {
    add("GdipDrawEllipse", {x, y, w, h}, {id_of(g), id_of(pen)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL draw_arc(GpGraphics* g, GpPen* pen, float x, float y, float w, float h, float a, float s) {
    add("GdipDrawArc", {x, y, w, h, a, s}, {id_of(g), id_of(pen)});
    return 0;
}
// A nonzero status means failure. Nothing is written to the out pointer, so no image can be loaded
// through this table.
GpStatus VANTREL_GDIP_CALL bitmap_from_stream(void*, GpImage**) { return 2; }
GpStatus VANTREL_GDIP_CALL draw_image_rect(GpGraphics* g, GpImage* img, float x, float y, float w, float h) {
    add("GdipDrawImageRect", {x, y, w, h}, {id_of(g), id_of(img)});
    return 0;
}
GpStatus VANTREL_GDIP_CALL image_width(GpImage*, std::uint32_t*) { return 2; }
GpStatus VANTREL_GDIP_CALL image_height(GpImage*, std::uint32_t*) { return 2; }
GpStatus VANTREL_GDIP_CALL bitmap_from_scan0(int, int, int, int, std::uint8_t*, GpImage**) { return 2; }
GpStatus VANTREL_GDIP_CALL save_image(GpImage*, const wchar_t*, const GdipGuid*, const void*) { return 2; }
GpStatus VANTREL_GDIP_CALL dispose_image(GpImage* img) {
    // Does not go through destroy: images are never made by create here, so each disposal would
    // count as a bad delete.
    add("GdipDisposeImage", {}, {id_of(img)});
    return 0;
}

}  // namespace

// The inverse of make_handle, so id_of(make_handle<T>(5)) is 5.
std::uint64_t id_of(const void* handle) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle)); }

GdipRecorder::GdipRecorder() {
    // A second recorder would take over the calls meant for the first, so this stops the program
    // at once.
    if (current != nullptr) std::abort();  // one recorder at a time
    current = this;
    // Each assignment lets the compiler check signature and calling convention against the table's
    // entry.
    api_.GdiplusStartup = startup;
    api_.GdipCreateFromHDC = create_from_hdc;
    api_.GdipDeleteGraphics = delete_graphics;
    api_.GdipSetSmoothingMode = set_smoothing;
    api_.GdipSetPixelOffsetMode = set_pixel_offset;
    api_.GdipSetInterpolationMode = set_interpolation;
    api_.GdipCreateSolidFill = create_solid_fill;
    api_.GdipCreateLineBrush = create_line_brush;
    api_.GdipDeleteBrush = delete_brush;
    api_.GdipCreatePen1 = create_pen;
    api_.GdipSetPenStartCap = set_start_cap;
    api_.GdipSetPenEndCap = set_end_cap;
    api_.GdipSetPenLineJoin = set_line_join;
    api_.GdipDeletePen = delete_pen;
    api_.GdipCreatePath = create_path;
    api_.GdipAddPathArc = add_path_arc;
    api_.GdipClosePathFigure = close_figure;
    api_.GdipDeletePath = delete_path;
    api_.GdipFillPath = fill_path;
    api_.GdipDrawPath = draw_path;
    api_.GdipDrawLine = draw_line;
    api_.GdipDrawLines = draw_lines;
    api_.GdipFillEllipse = fill_ellipse;
    api_.GdipDrawEllipse = draw_ellipse;
    api_.GdipDrawArc = draw_arc;
    api_.GdipCreateBitmapFromStream = bitmap_from_stream;
    api_.GdipDrawImageRect = draw_image_rect;
    api_.GdipGetImageWidth = image_width;
    api_.GdipGetImageHeight = image_height;
    api_.GdipCreateBitmapFromScan0 = bitmap_from_scan0;
    api_.GdipSaveImageToFile = save_image;
    api_.GdipDisposeImage = dispose_image;
}

// Makes room for the next recorder. A table call after this point aborts in rec().
GdipRecorder::~GdipRecorder() { current = nullptr; }

// The canvas points into this recorder's own table, so it must not outlive the recorder. It is
// built without calling the table, so calls stays empty until something is drawn.
Canvas GdipRecorder::canvas(float scale) const { return Canvas{&api_, make_handle<GpGraphics>(1), scale}; }

// Returns copies in the order the calls were made, which stay valid after the list is cleared.
std::vector<GdipCall> GdipRecorder::named(std::string_view fn) const {
    std::vector<GdipCall> out;
    for (const GdipCall& c : calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

// Keeps just the calls that would put something on the surface. Creating, deleting and setting up
// objects is left out, so two drawings can be compared shape by shape.
std::vector<GdipCall> GdipRecorder::drawing() const {
    std::vector<GdipCall> out;
    for (const GdipCall& c : calls)
        if (c.fn == "GdipFillPath" || c.fn == "GdipDrawPath" || c.fn == "GdipDrawLine" || c.fn == "GdipDrawLines" ||
            c.fn == "GdipFillEllipse" || c.fn == "GdipDrawEllipse" || c.fn == "GdipDrawArc" ||
            c.fn == "GdipDrawImageRect")
            out.push_back(c);
    return out;
}

}  // namespace vantrel::testing

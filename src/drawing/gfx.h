// The drawing kit: GDI+ reached through one table of its flat functions,
// a Canvas that scales logical units by the window's DPI factor, and the
// antialiased primitives every window paints with.
//
// The table and the primitives are portable: handles are opaque pointers and
// the function pointers have portable signatures, so the drawing is tested
// natively against a recording table. Only loading the real table from
// gdiplus.dll, GDI text and image decoding need Windows (gfx_win.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel {

#ifdef _WIN32
#define VANTREL_GDIP_CALL __stdcall
#else
#define VANTREL_GDIP_CALL
#endif

// Opaque GDI+ objects. Solid fills and line gradients are brushes; bitmaps
// are images (the flat API passes them as the same objects).
struct GpGraphics;
struct GpBrush;
struct GpPen;
struct GpPath;
struct GpImage;

using GpStatus = int;  // 0 = Ok

struct GpPointF {
    float x;
    float y;
};

struct GdiplusStartupInput {
    std::uint32_t version;
    void* debug_event_callback;
    int suppress_background_thread;  // BOOL
    int suppress_external_codecs;    // BOOL
};

// Same layout as a Windows GUID/CLSID (image encoders).
struct GdipGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// A decoded GDI+ bitmap and its size in pixels. Owned by whoever loaded it
// (the logo lives as long as the process).
struct GdiplusImage {
    GpImage* bitmap = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// GDI+ constants the kit uses.
inline constexpr int GDIP_UNIT_PIXEL = 2;
inline constexpr int GDIP_LINE_CAP_ROUND = 2;
inline constexpr int GDIP_LINE_JOIN_ROUND = 2;
inline constexpr int GDIP_FILL_MODE_ALTERNATE = 0;
inline constexpr int GDIP_WRAP_MODE_TILE = 0;
inline constexpr int GDIP_SMOOTHING_ANTIALIAS = 4;
inline constexpr int GDIP_PIXEL_OFFSET_HIGH_QUALITY = 2;
inline constexpr int GDIP_INTERPOLATION_HIGH_QUALITY_BICUBIC = 7;
inline constexpr int GDIP_PIXEL_FORMAT_32BPP_ARGB = 0x0026200A;

// The flat API of GDI+, looked up once per process. Members carry the names
// of the GDI+ functions and stay in this order.
struct GdiplusApi {
    // The embedded logo, decoded when the table was loaded; absent when it
    // could not be decoded (the table itself is still usable then).
    std::optional<GdiplusImage> logo;

    GpStatus(VANTREL_GDIP_CALL* GdiplusStartup)(std::uintptr_t* token, const GdiplusStartupInput* input, void* output);
    GpStatus(VANTREL_GDIP_CALL* GdipCreateFromHDC)(void* hdc, GpGraphics** graphics);
    GpStatus(VANTREL_GDIP_CALL* GdipDeleteGraphics)(GpGraphics* graphics);
    GpStatus(VANTREL_GDIP_CALL* GdipSetSmoothingMode)(GpGraphics* graphics, int mode);
    GpStatus(VANTREL_GDIP_CALL* GdipSetPixelOffsetMode)(GpGraphics* graphics, int mode);
    GpStatus(VANTREL_GDIP_CALL* GdipSetInterpolationMode)(GpGraphics* graphics, int mode);
    GpStatus(VANTREL_GDIP_CALL* GdipCreateSolidFill)(std::uint32_t argb, GpBrush** brush);
    GpStatus(VANTREL_GDIP_CALL* GdipCreateLineBrush)(const GpPointF* point1, const GpPointF* point2, std::uint32_t argb1,
                                                     std::uint32_t argb2, int wrap_mode, GpBrush** brush);
    GpStatus(VANTREL_GDIP_CALL* GdipDeleteBrush)(GpBrush* brush);
    GpStatus(VANTREL_GDIP_CALL* GdipCreatePen1)(std::uint32_t argb, float width, int unit, GpPen** pen);
    GpStatus(VANTREL_GDIP_CALL* GdipSetPenStartCap)(GpPen* pen, int cap);
    GpStatus(VANTREL_GDIP_CALL* GdipSetPenEndCap)(GpPen* pen, int cap);
    GpStatus(VANTREL_GDIP_CALL* GdipSetPenLineJoin)(GpPen* pen, int join);
    GpStatus(VANTREL_GDIP_CALL* GdipDeletePen)(GpPen* pen);
    GpStatus(VANTREL_GDIP_CALL* GdipCreatePath)(int fill_mode, GpPath** path);
    GpStatus(VANTREL_GDIP_CALL* GdipAddPathArc)(GpPath* path, float x, float y, float width, float height,
                                                float start_angle, float sweep_angle);
    GpStatus(VANTREL_GDIP_CALL* GdipClosePathFigure)(GpPath* path);
    GpStatus(VANTREL_GDIP_CALL* GdipDeletePath)(GpPath* path);
    GpStatus(VANTREL_GDIP_CALL* GdipFillPath)(GpGraphics* graphics, GpBrush* brush, GpPath* path);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawPath)(GpGraphics* graphics, GpPen* pen, GpPath* path);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawLine)(GpGraphics* graphics, GpPen* pen, float x1, float y1, float x2, float y2);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawLines)(GpGraphics* graphics, GpPen* pen, const GpPointF* points, int count);
    GpStatus(VANTREL_GDIP_CALL* GdipFillEllipse)(GpGraphics* graphics, GpBrush* brush, float x, float y, float width,
                                                 float height);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawEllipse)(GpGraphics* graphics, GpPen* pen, float x, float y, float width,
                                                 float height);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawArc)(GpGraphics* graphics, GpPen* pen, float x, float y, float width,
                                             float height, float start_angle, float sweep_angle);
    GpStatus(VANTREL_GDIP_CALL* GdipCreateBitmapFromStream)(void* stream, GpImage** bitmap);
    GpStatus(VANTREL_GDIP_CALL* GdipDrawImageRect)(GpGraphics* graphics, GpImage* image, float x, float y,
                                                   float width, float height);
    GpStatus(VANTREL_GDIP_CALL* GdipGetImageWidth)(GpImage* image, std::uint32_t* width);
    GpStatus(VANTREL_GDIP_CALL* GdipGetImageHeight)(GpImage* image, std::uint32_t* height);
    GpStatus(VANTREL_GDIP_CALL* GdipCreateBitmapFromScan0)(int width, int height, int stride, int pixel_format,
                                                           std::uint8_t* scan0, GpImage** bitmap);
    GpStatus(VANTREL_GDIP_CALL* GdipSaveImageToFile)(GpImage* image, const wchar_t* filename, const GdipGuid* encoder,
                                                     const void* encoder_params);
    GpStatus(VANTREL_GDIP_CALL* GdipDisposeImage)(GpImage* image);
};

// The process's table: loaded and started on the first call (later and
// concurrent callers wait for it and share the result), never unloaded.
// nullptr when GDI+ is missing or did not start: painters then draw no GDI+
// content but still draw their GDI text. Always nullptr off Windows.
const GdiplusApi* load_gdiplus();

// One uncached load from the named library: every entry point or none, then
// GdiplusStartup (a failure gives none) and the logo. load_gdiplus() uses
// "gdiplus.dll"; tests use other names to see the "none" path.
std::optional<GdiplusApi> load_gdiplus_from(std::string_view library_name);

// Decodes an image (PNG, ...) held in memory into a GDI+ bitmap through the
// table; no image on any failure. The caller owns the bitmap
// (GdipDisposeImage). Always none off Windows.
std::optional<GdiplusImage> load_image_from_memory(const GdiplusApi& api, std::span<const std::uint8_t> bytes);

// A GDI+ graphics handle and the scale from logical units to pixels. Every
// primitive is a no-op on a canvas without table or graphics, so a painter
// needs no separate path for "no GDI+".
struct Canvas {
    const GdiplusApi* api = nullptr;
    GpGraphics* graphics = nullptr;
    float scale = 1.0f;

    bool ready() const { return api != nullptr && graphics != nullptr; }
};

// The scale of a window: its DPI divided by 96.
inline float dpi_scale(unsigned dpi) { return static_cast<float>(dpi) / 96.0f; }

// A painter's GDI+ graphics on its paint DC for one paint: created with
// antialiasing, high-quality pixel offset and bicubic interpolation, deleted
// when this goes out of scope. With no table (or a failed creation) the
// canvas is not ready and every primitive on it draws nothing.
class PaintCanvas {
public:
    PaintCanvas(const GdiplusApi* api, void* hdc, float scale);
    ~PaintCanvas();
    PaintCanvas(const PaintCanvas&) = delete;
    PaintCanvas& operator=(const PaintCanvas&) = delete;

    const Canvas& canvas() const { return canvas_; }
    bool active() const { return canvas_.ready(); }

private:
    Canvas canvas_;
};

// Primitives. Coordinates, sizes, radii and pen widths are logical units,
// colours ARGB (0xAARRGGBB). Pens are round-capped and round-joined.

// A closed rounded-rectangle path in pixels; the corner radius is limited
// to half the shorter side. The caller deletes the path (GdipDeletePath).
// nullptr on a canvas that is not ready.
GpPath* rounded_rect_path(const Canvas& c, float x, float y, float w, float h, float radius);
void fill_rounded_rect(const Canvas& c, float x, float y, float w, float h, float radius, std::uint32_t argb);
void stroke_rounded_rect(const Canvas& c, float x, float y, float w, float h, float radius, std::uint32_t argb,
                         float width);
// Colour 1 to colour 2, left to right when `horizontal`, else top to bottom.
void fill_rounded_rect_gradient(const Canvas& c, float x, float y, float w, float h, float radius,
                                std::uint32_t argb1, std::uint32_t argb2, bool horizontal);
void fill_circle(const Canvas& c, float cx, float cy, float r, std::uint32_t argb);
void stroke_circle(const Canvas& c, float cx, float cy, float r, std::uint32_t argb, float width);
void draw_line(const Canvas& c, float x1, float y1, float x2, float y2, std::uint32_t argb, float width);
// Angles in degrees, clockwise from the positive x axis (as GDI+ measures).
void draw_arc(const Canvas& c, float cx, float cy, float r, float start, float sweep, std::uint32_t argb,
              float width);
// Connected strokes through the points (fewer than two draw nothing).
void draw_polyline(const Canvas& c, std::span<const GpPointF> points, std::uint32_t argb, float width);
// An arc of 140 degrees from `start` with an arrowhead at its end.
void draw_circular_arrow(const Canvas& c, float cx, float cy, float r, float start, std::uint32_t argb, float width);

// Logo in window headers: drawn at a fixed height with its aspect ratio.
inline constexpr float LOGO_DIALOG_X = 20.0f;
inline constexpr float LOGO_DIALOG_Y = 16.0f;
inline constexpr float LOGO_DIALOG_HEIGHT = 26.0f;
inline constexpr float LOGO_MAIN_X = 22.0f;
inline constexpr float LOGO_MAIN_Y = 14.0f;
inline constexpr float LOGO_MAIN_HEIGHT = 32.0f;

// Width that keeps the image's aspect ratio at `height` (an image height of
// 0 counts as 1).
float logo_width_for_height(std::uint32_t image_width, std::uint32_t image_height, float height);

// Draws the table's logo with its top-left corner at (x, y), `height` high;
// nothing when the canvas is not ready or the logo is absent.
void draw_logo(const Canvas& c, float x, float y, float height);

// The embedded logo: a 456 by 128 PNG with alpha.
std::span<const std::uint8_t> embedded_logo_png();

// GDI text.

struct PixelRect {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    bool operator==(const PixelRect&) const = default;
};

// Rounds half away from zero; saturates at the ends of i32; NaN gives 0.
std::int32_t round_to_pixel(float value);

// The pixel rectangle of a text box given in logical units.
PixelRect scaled_text_rect(float scale, float x, float y, float w, float h);

// 0xRRGGBB as a Windows COLORREF (0x00BBGGRR).
inline std::uint32_t rgb_to_colorref(std::uint32_t rgb) {
    return ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
}

#ifdef _WIN32
// GDI text (works without GDI+): `text` (UTF-8) in the box (x, y, w, h)
// given in logical units, in `font` (an HFONT, which stays selected into the
// DC) and colour 0xRRGGBB, transparent background, DrawTextW `flags` plus
// DT_NOPREFIX.
void draw_text_scaled(float scale, void* hdc, std::string_view text, void* font, std::uint32_t rgb, float x,
                      float y, float w, float h, unsigned flags);
#endif

}  // namespace vantrel

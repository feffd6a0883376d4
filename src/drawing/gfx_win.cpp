/*
 * Finds GDI+ at run time and fills the kit's function table from it, decodes images held in memory
 * into GDI+ bitmaps, and draws UTF-8 text with plain GDI. load_gdiplus() runs load_gdiplus_from()
 * once and keeps the outcome; the latter binds the entry points, starts GDI+ and only then decodes
 * the logo through the table it has just filled. The text path touches neither the table nor GDI+,
 * so it still works when the load gave nothing.
 */
#include "drawing/gfx.h"

#include <windows.h>
#include <objidl.h>

#include <limits>
#include <string>

#include "drawing/wide.h"

namespace vantrel {

namespace {

// Looks up one entry point into its slot; false when it is missing.
template <class F>
bool bind(HMODULE module, const char* name, F& slot) {
    // The slot is written only on success, so a missing name leaves it as the caller initialised
    // it.
    FARPROC p = GetProcAddress(module, name);
    if (p == nullptr) return false;
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(p));
    return true;
}

// The && chain stops at the first missing name and leaves the later slots null, so a table that
// failed here must not be handed out.
bool bind_all(HMODULE m, GdiplusApi& t) {
    // In the table's order; one missing function leaves the whole table out.
    return bind(m, "GdiplusStartup", t.GdiplusStartup) && bind(m, "GdipCreateFromHDC", t.GdipCreateFromHDC) &&
           bind(m, "GdipDeleteGraphics", t.GdipDeleteGraphics) &&
           bind(m, "GdipSetSmoothingMode", t.GdipSetSmoothingMode) &&
           bind(m, "GdipSetPixelOffsetMode", t.GdipSetPixelOffsetMode) &&
           bind(m, "GdipSetInterpolationMode", t.GdipSetInterpolationMode) &&
           bind(m, "GdipCreateSolidFill", t.GdipCreateSolidFill) &&
           bind(m, "GdipCreateLineBrush", t.GdipCreateLineBrush) &&
           bind(m, "GdipDeleteBrush", t.GdipDeleteBrush) && bind(m, "GdipCreatePen1", t.GdipCreatePen1) &&
           bind(m, "GdipSetPenStartCap", t.GdipSetPenStartCap) && bind(m, "GdipSetPenEndCap", t.GdipSetPenEndCap) &&
           bind(m, "GdipSetPenLineJoin", t.GdipSetPenLineJoin) && bind(m, "GdipDeletePen", t.GdipDeletePen) &&
           bind(m, "GdipCreatePath", t.GdipCreatePath) && bind(m, "GdipAddPathArc", t.GdipAddPathArc) &&
           bind(m, "GdipClosePathFigure", t.GdipClosePathFigure) && bind(m, "GdipDeletePath", t.GdipDeletePath) &&
           bind(m, "GdipFillPath", t.GdipFillPath) && bind(m, "GdipDrawPath", t.GdipDrawPath) &&
           bind(m, "GdipDrawLine", t.GdipDrawLine) && bind(m, "GdipDrawLines", t.GdipDrawLines) &&
           bind(m, "GdipFillEllipse", t.GdipFillEllipse) && bind(m, "GdipDrawEllipse", t.GdipDrawEllipse) &&
           bind(m, "GdipDrawArc", t.GdipDrawArc) && bind(m, "GdipCreateBitmapFromStream", t.GdipCreateBitmapFromStream) &&
           bind(m, "GdipDrawImageRect", t.GdipDrawImageRect) && bind(m, "GdipGetImageWidth", t.GdipGetImageWidth) &&
           bind(m, "GdipGetImageHeight", t.GdipGetImageHeight) &&
           bind(m, "GdipCreateBitmapFromScan0", t.GdipCreateBitmapFromScan0) &&
           bind(m, "GdipSaveImageToFile", t.GdipSaveImageToFile) && bind(m, "GdipDisposeImage", t.GdipDisposeImage);
}

using ShCreateMemStreamFn = IStream*(WINAPI*)(const BYTE* data, UINT size);

}  // namespace

std::optional<GdiplusApi> load_gdiplus_from(std::string_view library_name) {
    // Once started, the library stays loaded for the life of the process:
    // GDI+ is never shut down.
    HMODULE module = LoadLibraryW(to_wide(library_name).c_str());
    if (module == nullptr) return std::nullopt;
    GdiplusApi table{};
    if (!bind_all(module, table)) {
        // No GDI+ function has been called yet, so the module can still be unloaded here.
        FreeLibrary(module);
        return std::nullopt;
    }
    std::uintptr_t token = 0;
    // Interface version 1 with the background thread left on, which is what allows the output
    // argument below to be null. The token is dropped because only a shutdown would need it.
    const GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
    // Left loaded even when the start fails: a half-started GDI+ may have
    // threads inside it.
    if (table.GdiplusStartup(&token, &input, nullptr) != 0) return std::nullopt;
    // Decoding needs a started GDI+, hence after GdiplusStartup. A failure only leaves the logo
    // empty; the table is returned all the same.
    table.logo = load_image_from_memory(table, embedded_logo_png());
    return table;
}

const GdiplusApi* load_gdiplus() {
    // A function-local static: built once, concurrent first callers wait.
    static const std::optional<GdiplusApi> table = load_gdiplus_from("gdiplus.dll");
    // Points into the static, so it stays valid for callers to keep. A failed load is remembered
    // too and not tried again.
    return table ? &*table : nullptr;
}

std::optional<GdiplusImage> load_image_from_memory(const GdiplusApi& api, std::span<const std::uint8_t> bytes) {
    // The stream takes a 32-bit size; a larger span would be cut short by the cast below.
    if (bytes.size() > std::numeric_limits<UINT>::max()) return std::nullopt;
    // Looked up at each use; shlwapi stays loaded.
    HMODULE shlwapi = LoadLibraryW(L"shlwapi.dll");
    if (shlwapi == nullptr) return std::nullopt;
    ShCreateMemStreamFn create = nullptr;
    if (!bind(shlwapi, "SHCreateMemStream", create)) return std::nullopt;
    // The stream starts with a copy of the bytes, so the span need not outlive this call.
    IStream* stream = create(bytes.data(), static_cast<UINT>(bytes.size()));
    if (stream == nullptr) return std::nullopt;
    GpImage* bitmap = nullptr;
    const GpStatus status = api.GdipCreateBitmapFromStream(stream, &bitmap);
    // Released before the status check, so the failure path drops the stream as well.
    stream->Release();  // the bitmap holds its own reference
    if (status != 0 || bitmap == nullptr) return std::nullopt;
    GdiplusImage image{bitmap, 0, 0};
    // Until it is returned the bitmap belongs to this function, so a failed size query has to
    // dispose of it.
    if (api.GdipGetImageWidth(bitmap, &image.width) != 0 || api.GdipGetImageHeight(bitmap, &image.height) != 0) {
        api.GdipDisposeImage(bitmap);
        return std::nullopt;
    }
    return image;
}

void draw_text_scaled(float scale, void* hdc, std::string_view text, void* font, std::uint32_t rgb, float x,
                      float y, float w, float h, unsigned flags) {
    const PixelRect px = scaled_text_rect(scale, x, y, w, h);
    // DrawTextW takes a writable RECT and may change it under some flags; changes to this local
    // copy are not passed back.
    RECT rect{px.left, px.top, px.right, px.bottom};
    const std::wstring wide = to_wide(text);
    HDC dc = static_cast<HDC>(hdc);
    SelectObject(dc, static_cast<HGDIOBJ>(font));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, static_cast<COLORREF>(rgb_to_colorref(rgb)));
    // DrawTextW counts in int, and a length of -1 would mean null-terminated text, so an oversized
    // string is clamped instead of wrapping to a negative number.
    const int length = wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())
                           ? std::numeric_limits<int>::max()
                           : static_cast<int>(wide.size());
    // DT_NOPREFIX makes an ampersand show as itself instead of underlining the next character.
    DrawTextW(dc, wide.c_str(), length, &rect, flags | DT_NOPREFIX);
}

}  // namespace vantrel

#include "host/pointer_win.h"

#include "host/pointer.h"
#include "host/unique_handle_win.h"

namespace vantrel {

namespace {

struct PointerLook {
    POINT hot{0, 0};
    std::optional<PointerSize> size;  // absent when the icon could not be read
};

PointerLook read_pointer_look(HCURSOR cursor) {
    PointerLook look;
    ICONINFO info{};
    if (!GetIconInfo(cursor, &info)) return look;
    // GetIconInfo hands out copies of both bitmaps; they are ours to delete.
    GdiObject color(info.hbmColor);
    GdiObject mask(info.hbmMask);
    look.hot = {static_cast<LONG>(info.xHotspot), static_cast<LONG>(info.yHotspot)};
    HGDIOBJ source = color ? color.get() : mask.get();
    BITMAP bm{};
    if (source != nullptr && GetObjectW(source, sizeof bm, &bm) != 0) {
        // Without a colour bitmap the mask holds the AND and XOR halves.
        look.size = PointerSize{bm.bmWidth, color ? bm.bmHeight : bm.bmHeight / 2};
    }
    return look;
}

}  // namespace

void draw_pointer(HDC dc, const PixelView& dib, std::int32_t origin_x, std::int32_t origin_y) {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    const bool ok = GetCursorInfo(&info) != 0;
    const bool recent = remote_input_recent(last_remote_input.load(), remote_input_stamp());
    const CursorReport report{ok, ok && (info.flags & CURSOR_SHOWING) != 0, ok && info.hCursor != nullptr,
                              ok ? info.ptScreenPos.x : 0, ok ? info.ptScreenPos.y : 0};
    const PointerChoice choice = choose_pointer(report, recent);
    if (choice.shape == PointerShape::None) return;

    HCURSOR cursor = choice.shape == PointerShape::Arrow ? LoadCursorW(nullptr, IDC_ARROW) : info.hCursor;
    if (cursor == nullptr) return;
    POINT pos{report.x, report.y};
    if (choice.position == PointerPosition::CursorPos && !GetCursorPos(&pos)) return;

    const PointerLook look = read_pointer_look(cursor);
    const std::int32_t px = pos.x - origin_x;
    const std::int32_t py = pos.y - origin_y;

    if (!pointer_highlight.load()) {
        const PointerPlacement at = place_pointer(px, py, look.hot.x, look.hot.y, false, {});
        DrawIconEx(dc, at.x, at.y, cursor, 0, 0, 0, nullptr, DI_NORMAL);
        return;
    }
    const PointerSize size =
        ring_pointer_size(look.size, GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR));
    // The ring is written straight into the DIB's memory: GDI must be done first.
    GdiFlush();
    draw_highlight_ring(dib, px, py, ring_shape(size.width));
    const PointerPlacement at = place_pointer(px, py, look.hot.x, look.hot.y, true, size);
    DrawIconEx(dc, at.x, at.y, cursor, at.width, at.height, 0, nullptr, DI_NORMAL);
}

}  // namespace vantrel

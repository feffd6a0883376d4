// Drawing the mouse pointer into captured pictures, which neither GDI nor
// desktop duplication includes: at the viewer's request inside a highlight
// ring, and as a standard arrow while the system hides the pointer but the
// viewer is moving the remote mouse.
#pragma once

#include <cstdint>
#include <optional>

#include "host/capture.h"
#include "host/pointer_state.h"

namespace vantrel {

// What GetCursorInfo said.
struct CursorReport {
    bool ok = false;          // the call succeeded
    bool showing = false;     // CURSOR_SHOWING
    bool has_handle = false;  // a cursor handle was given
    std::int32_t x = 0;
    std::int32_t y = 0;
};

enum class PointerShape : std::uint8_t { None, System, Arrow };
enum class PointerPosition : std::uint8_t { Reported, CursorPos };

struct PointerChoice {
    PointerShape shape = PointerShape::None;
    PointerPosition position = PointerPosition::Reported;  // where to take the position from

    bool operator==(const PointerChoice&) const = default;
};

// Which pointer to draw and where its position comes from.
PointerChoice choose_pointer(const CursorReport& report, bool remote_recent);

// Pointer size from its icon; absent when unknown.
struct PointerSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The size the ring is made for: the pointer's own, or max(system cursor
// size, 32) when it is unknown or not positive.
PointerSize ring_pointer_size(std::optional<PointerSize> size, std::int32_t cx_cursor, std::int32_t cy_cursor);

struct RingShape {
    std::int32_t radius = 0;  // R
    std::int32_t inner = 0;   // i: pixels nearer than this are tinted
    float outer = 0.0f;       // o = R + 0.5: pixels farther are untouched
};

// R = clamp(floor(9 * width / 10), 18, 80), a width below 16 counted as 16;
// i = R - max(R / 8, 2).
RingShape ring_shape(std::int32_t pointer_width);

// Writes the ring and its tint straight into `picture` around (px, py),
// clipped to the picture.
void draw_highlight_ring(const PixelView& picture, std::int32_t px, std::int32_t py, const RingShape& ring);

// Where DrawIconEx draws: top-left and size (0 x 0 = the pointer's own).
struct PointerPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool operator==(const PointerPlacement&) const = default;
};

// Placement of a pointer whose hot spot lies at (px, py) in the picture:
// its own size, or one and a half times as large when highlighted (then
// `size` is the ring's pointer size).
PointerPlacement place_pointer(std::int32_t px, std::int32_t py, std::int32_t hot_x, std::int32_t hot_y,
                               bool highlighted, PointerSize size);

}  // namespace vantrel

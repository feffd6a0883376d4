/*
 * Decides which mouse pointer to draw and where, and blends the highlight ring into the pixels,
 * all without a Windows call. The drawing code turns the last remote input stamp into a yes or no
 * with remote_input_recent and hands it to choose_pointer. When highlighting, it goes on through
 * ring_pointer_size, ring_shape and draw_highlight_ring, and only then place_pointer, so the
 * pointer lands on top of its ring. Stamps can be compared because they all count from the one
 * instant in input_clock_start.
 */
#include "host/pointer.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

std::chrono::steady_clock::time_point input_clock_start() {
    // A local static is initialised once even when two threads arrive together.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

std::uint64_t remote_input_stamp(std::chrono::steady_clock::time_point now) {
    const auto start = input_clock_start();
    // The default `now` is taken before the first call fixes the start, so it can lie earlier.
    // Returning 1 keeps a negative difference from wrapping and leaves 0 to mean never.
    if (now <= start) return 1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    return static_cast<std::uint64_t>(ms) + 1;
}

bool remote_input_recent(std::uint64_t last, std::uint64_t now_stamp) {
    if (last == 0) return false;
    // Unsigned subtraction would wrap for a later stamp. With last = 5001, a now_stamp of 9000
    // gives 3999 and is recent; 9001 gives 4000 and is not.
    const std::uint64_t age = now_stamp > last ? now_stamp - last : 0;
    return age < kRemoteInputRecentMs;
}

PointerChoice choose_pointer(const CursorReport& report, bool remote_recent) {
    if (!report.ok) {
        if (remote_recent) return {PointerShape::Arrow, PointerPosition::CursorPos};
        return {};
    }
    if (!report.showing || !report.has_handle) {
        if (!remote_recent) return {};
        // A hidden pointer is often reported at (0, 0): ask for the real position.
        const bool at_origin = report.x == 0 && report.y == 0;
        return {PointerShape::Arrow, at_origin ? PointerPosition::CursorPos : PointerPosition::Reported};
    }
    return {PointerShape::System, PointerPosition::Reported};
}

PointerSize ring_pointer_size(std::optional<PointerSize> size, std::int32_t cx_cursor, std::int32_t cy_cursor) {
    if (size && size->width > 0 && size->height > 0) return *size;
    return {std::max(cx_cursor, 32), std::max(cy_cursor, 32)};
}

RingShape ring_shape(std::int32_t pointer_width) {
    const std::int32_t w = std::max(pointer_width, 16);
    // The product is 64-bit so a huge width cannot overflow. Width 32 gives 288 / 10 = 28, hence
    // inner 28 - 3 = 25 and outer 28.5.
    const std::int32_t radius = std::clamp(static_cast<std::int32_t>(std::int64_t{9} * w / 10), 18, 80);
    return {radius, radius - std::max(radius / 8, 2), static_cast<float>(radius) + 0.5f};
}

namespace {

// Blends each colour channel towards (r, g, b) by weight/256; top byte cleared.
std::uint32_t blend(std::uint32_t pixel, std::uint32_t weight, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // `weight` must not exceed 256, or this wraps; the callers pass at most 230.
    const std::uint32_t keep = 256 - weight;
    const std::uint32_t pr = (pixel >> 16) & 0xFF, pg = (pixel >> 8) & 0xFF, pb = pixel & 0xFF;
    const std::uint32_t nr = (pr * keep + r * weight) / 256;
    const std::uint32_t ng = (pg * keep + g * weight) / 256;
    const std::uint32_t nb = (pb * keep + b * weight) / 256;
    return (nr << 16) | (ng << 8) | nb;
}

}  // namespace

void draw_highlight_ring(const PixelView& picture, std::int32_t px, std::int32_t py, const RingShape& ring) {
    const std::int64_t r = ring.radius;
    // A ring wholly outside the picture leaves an empty range, so nothing is written.
    const std::int64_t x0 = std::max<std::int64_t>(std::int64_t{px} - r - 1, 0);
    const std::int64_t y0 = std::max<std::int64_t>(std::int64_t{py} - r - 1, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{px} + r + 1, std::int64_t{picture.width} - 1);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{py} + r + 1, std::int64_t{picture.height} - 1);
    const float inner = static_cast<float>(ring.inner);
    for (std::int64_t y = y0; y <= y1; ++y) {
        std::uint32_t* row = picture.pixels + y * picture.stride;
        const float dy = static_cast<float>(y - py) + 0.5f;
        for (std::int64_t x = x0; x <= x1; ++x) {
            const float dx = static_cast<float>(x - px) + 0.5f;
            const float d = std::sqrt(dx * dx + dy * dy);
            if (d > ring.outer) continue;
            if (d >= inner) {
                // The outermost pixel row fades out, so the ring's edge is soft.
                const float cover = std::min(std::max(ring.outer - d, 0.0f), 1.0f);
                const auto a = static_cast<std::uint32_t>(cover * 230.0f);
                row[x] = blend(row[x], a, 240, 140, 0);
            } else {
                row[x] = blend(row[x], 100, 255, 212, 0);
            }
        }
    }
}

PointerPlacement place_pointer(std::int32_t px, std::int32_t py, std::int32_t hot_x, std::int32_t hot_y,
                               bool highlighted, PointerSize size) {
    if (!highlighted) return {px - hot_x, py - hot_y, 0, 0};
    // The hot spot grows with the pointer, so its tip stays on (px, py): hot_x 5 becomes 7, width
    // 32 becomes 48.
    return {px - (3 * hot_x) / 2, py - (3 * hot_y) / 2, (3 * size.width) / 2, (3 * size.height) / 2};
}

}  // namespace vantrel

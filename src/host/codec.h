// Run-length tile codec of the screen stream: change detection on 64x64
// tiles, the body of one `Tile` message, and its decoder on the viewer.
//
// A pixel is a 32-bit word 0x00RRGGBB (blue in the lowest byte, the B, G, R, X
// memory order of GDI and DXGI). Only the low 24 bits travel; the encoder
// ignores the top byte, the change detection compares all 32 bits.
//
// Body: a sequence of packets, nothing before the first, nothing after the last.
//   run      0x80 | (n-1), then blue, green, red     n copies, n = 1..128
//   literal  n-1 (0x00..0x7F), then n x (b, g, r)    n pixels,  n = 1..128
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ground/error.h"

namespace vantrel {

inline constexpr std::uint32_t TILE_SIZE = 64;

// The one error text of every malformed tile body.
inline constexpr const char* BAD_TILE_TEXT = "χαλασμένα δεδομένα εικόνας";

// A read-only frame: `height` rows of `width` pixel words, row r starting at
// pixels + r * stride (stride counted in pixels, >= width).
struct FrameView {
    const std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    const std::uint32_t* row(std::uint32_t y) const { return pixels + static_cast<std::size_t>(y) * stride; }
};

// A writable frame (the viewer's frame buffer), same layout as FrameView.
struct MutableFrameView {
    std::uint32_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;

    std::uint32_t* row(std::uint32_t y) const { return pixels + static_cast<std::size_t>(y) * stride; }
    operator FrameView() const { return {pixels, width, height, stride}; }
};

// One tile: x and y multiples of 64 when made by find_changed_tiles, w and h
// at most 64. On the wire each field is a u16.
struct TileRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    bool operator==(const TileRect&) const = default;
};

// Lists the 64x64 tiles (edge tiles cut to the frame) whose pixel words differ
// between the two frames, top tile row first, left to right within a row:
// the order the `Tile` messages of a frame are sent in. Both frames must have
// the same width and height; if they do not, every tile of `current` is listed.
// Pass a `previous` filled with 0xFFFFFFFF to list every tile.
std::vector<TileRect> find_changed_tiles(FrameView previous, FrameView current);

// Copies the pixels of `rect` (which must lie inside the frame) row after row
// into `out`, replacing its contents.
void extract_tile(FrameView frame, TileRect rect, std::vector<std::uint32_t>& out);

// Run-length codes the w*h pixels of one tile (row after row). Never fails.
std::vector<std::uint8_t> encode_tile_body(std::span<const std::uint32_t> pixels);

// Same bytes, appended to `out` (lets a caller reuse one buffer or write the
// body right after a message head).
void encode_tile_body(std::span<const std::uint32_t> pixels, std::vector<std::uint8_t>& out);

// Appends pixels[start..end) as literal packets of at most 128 pixels.
// Appends nothing when start == end. Requires start <= end <= pixels.size().
void pack_literal_runs(std::span<const std::uint32_t> pixels, std::size_t start, std::size_t end,
                       std::vector<std::uint8_t>& out);

// Decodes one tile body into `frame` at `rect`, storing 0x00RRGGBB words.
// Refuses (invalid data, BAD_TILE_TEXT) a tile of zero width or height, a tile
// not inside the frame, an empty, truncated, too long or too short body.
// Pixels decoded before a fault stay in the frame; nothing outside `rect` is
// ever written.
Status decode_tile_body(std::span<const std::uint8_t> body, TileRect rect, MutableFrameView frame);

}  // namespace vantrel

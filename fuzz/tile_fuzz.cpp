// Tile bodies from the network, and the encoder's promise to decode back.
//
// Input: frame width u8, frame height u8, then the `Tile` head as on the
// wire (x, y, w, h: u16 little-endian), then the body.
//   1. The body is decoded into a frame with guard pixels around it: the
//      decoder may refuse, but must never write outside the tile, and on
//      success must have written every tile pixel as 0x00RRGGBB.
//   2. The bytes after the first two are read as pixel words of a tile of
//      width (first byte % 64) + 1: encoded, the body must decode back to the
//      same colours and stay within the worst-case size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/codec.h"

namespace {

using namespace vantrel;

constexpr std::uint32_t GUARD = 0xA5A5A5A5u;
constexpr std::uint32_t FILL = 0xFFFFFFFFu;  // never a decoded word: top byte set

void check(bool ok) {
    if (!ok) std::abort();
}

std::uint32_t u16_at(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8; }

// The harness's own loops need no coverage feedback; instrumenting them
// would cost most of the run time.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

NO_COVERAGE void decode_into_guarded_frame(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return;
    const std::uint32_t width = data[0], height = data[1];
    const TileRect rect{u16_at(data + 2), u16_at(data + 4), u16_at(data + 6), u16_at(data + 8)};
    // One guard row above and below, three guard columns right of every row.
    const std::size_t stride = width + 3;
    std::vector<std::uint32_t> buf(stride * (height + 2), GUARD);
    for (std::uint32_t y = 0; y < height; ++y) std::fill_n(buf.begin() + (y + 1) * stride, width, FILL);
    const MutableFrameView frame{buf.data() + stride, width, height, stride};

    const auto result = decode_tile_body({data + 10, size - 10}, rect, frame);
    if (!result) {
        check(result.error().kind == ErrorKind::InvalidData);
        check(std::strcmp(result.error().text.c_str(), BAD_TILE_TEXT) == 0);
    } else {
        check(rect.w > 0 && rect.h > 0 && rect.x + rect.w <= width && rect.y + rect.h <= height);
    }
    for (std::size_t x = 0; x < stride; ++x) check(buf[x] == GUARD && buf[(height + 1) * stride + x] == GUARD);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t* row = frame.row(y);
        const bool tile_row = y >= rect.y && y - rect.y < rect.h;
        for (std::uint32_t x = 0; x < width; ++x) {
            const bool in_tile = tile_row && x >= rect.x && x - rect.x < rect.w;
            if (!in_tile) {
                check(row[x] == FILL);
            } else if (result) {
                check((row[x] & 0xFF000000u) == 0);
            }
        }
        for (std::size_t x = width; x < stride; ++x) check(row[x] == GUARD);
    }
}

NO_COVERAGE void encode_round_trip(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return;
    const std::uint32_t w = data[0] % 64 + 1;
    std::size_t count = std::min<std::size_t>((size - 2) / 4, 4096);
    const std::uint32_t h = static_cast<std::uint32_t>(std::min<std::size_t>(count / w, 64));
    if (h == 0) return;
    count = std::size_t{w} * h;
    std::vector<std::uint32_t> tile(count);
    std::memcpy(tile.data(), data + 2, count * 4);

    const std::vector<std::uint8_t> body = encode_tile_body(tile);
    check(body.size() <= 3 * count + (count + 127) / 128);
    std::vector<std::uint32_t> out(count, FILL);
    check(decode_tile_body(body, {0, 0, w, h}, {out.data(), w, h, w}).has_value());
    for (std::size_t i = 0; i < count; ++i) check(out[i] == (tile[i] & 0x00FFFFFFu));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decode_into_guarded_frame(data, size);
    encode_round_trip(data, size);
    return 0;
}

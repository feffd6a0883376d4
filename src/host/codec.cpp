/*
 * Finds which 64x64 tiles differ between two frames, copies a tile out of its frame, and turns its
 * pixels into run and literal packets and back. extract_tile makes the gapless row-after-row array
 * that encode_tile_body takes. The encoder finds groups of equal pixels with find_triple and
 * group_length and writes them with put_run, with pack_literal_runs covering everything between.
 * decode_tile_body checks each packet against the tile's pixel count before TileWriter stores it.
 * No state is kept between calls.
 */
#include "host/codec.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {
namespace {

// Two pixels that differ only in the top byte count as equal here and share one run.
constexpr std::uint32_t RGB_MASK = 0x00FFFFFFu;
// The low seven bits of a packet's first byte hold the count minus one, so 0..127 stands for
// 1..128.
constexpr std::size_t MAX_PACKET = 128;

std::unexpected<Error> bad_tile() { return fail(ErrorKind::InvalidData, BAD_TILE_TEXT); }

// Steps by whole tiles and cuts the last column and row: a width of 130 gives tiles at x = 0, 64
// and 128 with widths 64, 64 and 2.
void list_all_tiles(std::uint32_t width, std::uint32_t height, std::vector<TileRect>& out) {
    for (std::uint32_t y = 0; y < height; y += TILE_SIZE) {
        const std::uint32_t h = std::min(TILE_SIZE, height - y);
        for (std::uint32_t x = 0; x < width; x += TILE_SIZE) {
            out.push_back({x, y, std::min(TILE_SIZE, width - x), h});
        }
    }
}

// Index of the first pixel i >= from with i, i+1, i+2 equal in their low 24
// bits, or len when there is none. Such an i always starts a group of equal
// pixels when from does (else i-1 would qualify first).
std::size_t find_triple(const std::uint32_t* px, std::size_t from, std::size_t len) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(RGB_MASK));
    // The third load reads up to px[i + 5], so six pixels must remain.
    while (i + 6 <= len) {
        // a, b and c hold the pixels at offsets 0, 1 and 2 from four neighbouring starts, so one
        // pass tests i to i + 3 together.
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)), mask);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i + 1)), mask);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i + 2)), mask);
        const __m128i eq = _mm_and_si128(_mm_cmpeq_epi32(a, b), _mm_cmpeq_epi32(b, c));
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(eq));
        // The lowest set bit is the earliest start that qualifies: bits 0b0100 gives i + 2.
        if (bits != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
        i += 4;
    }
#endif
    // Handles the starts too near the end for a vector step, or all of them without SSE2.
    for (; i + 2 < len; ++i) {
        const std::uint32_t p = px[i] & RGB_MASK;
        if ((px[i + 1] & RGB_MASK) == p && (px[i + 2] & RGB_MASK) == p) return i;
    }
    return len;
}

// Length of the group of pixels equal to px[from] starting at from.
std::size_t group_length(const std::uint32_t* px, std::size_t from, std::size_t len) {
    // Reads px[from] at once, so from must be below len.
    const std::uint32_t p = px[from] & RGB_MASK;
    std::size_t i = from + 1;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi32(static_cast<int>(RGB_MASK));
    const __m128i ref = _mm_set1_epi32(static_cast<int>(p));
    while (i + 4 <= len) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)), mask);
        const int bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, ref)));
        // Inverting the bits makes the first unequal pixel the lowest set bit: 0b0011 means two
        // more equal pixels, so the group ends at i + 2.
        if (bits != 0xF) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(~bits))) - from;
        i += 4;
    }
#endif
    while (i < len && (px[i] & RGB_MASK) == p) ++i;
    return i - from;
}

// Requires n in 1..128: 3 gives a first byte of 0x82 and 128 gives 0xFF. A larger n would spill
// out of the seven count bits.
void put_run(std::uint32_t pixel, std::size_t n, std::vector<std::uint8_t>& out) {
    const std::uint8_t packet[4] = {static_cast<std::uint8_t>(0x80u | (n - 1)), static_cast<std::uint8_t>(pixel),
                                    static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel >> 16)};
    out.insert(out.end(), packet, packet + 4);
}

// Stores `count` copies of one pixel (or `count` pixels from `src`) at the
// tile's write position, wrapping to the next frame row at the tile's width.
struct TileWriter {
    std::uint32_t* row;
    std::size_t stride;
    // Must not be zero: fill and literal would then get empty segments and never finish.
    // decode_tile_body refuses such a tile first.
    std::uint32_t w;
    // Stays below w between calls, because advance wraps it.
    std::uint32_t col = 0;

    // A run may cross row ends: with w = 64 and col = 60, ten pixels go out as 4 and then 6 on the
    // next row. Nothing here checks the tile's height, so the caller must limit count.
    void fill(std::uint32_t pixel, std::size_t count) {
        while (count > 0) {
            const std::size_t seg = std::min<std::size_t>(w - col, count);
            std::fill_n(row + col, seg, pixel);
            advance(seg);
            count -= seg;
        }
    }

    // Reads 3 * count bytes from src, which the caller must have checked. The top byte of each
    // stored word becomes zero.
    void literal(const std::uint8_t* src, std::size_t count) {
        while (count > 0) {
            const std::size_t seg = std::min<std::size_t>(w - col, count);
            std::uint32_t* dst = row + col;
            for (std::size_t i = 0; i < seg; ++i, src += 3) {
                dst[i] = static_cast<std::uint32_t>(src[0]) | static_cast<std::uint32_t>(src[1]) << 8 |
                         static_cast<std::uint32_t>(src[2]) << 16;
            }
            advance(seg);
            count -= seg;
        }
    }

    void advance(std::size_t seg) {
        col += static_cast<std::uint32_t>(seg);
        // seg is never more than w - col, so col lands exactly on w and a test for equality is
        // enough.
        if (col == w) {
            col = 0;
            row += stride;
        }
    }
};

}  // namespace

std::vector<TileRect> find_changed_tiles(FrameView previous, FrameView current) {
    std::vector<TileRect> out;
    const std::uint32_t width = current.width;
    const std::uint32_t height = current.height;
    if (width == 0 || height == 0) return out;
    if (previous.width != width || previous.height != height) {
        list_all_tiles(width, height, out);
        return out;
    }
    // Rounds up so a partial last column gets its own flag: width 130 gives 3.
    const std::uint32_t columns = (width + TILE_SIZE - 1) / TILE_SIZE;
    std::vector<std::uint8_t> changed(columns);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t ty = 0; ty < height; ty += TILE_SIZE) {
        const std::uint32_t h = std::min(TILE_SIZE, height - ty);
        std::fill(changed.begin(), changed.end(), 0);
        // Counts the flags still at 0. When it reaches 0 the remaining rows of this tile row need
        // no comparing.
        std::uint32_t unchanged = columns;
        // Each row is compared once as a whole; only a differing row is looked
        // at tile by tile, and only for tiles not yet known to have changed.
        for (std::uint32_t r = ty; r < ty + h && unchanged > 0; ++r) {
            const std::uint32_t* a = previous.row(r);
            const std::uint32_t* b = current.row(r);
            // Compares width pixels, not stride, so padding after a row cannot mark a tile as
            // changed.
            if (std::memcmp(a, b, row_bytes) == 0) continue;
            for (std::uint32_t c = 0; c < columns; ++c) {
                if (changed[c]) continue;
                const std::uint32_t x = c * TILE_SIZE;
                const std::uint32_t w = std::min(TILE_SIZE, width - x);
                if (std::memcmp(a + x, b + x, static_cast<std::size_t>(w) * 4) != 0) {
                    changed[c] = 1;
                    --unchanged;
                }
            }
        }
        // Tiles are listed only after all rows were scanned, because a tile on the right may be
        // found changed before one on its left.
        for (std::uint32_t c = 0; c < columns; ++c) {
            if (!changed[c]) continue;
            const std::uint32_t x = c * TILE_SIZE;
            out.push_back({x, ty, std::min(TILE_SIZE, width - x), h});
        }
    }
    return out;
}

void extract_tile(FrameView frame, TileRect rect, std::vector<std::uint32_t>& out) {
    // The stride is dropped here: each tile row directly follows the one before. rect is not
    // checked against the frame.
    out.resize(static_cast<std::size_t>(rect.w) * rect.h);
    std::uint32_t* dst = out.data();
    for (std::uint32_t r = 0; r < rect.h; ++r, dst += rect.w) {
        std::memcpy(dst, frame.row(rect.y + r) + rect.x, static_cast<std::size_t>(rect.w) * 4);
    }
}

void pack_literal_runs(std::span<const std::uint32_t> pixels, std::size_t start, std::size_t end,
                       std::vector<std::uint8_t>& out) {
    if (start >= end) return;
    const std::size_t count = end - start;
    // Rounds up: 300 pixels need 3 packets of 128, 128 and 44, which take 3 + 900 = 903 bytes.
    const std::size_t packets = (count + MAX_PACKET - 1) / MAX_PACKET;
    std::size_t at = out.size();
    // Makes room for the exact final size first, so out does not reallocate while dst points into
    // it.
    out.resize(at + packets + 3 * count);
    std::uint8_t* dst = out.data() + at;
    const std::uint32_t* src = pixels.data() + start;
    for (std::size_t left = count; left > 0;) {
        const std::size_t n = std::min(left, MAX_PACKET);
        *dst++ = static_cast<std::uint8_t>(n - 1);
        std::size_t i = 0;
        // Four pixels make three 32-bit words of blue, green, red bytes.
        for (; i + 4 <= n; i += 4) {
            const std::uint32_t p0 = src[i] & RGB_MASK;
            const std::uint32_t p1 = src[i + 1] & RGB_MASK;
            const std::uint32_t p2 = src[i + 2] & RGB_MASK;
            const std::uint32_t p3 = src[i + 3] & RGB_MASK;
            // Each word is filled from the low end: p0 = 0x030201 and p1 = 0x060504 give a first
            // word of 0x04030201, and the 0x0605 left of p1 starts the second. Splitting the words
            // by shifts keeps the byte order the same on any machine.
            const std::uint32_t words[3] = {p0 | p1 << 24, p1 >> 8 | p2 << 16, p2 >> 16 | p3 << 8};
            std::uint8_t bytes[12];
            for (int k = 0; k < 3; ++k) {
                bytes[4 * k] = static_cast<std::uint8_t>(words[k]);
                bytes[4 * k + 1] = static_cast<std::uint8_t>(words[k] >> 8);
                bytes[4 * k + 2] = static_cast<std::uint8_t>(words[k] >> 16);
                bytes[4 * k + 3] = static_cast<std::uint8_t>(words[k] >> 24);
            }
            std::memcpy(dst, bytes, 12);
            dst += 12;
        }
        // The last one to three pixels of a packet. The casts drop the top byte, so no mask is
        // needed.
        for (; i < n; ++i) {
            const std::uint32_t p = src[i];
            *dst++ = static_cast<std::uint8_t>(p);
            *dst++ = static_cast<std::uint8_t>(p >> 8);
            *dst++ = static_cast<std::uint8_t>(p >> 16);
        }
        src += n;
        left -= n;
    }
}

void encode_tile_body(std::span<const std::uint32_t> pixels, std::vector<std::uint8_t>& out) {
    const std::uint32_t* px = pixels.data();
    const std::size_t len = pixels.size();
    // First pixel not yet written. It never passes pos, and everything before it is already in
    // out.
    std::size_t pending = 0;
    std::size_t pos = 0;
    // Equal pixels form groups; a group is cut into pieces of 128 from its
    // start, and a piece of 3 or more becomes a run. Shorter pieces and
    // single pixels stay pending and leave as literals.
    while (pos + 2 < len) {
        // pos is 0 or the end of a group, so the index found is the start of a whole group.
        const std::size_t start = find_triple(px, pos, len);
        if (start >= len) break;
        std::size_t left = group_length(px, start, len);
        // The waiting literals must go out before the run to keep pixel order.
        pack_literal_runs(pixels, pending, start, out);
        const std::uint32_t pixel = px[start] & RGB_MASK;
        pos = start + left;
        // A group of 300 becomes runs of 128, 128 and 44. A group of 130 becomes one run of 128
        // and leaves 2.
        for (; left >= 3; left -= std::min(left, MAX_PACKET)) put_run(pixel, std::min(left, MAX_PACKET), out);
        // The 0 to 2 pixels left over join the next literal packet.
        pending = pos - left;
    }
    // Writes the tail, which is the whole tile when no three equal neighbours exist.
    pack_literal_runs(pixels, pending, len, out);
}

std::vector<std::uint8_t> encode_tile_body(std::span<const std::uint32_t> pixels) {
    std::vector<std::uint8_t> out;
    // A starting guess. A tile with no runs needs a little over 3 bytes a pixel, so the vector may
    // still grow.
    out.reserve(pixels.size() * 2);
    encode_tile_body(pixels, out);
    return out;
}

Status decode_tile_body(std::span<const std::uint8_t> body, TileRect rect, MutableFrameView frame) {
    // 64-bit sums: the u16 wire fields can never overflow them.
    if (rect.w == 0 || rect.h == 0) return bad_tile();
    if (static_cast<std::uint64_t>(rect.x) + rect.w > frame.width ||
        static_cast<std::uint64_t>(rect.y) + rect.h > frame.height) {
        return bad_tile();
    }
    if (body.empty()) return bad_tile();
    const std::uint64_t total = static_cast<std::uint64_t>(rect.w) * rect.h;
    std::uint64_t n = 0;
    std::size_t off = 0;
    const std::size_t len = body.size();
    const std::uint8_t* data = body.data();
    // Built only after the rectangle was checked, since it takes a raw pointer into the frame.
    TileWriter out{frame.row(rect.y) + rect.x, frame.stride, rect.w};
    while (off < len) {
        const std::uint8_t k = data[off];
        if (k >= 0x80) {
            const std::size_t count = (k & 0x7Fu) + 1u;
            // Both tests come before the write: the packet's four bytes must be there, and the run
            // must not pass the end of the tile.
            if (len - off < 4 || n + count > total) return bad_tile();
            const std::uint32_t pixel = static_cast<std::uint32_t>(data[off + 1]) |
                                        static_cast<std::uint32_t>(data[off + 2]) << 8 |
                                        static_cast<std::uint32_t>(data[off + 3]) << 16;
            out.fill(pixel, count);
            n += count;
            off += 4;
        } else {
            const std::size_t count = k + 1u;
            if (n + count > total) return bad_tile();
            // Whole pixels still present in the body: with count 10 and 8 bytes left including the
            // first, (8 - 1) / 3 = 2 are stored before the body is refused.
            const std::size_t present = std::min(count, (len - off - 1) / 3);
            out.literal(data + off + 1, present);
            n += present;
            if (present < count) return bad_tile();
            off += 1 + 3 * count;
        }
    }
    // Catches a body that ends early. One that is too long already failed, since any further
    // packet would pass total.
    if (n != total) return bad_tile();
    return {};
}

}  // namespace vantrel

/*
 * Converts 32-bit pixels to NV12 (a full-size luma plane, then interleaved U and V at half size
 * both ways) and back. Each direction has a plain per-pixel form and a faster one giving the same
 * bytes: a row goes through AVX2, then SSE2, then scalar code, each stage going on from the column
 * where the last one stopped. The kernels repeat the scalar integer formulas exactly, so a changed
 * weight or rounding must change in all of them. The loops back to RGB check no bounds and rely on
 * a layout that fits the buffer, which nv12_layout_for establishes.
 */
#include "host/yuv.h"

#include <algorithm>
#include <atomic>

#if defined(__SSE2__)
#include <emmintrin.h>
// Where this stays undefined it counts as 0 in the #if tests below, and the scalar loops then
// handle whole rows.
#define VANTREL_YUV_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Says only that the compiler can build the AVX2 kernels; whether the processor can run them is
// asked at run time.
#define VANTREL_YUV_AVX2 1
#endif

namespace vantrel {

namespace {

// Pixels are 0x00RRGGBB values; the top byte is ignored on the way in and written as zero on the
// way back.
constexpr int red(std::uint32_t p) { return static_cast<int>((p >> 16) & 0xFF); }
constexpr int green(std::uint32_t p) { return static_cast<int>((p >> 8) & 0xFF); }
constexpr int blue(std::uint32_t p) { return static_cast<int>(p & 0xFF); }

// Weights in 1/256ths, with 128 added to round. They sum to 220, so black gives 16 and white gives
// (56100 + 128) >> 8 = 219, plus 16 = 235; the result cannot leave a byte.
constexpr std::uint8_t luma_of(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}

// `>>` of a negative int is an arithmetic shift in C++20 and later, as the
// chroma formulas need.
constexpr std::uint8_t u_of(int r, int g, int b) {
    // The weights sum to zero, so any grey gives exactly 128. Pure blue gives 28688 >> 8 = 112,
    // hence 240; pure yellow gives -28432 >> 8 = -112, hence 16. No clamp is needed.
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
constexpr std::uint8_t v_of(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

constexpr std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// The chroma pair of the 2 by 2 block whose four pixels are given.
inline void chroma_of(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint8_t* uv) {
    // Colours are averaged first and weighted once, rounding halves up: 0, 0, 0, 2 gives (2 + 2)
    // >> 2 = 1. The vector kernels must average in the same order to match.
    const int r = (red(a) + red(b) + red(c) + red(d) + 2) >> 2;
    const int g = (green(a) + green(b) + green(c) + green(d) + 2) >> 2;
    const int bl = (blue(a) + blue(b) + blue(c) + blue(d) + 2) >> 2;
    uv[0] = u_of(r, g, bl);
    uv[1] = v_of(r, g, bl);
}

// Columns from `x0` on of one pair of NV12 rows, with the edge repeated.
void convert_tail(const std::uint32_t* row_a, const std::uint32_t* row_b, std::size_t w, std::size_t coded_w,
                  std::size_t x0, std::uint8_t* luma_a, std::uint8_t* luma_b, std::uint8_t* chroma) {
    // Needs w of at least 1, as w - 1 would wrap at zero. With w = 5 and coded_w = 6, column 5
    // repeats column 4.
    for (std::size_t x = x0; x < coded_w; ++x) {
        const std::size_t sx = std::min(x, w - 1);
        luma_a[x] = luma_of(red(row_a[sx]), green(row_a[sx]), blue(row_a[sx]));
        luma_b[x] = luma_of(red(row_b[sx]), green(row_b[sx]), blue(row_b[sx]));
    }
    // Steps over whole U, V pairs, so x0 must be even; the kernels stop at multiples of 16 or 32,
    // which keeps it so. The pair for columns x and x + 1 lies at bytes x and x + 1 of the chroma
    // row.
    for (std::size_t x = x0; x < coded_w; x += 2) {
        const std::size_t s0 = std::min(x, w - 1);
        const std::size_t s1 = std::min(x + 1, w - 1);
        chroma_of(row_a[s0], row_a[s1], row_b[s0], row_b[s1], chroma + x);
    }
}

#if VANTREL_YUV_SSE2

struct Rgb16 {
    __m128i r, g, b;  // eight pixels, one 16-bit lane each
};

inline Rgb16 load_rgb16(const std::uint32_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i ff = _mm_set1_epi32(0xFF);
    Rgb16 c;
    // The signed pack saturates at 32767, but masked channels are at most 255, so values pass
    // unchanged and in pixel order.
    c.b = _mm_packs_epi32(_mm_and_si128(lo, ff), _mm_and_si128(hi, ff));
    c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 8), ff), _mm_and_si128(_mm_srli_epi32(hi, 8), ff));
    c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, 16), ff), _mm_and_si128(_mm_srli_epi32(hi, 16), ff));
    return c;
}

// The sums stay below 65536, so 16-bit lanes hold them exactly.
inline __m128i luma16(const Rgb16& c) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(66)), _mm_mullo_epi16(c.g, _mm_set1_epi16(129)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(c.b, _mm_set1_epi16(25)), _mm_set1_epi16(128)));
    // The shift must be the logical one: a white pixel's sum of 56228 has the top bit set, and an
    // arithmetic shift would treat it as negative.
    return _mm_add_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(16));
}

// Rounded means of horizontal pairs of two rows' 16-bit sums: four 32-bit lanes.
inline __m128i block_mean(__m128i a, __m128i b) {
    // Adding the rows gives at most 510 per lane; the multiply-add by 1 then sums neighbouring
    // columns into 32-bit lanes, at most 1020. Adding 2 and shifting by 2 gives the same rounding
    // as chroma_of.
    const __m128i pairs = _mm_madd_epi16(_mm_add_epi16(a, b), _mm_set1_epi16(1));
    return _mm_srli_epi32(_mm_add_epi32(pairs, _mm_set1_epi32(2)), 2);
}

// Both chroma weightings stay within ±28688: signed 16-bit lanes hold them.
inline __m128i chroma16(__m128i r, __m128i g, __m128i b, short kr, short kg, short kb) {
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(kr)), _mm_mullo_epi16(g, _mm_set1_epi16(kg)));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(b, _mm_set1_epi16(kb)), _mm_set1_epi16(128)));
    // Arithmetic shift here, unlike in luma16, because the weighted sum can be negative.
    return _mm_add_epi16(_mm_srai_epi16(s, 8), _mm_set1_epi16(128));
}

// Sixteen columns from x of a pair of rows.
inline void convert16(const std::uint32_t* row_a, const std::uint32_t* row_b, std::size_t x, std::uint8_t* luma_a,
                      std::uint8_t* luma_b, std::uint8_t* chroma) {
    // Reads sixteen pixels of each row without a check, so the caller must have x + 16 <= w; x
    // must also be even for the chroma store to begin on a U byte.
    const Rgb16 a0 = load_rgb16(row_a + x), a1 = load_rgb16(row_a + x + 8);
    const Rgb16 b0 = load_rgb16(row_b + x), b1 = load_rgb16(row_b + x + 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_a + x), _mm_packus_epi16(luma16(a0), luma16(a1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma_b + x), _mm_packus_epi16(luma16(b0), luma16(b1)));
    const __m128i r = _mm_packs_epi32(block_mean(a0.r, b0.r), block_mean(a1.r, b1.r));
    const __m128i g = _mm_packs_epi32(block_mean(a0.g, b0.g), block_mean(a1.g, b1.g));
    const __m128i b = _mm_packs_epi32(block_mean(a0.b, b0.b), block_mean(a1.b, b1.b));
    const __m128i u = chroma16(r, g, b, -38, -74, 112);
    const __m128i v = chroma16(r, g, b, 112, -94, -18);
    // Interleaving the eight U and eight V lanes before packing yields the bytes U0 V0 U1 V1 and
    // so on, sixteen in all for sixteen columns.
    const __m128i uv = _mm_packus_epi16(_mm_unpacklo_epi16(u, v), _mm_unpackhi_epi16(u, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), uv);
}

// Eight pixels of one row. The formulas are split as 256*k + rest, with k
// and rest small enough for 16-bit lanes:
//   R = Y + V - 223 + ((42Y + 153V + 96) >> 8)
//   G = Y - U - V + 135 + ((42Y + 156U + 48V + 224) >> 8)
//   B = Y + 2U - 277 + ((42Y + 4U + 224) >> 8)
// which equal the full-width forms exactly; packus clamps to 0..255.
inline void rgb8(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t* out) {
    // Handles eight luma bytes and the four chroma pairs beneath them; `chroma` must point at a U
    // byte.
    const __m128i zero = _mm_setzero_si128();
    const __m128i y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma)), zero);
    const __m128i low = _mm_set1_epi32(0x0000FFFF);
    // Each 32-bit lane of c holds U in its low half and V in its high half. Copying one half over
    // the other gives both pixels of the pair the same U, and likewise V below.
    const __m128i u = _mm_or_si128(_mm_and_si128(c, low), _mm_slli_epi32(c, 16));
    const __m128i v = _mm_or_si128(_mm_srli_epi32(c, 16), _mm_andnot_si128(low, c));
    const __m128i y42 = _mm_mullo_epi16(y, _mm_set1_epi16(42));

    __m128i rr = _mm_add_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(v, _mm_set1_epi16(153))), _mm_set1_epi16(96));
    // The bracketed sums reach at most 62954, in green, so they fit unsigned lanes and need the
    // logical shift. The part outside may go negative, down to -223 here, and is left for the
    // saturating pack to clamp.
    rr = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(y, v), _mm_set1_epi16(223)), _mm_srli_epi16(rr, 8));

    __m128i gg = _mm_add_epi16(_mm_add_epi16(y42, _mm_mullo_epi16(u, _mm_set1_epi16(156))),
                               _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(48)), _mm_set1_epi16(224)));
    gg = _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(_mm_sub_epi16(y, u), v), _mm_set1_epi16(135)),
                       _mm_srli_epi16(gg, 8));

    __m128i bb = _mm_add_epi16(_mm_add_epi16(y42, _mm_slli_epi16(u, 2)), _mm_set1_epi16(224));
    bb = _mm_add_epi16(_mm_sub_epi16(_mm_add_epi16(y, _mm_slli_epi16(u, 1)), _mm_set1_epi16(277)),
                       _mm_srli_epi16(bb, 8));

    const __m128i r8 = _mm_packus_epi16(rr, rr);
    const __m128i g8 = _mm_packus_epi16(gg, gg);
    const __m128i b8 = _mm_packus_epi16(bb, bb);
    // Joining blue with green, then red with zero, and interleaving those pairs stores B, G, R, 0
    // in memory, which reads back as 0x00RRGGBB on a little-endian machine.
    const __m128i bg = _mm_unpacklo_epi8(b8, g8);
    const __m128i r0 = _mm_unpacklo_epi8(r8, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, r0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, r0));
}

#endif

#if VANTREL_YUV_AVX2

// The same kernels on 256-bit registers, for processors that have AVX2
// (chosen at run time). Packing works within 128-bit halves, which leaves
// the pixels of a conversion in a fixed shuffled order: every lane-wise step
// keeps it, and one permutation per store puts the bytes back in place.
#define VANTREL_AVX2 __attribute__((target("avx2")))

struct Rgb16x16 {
    __m256i r, g, b;  // sixteen pixels as 0-3, 8-11 | 4-7, 12-15, one 16-bit lane each
};

// Packs within each half, so the result stays in the shuffled order and still has to go through
// in_order at the store.
VANTREL_AVX2 inline __m256i pack_ordered(__m256i lo, __m256i hi) { return _mm256_packs_epi32(lo, hi); }

// Bytes packed from two such halves lie in 4-byte groups 0, 2, 4, 6 | 1, 3, 5, 7.
VANTREL_AVX2 inline __m256i in_order(__m256i packed) {
    // Position n of the result takes the group named by index n: groups 0 and 1 sit at positions 0
    // and 4 of the input, hence 0, 4, then 1, 5 and so on.
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Byte selections within each half of eight pixels: blue and green of its
// four pixels as 16-bit lanes, and red; the top byte is never picked.
VANTREL_AVX2 inline __m256i blue_green_pick() {
    return _mm256_setr_epi8(0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1,
                            0, -1, 4, -1, 8, -1, 12, -1, 1, -1, 5, -1, 9, -1, 13, -1);
}
VANTREL_AVX2 inline __m256i red_pick() {
    return _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                            2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
}

VANTREL_AVX2 inline Rgb16x16 load_rgb16x16(const std::uint32_t* p, __m256i bg_pick, __m256i r_pick) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i bg_lo = _mm256_shuffle_epi8(lo, bg_pick), bg_hi = _mm256_shuffle_epi8(hi, bg_pick);
    Rgb16x16 c;
    // `lo` holds pixels 0-3 | 4-7 and `hi` holds 8-11 | 12-15. Joining the low 64 bits of each
    // half gives blue as 0-3, 8-11 | 4-7, 12-15; the high 64 bits give green in the same order.
    c.b = _mm256_unpacklo_epi64(bg_lo, bg_hi);
    c.g = _mm256_unpackhi_epi64(bg_lo, bg_hi);
    c.r = _mm256_unpacklo_epi64(_mm256_shuffle_epi8(lo, r_pick), _mm256_shuffle_epi8(hi, r_pick));
    return c;
}

// A constant the compiler may not see through: it would otherwise turn each
// multiplication into a longer chain of shifts and adds.
VANTREL_AVX2 inline __m256i opaque16(short v) {
    __m256i k = _mm256_set1_epi16(v);
    __asm__("" : "+x"(k));
    return k;
}

// One weight per channel, repeated in every lane; used for the luma sum and for both chroma sums,
// where some weights are negative.
struct LumaWeights {
    __m256i r, g, b;
};

VANTREL_AVX2 inline __m256i luma16x16(const Rgb16x16& c, const LumaWeights& k) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(c.r, k.r), _mm256_mullo_epi16(c.g, k.g));
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_mullo_epi16(c.b, k.b), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srli_epi16(s, 8), _mm256_set1_epi16(16));
}

VANTREL_AVX2 inline __m256i block_mean16x16(__m256i a, __m256i b) {
    // Adding neighbours is sound despite the shuffled order, because each group of four holds
    // consecutive pixels and so whole column pairs.
    const __m256i pairs = _mm256_madd_epi16(_mm256_add_epi16(a, b), _mm256_set1_epi16(1));
    return _mm256_srli_epi32(_mm256_add_epi32(pairs, _mm256_set1_epi32(2)), 2);
}

VANTREL_AVX2 inline __m256i chroma16x16(__m256i r, __m256i g, __m256i b, const LumaWeights& k) {
    __m256i s = _mm256_add_epi16(_mm256_mullo_epi16(r, k.r), _mm256_mullo_epi16(g, k.g));
    s = _mm256_add_epi16(s, _mm256_add_epi16(_mm256_mullo_epi16(b, k.b), _mm256_set1_epi16(128)));
    return _mm256_add_epi16(_mm256_srai_epi16(s, 8), _mm256_set1_epi16(128));
}

// Columns from 0 up to the last whole 32 of a pair of rows; returns where it stopped.
VANTREL_AVX2 std::size_t convert_rows_avx2(const std::uint32_t* row_a, const std::uint32_t* row_b, std::size_t w,
                                           std::uint8_t* luma_a, std::uint8_t* luma_b, std::uint8_t* chroma) {
    // The weights and byte selections are built once per pair of rows, outside the loop.
    const LumaWeights ky{opaque16(66), opaque16(129), opaque16(25)};
    const LumaWeights ku{opaque16(-38), opaque16(-74), opaque16(112)};
    const LumaWeights kv{opaque16(112), opaque16(-94), opaque16(-18)};
    const __m256i bg = blue_green_pick(), rp = red_pick();
    std::size_t x = 0;
    // Bounded by the real width rather than the coded one, since reading past w would run into the
    // next row or off the end of the pixels.
    for (; x + 32 <= w; x += 32) {
        const Rgb16x16 a0 = load_rgb16x16(row_a + x, bg, rp), a1 = load_rgb16x16(row_a + x + 16, bg, rp);
        const Rgb16x16 b0 = load_rgb16x16(row_b + x, bg, rp), b1 = load_rgb16x16(row_b + x + 16, bg, rp);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma_a + x),
                            in_order(_mm256_packus_epi16(luma16x16(a0, ky), luma16x16(a1, ky))));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma_b + x),
                            in_order(_mm256_packus_epi16(luma16x16(b0, ky), luma16x16(b1, ky))));
        const __m256i r = pack_ordered(block_mean16x16(a0.r, b0.r), block_mean16x16(a1.r, b1.r));
        const __m256i g = pack_ordered(block_mean16x16(a0.g, b0.g), block_mean16x16(a1.g, b1.g));
        const __m256i b = pack_ordered(block_mean16x16(a0.b, b0.b), block_mean16x16(a1.b, b1.b));
        const __m256i u = chroma16x16(r, g, b, ku);
        const __m256i v = chroma16x16(r, g, b, kv);
        // Each 4-byte group now holds two U, V pairs, that is four columns, so the permutation
        // that orders the luma bytes orders these too.
        const __m256i uv = _mm256_packus_epi16(_mm256_unpacklo_epi16(u, v), _mm256_unpackhi_epi16(u, v));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma + x), in_order(uv));
    }
    // A multiple of 32, or 0 for a narrower row. With w = 1366 this is 1344; the SSE2 loop then
    // reaches 1360 and convert_tail does the last six columns.
    return x;
}

// One row up to the last whole 16 pixels; returns where it stopped.
VANTREL_AVX2 std::size_t rgb_row_avx2(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint32_t* out,
                                      std::size_t w) {
    const __m256i zero = _mm256_setzero_si256();
    // The low half repeats U of pairs 0-3 and the high half U of pairs 4-7, each widened to 16
    // bits by a zero byte (-1), to line up with the luma lanes.
    const __m256i u_pick = _mm256_setr_epi8(0, -1, 0, -1, 2, -1, 2, -1, 4, -1, 4, -1, 6, -1, 6, -1,
                                            8, -1, 8, -1, 10, -1, 10, -1, 12, -1, 12, -1, 14, -1, 14, -1);
    const __m256i v_pick = _mm256_setr_epi8(1, -1, 1, -1, 3, -1, 3, -1, 5, -1, 5, -1, 7, -1, 7, -1,
                                            9, -1, 9, -1, 11, -1, 11, -1, 13, -1, 13, -1, 15, -1, 15, -1);
    const __m256i k42 = opaque16(42), k153 = opaque16(153), k156 = opaque16(156), k48 = opaque16(48);
    std::size_t x = 0;
    for (; x + 16 <= w; x += 16) {
        const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)));
        // Both halves hold all eight pairs; each picks its pixels' U and V twice.
        const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x)));
        const __m256i u = _mm256_shuffle_epi8(c, u_pick);
        const __m256i v = _mm256_shuffle_epi8(c, v_pick);
        const __m256i y42 = _mm256_mullo_epi16(y, k42);

        __m256i rr = _mm256_add_epi16(_mm256_add_epi16(y42, _mm256_mullo_epi16(v, k153)),
                                      _mm256_set1_epi16(96));
        // Same split formulas and ranges as in rgb8; the two must stay in step, or a row's colours
        // would change where one kernel hands over to the other.
        rr = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(y, v), _mm256_set1_epi16(223)), _mm256_srli_epi16(rr, 8));
        __m256i gg = _mm256_add_epi16(_mm256_add_epi16(y42, _mm256_mullo_epi16(u, k156)),
                                      _mm256_add_epi16(_mm256_mullo_epi16(v, k48), _mm256_set1_epi16(224)));
        gg = _mm256_add_epi16(_mm256_add_epi16(_mm256_sub_epi16(_mm256_sub_epi16(y, u), v), _mm256_set1_epi16(135)),
                              _mm256_srli_epi16(gg, 8));
        __m256i bb = _mm256_add_epi16(_mm256_add_epi16(y42, _mm256_slli_epi16(u, 2)), _mm256_set1_epi16(224));
        bb = _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(y, _mm256_slli_epi16(u, 1)), _mm256_set1_epi16(277)),
                              _mm256_srli_epi16(bb, 8));

        const __m256i r8 = _mm256_packus_epi16(rr, rr);
        const __m256i g8 = _mm256_packus_epi16(gg, gg);
        const __m256i b8 = _mm256_packus_epi16(bb, bb);
        const __m256i bg = _mm256_unpacklo_epi8(b8, g8);
        const __m256i r0 = _mm256_unpacklo_epi8(r8, zero);
        const __m256i p0 = _mm256_unpacklo_epi16(bg, r0);  // pixels 0-3 | 8-11
        const __m256i p1 = _mm256_unpackhi_epi16(bg, r0);  // pixels 4-7 | 12-15
        // Selector 0x20 joins the two low halves (pixels 0-3 and 4-7) and 0x31 the two high halves
        // (8-11 and 12-15), which restores the pixel order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(p0, p1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(p0, p1, 0x31));
    }
    return x;
}

#undef VANTREL_AVX2

bool have_avx2() {
    // The processor is asked once, on the first call; later calls reuse the answer.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

// Gives the callers one name that exists in every build, so they need no conditional code for the
// test itself.
bool have_avx2_checked() {
#if VANTREL_YUV_AVX2
    return have_avx2();
#else
    return false;
#endif
}

// Relaxed reads suffice: no other data is published through this flag, and either value leads to
// the same output.
std::atomic<bool> avx2_allowed{true};

bool simd_allowed() { return avx2_allowed.load(std::memory_order_relaxed); }

}  // namespace

// Governs the AVX2 stage alone; the SSE2 kernels stay in use. A conversion already running keeps
// the choice it read at its start.
void allow_wide_vectors(bool allowed) { avx2_allowed.store(allowed); }

std::size_t nv12_size(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const auto w = static_cast<std::size_t>(round_up_even(width));
    const auto h = static_cast<std::size_t>(round_up_even(height));
    // Both sides are even, so the product is a multiple of 4 and the division is exact: 5 by 3 is
    // coded as 6 by 4 and takes 36 bytes. Callers treat 0 as nothing to convert.
    return w * h * 3 / 2;
}

void convert_to_nv12_reference(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                               std::vector<std::uint8_t>& nv12) {
    // Cleared in advance, so too few pixels leave a buffer of the full size filled with zeros
    // rather than an empty one.
    nv12.assign(nv12_size(width, height), 0);
    if (nv12.empty() || pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const auto cw = static_cast<std::size_t>(round_up_even(width)), ch = static_cast<std::size_t>(round_up_even(height));
    // Clamping the coordinates repeats the last column and row into the padding: in a 3 by 1
    // picture, (3, 1) reads pixel (2, 0).
    auto at = [&](std::size_t x, std::size_t y) { return pixels[std::min(y, h - 1) * w + std::min(x, w - 1)]; };
    for (std::size_t y = 0; y < ch; ++y)
        for (std::size_t x = 0; x < cw; ++x) {
            const std::uint32_t p = at(x, y);
            nv12[y * cw + x] = luma_of(red(p), green(p), blue(p));
        }
    std::uint8_t* chroma = nv12.data() + cw * ch;
    for (std::size_t j = 0; j < ch / 2; ++j)
        for (std::size_t i = 0; i < cw / 2; ++i)
            chroma_of(at(2 * i, 2 * j), at(2 * i + 1, 2 * j), at(2 * i, 2 * j + 1), at(2 * i + 1, 2 * j + 1),
                      chroma + j * cw + 2 * i);
}

void convert_to_nv12(std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                     std::vector<std::uint8_t>& nv12) {
    // Every byte is written below, so the buffer needs no clearing first.
    nv12.resize(nv12_size(width, height));
    if (nv12.empty()) return;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Too short an input must not be read. The resized buffer may still hold an earlier picture,
    // so it is zeroed, matching the reference form.
    if (pixels.size() < w * h) {
        std::fill(nv12.begin(), nv12.end(), 0);
        return;
    }
    const auto cw = static_cast<std::size_t>(round_up_even(width)), ch = static_cast<std::size_t>(round_up_even(height));
    std::uint8_t* luma = nv12.data();
    std::uint8_t* chroma = nv12.data() + cw * ch;
    [[maybe_unused]] const bool use_avx2 = simd_allowed() && have_avx2_checked();
    for (std::size_t j = 0; j < ch / 2; ++j) {
        const std::uint32_t* row_a = pixels.data() + 2 * j * w;
        // For an odd height the last pair uses the final row twice: with h = 3 and j = 1, both
        // pointers are at row 2.
        const std::uint32_t* row_b = pixels.data() + std::min(2 * j + 1, h - 1) * w;
        std::uint8_t* luma_a = luma + 2 * j * cw;
        std::uint8_t* luma_b = luma_a + cw;
        std::uint8_t* c = chroma + j * cw;
        // The first column not yet converted, passed from stage to stage; a stage that is not
        // built or not allowed leaves it as it is.
        std::size_t x = 0;
#if VANTREL_YUV_AVX2
        if (use_avx2) x = convert_rows_avx2(row_a, row_b, w, luma_a, luma_b, c);
#endif
#if VANTREL_YUV_SSE2
        for (; x + 16 <= w; x += 16) convert16(row_a, row_b, x, luma_a, luma_b, c);
#endif
        // Runs for every pair of rows, as it alone writes the padding column of an odd width; it
        // does nothing when x has already reached cw.
        convert_tail(row_a, row_b, w, cw, x, luma_a, luma_b, c);
    }
}

std::uint32_t yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    // The constants fold in the offsets of 16 and 128 and the rounding: -16 * 298 - 128 * 409 +
    // 128 = -56992. Y = 235 with U = V = 128 gives 65390 >> 8 = 255 in each channel, and Y = 16
    // gives 0. Other inputs can overshoot, such as 481 for red at Y = V = 255, hence the clamp.
    const int r = (298 * y + 409 * v - 56992) >> 8;
    const int g = (298 * y - 100 * u - 208 * v + 34784) >> 8;
    const int b = (298 * y + 516 * u - 70688) >> 8;
    return static_cast<std::uint32_t>(clamp_byte(r)) << 16 | static_cast<std::uint32_t>(clamp_byte(g)) << 8 |
           clamp_byte(b);
}

Result<Nv12Layout> nv12_layout_for(std::size_t length, Nv12Layout reported, std::uint32_t width,
                                   std::uint32_t height, std::size_t out_pixels) {
    Nv12Layout l = reported;
    // The reported layout is kept only if it is non-zero and the buffer is long enough for it.
    // Otherwise the rows are taken to be the even height and the stride follows from the length:
    // 3110400 bytes at height 1080 give 2073600 / 1080 = 1920. The minimum of 1 avoids dividing by
    // zero.
    if (l.stride == 0 || l.picture_height == 0 || length < l.stride * l.picture_height * 3 / 2) {
        l.picture_height = std::max<std::size_t>(static_cast<std::size_t>(round_up_even(height)), 1);
        l.stride = (length * 2 / 3) / l.picture_height;
    }
    const std::size_t w = width, h = height;
    // The stride must cover the even width because an odd last column still reads a full U, V
    // pair. Only the chroma rows the picture uses are required, (h + 1) / 2 of them, and the
    // output must hold width * height pixels.
    const bool fits = l.stride >= static_cast<std::size_t>(round_up_even(width)) && l.picture_height >= h &&
                      out_pixels >= w * h && length >= l.stride * (l.picture_height + (h + 1) / 2);
    if (!fits) return fail(ErrorKind::InvalidData, UNEXPECTED_PICTURE_SIZE_TEXT);
    return l;
}

void nv12_to_rgb_reference(std::span<const std::uint8_t> nv12, Nv12Layout layout, std::uint32_t* out,
                           std::uint32_t width, std::uint32_t height) {
    // Chroma follows all the rows of the luma plane, including any below the visible height, so
    // picture_height is used here and not `height`.
    const std::size_t chroma_start = layout.stride * layout.picture_height;
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* chroma = nv12.data() + chroma_start + layout.stride * (y / 2);
        // Two columns and two rows share one chroma pair without interpolation: column 7 takes U
        // from byte 6 and V from byte 7.
        for (std::size_t x = 0; x < width; ++x)
            out[y * width + x] = yuv_to_rgb(nv12[y * layout.stride + x], chroma[x & ~std::size_t{1}], chroma[x | 1]);
    }
}

void nv12_to_rgb(std::span<const std::uint8_t> nv12, Nv12Layout layout, std::uint32_t* out, std::uint32_t width,
                 std::uint32_t height) {
    const std::size_t chroma_start = layout.stride * layout.picture_height;
    [[maybe_unused]] const bool use_avx2 = simd_allowed() && have_avx2_checked();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* luma = nv12.data() + y * layout.stride;
        const std::uint8_t* chroma = nv12.data() + chroma_start + layout.stride * (y / 2);
        // Output rows are packed at `width` pixels with no padding, while input rows advance by
        // the stride.
        std::uint32_t* row = out + y * width;
        std::size_t x = 0;
#if VANTREL_YUV_AVX2
        if (use_avx2) x = rgb_row_avx2(luma, chroma, row, width);
#endif
#if VANTREL_YUV_SSE2
        // Starts at 0 or a multiple of 16 and moves by 8, so chroma + x is on a U byte each time.
        for (; x + 8 <= width; x += 8) rgb8(luma + x, chroma + x, row + x);
#endif
        // Finishes the up to seven columns left by the SSE2 loop, or the whole row when no kernel
        // is built.
        for (; x < width; ++x) row[x] = yuv_to_rgb(luma[x], chroma[x & ~std::size_t{1}], chroma[x | 1]);
    }
}

}  // namespace vantrel

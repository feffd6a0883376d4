// Vector kernels for x86-64, chosen at run time by crypto.cpp: ChaCha20 over
// 4 blocks (SSSE3) or 8 blocks (AVX2, AVX-512VL) at once, Poly1305 over 4 blocks in
// parallel (AVX2, radix 2^26). Each gives exactly the bytes of the scalar
// kernel; the tests compare them over many lengths.
#include "transport/crypto_dispatch.h"

#if defined(VANTREL_CRYPTO_HAVE_SIMD)

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include "transport/crypto.h"

namespace vantrel::crypto_detail {

using std::size_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

// Runs ChaCha20, Poly1305 and SHA-256 over whole blocks with x86 vector instructions, each kernel
// compiled for its own instruction set through a target attribute. No kernel checks the processor,
// so the caller must select one that the machine can run. The eight-block ChaCha20 kernels pass
// their remainder to the four-block one with an advanced counter, and the Poly1305 kernel passes
// short inputs and leftover blocks to the scalar one through the same Poly1305State. ChaCha20
// leaves the caller's state unchanged, so its counter must be advanced before a further call.
// Poly1305 and SHA-256 update their state in place, so successive calls continue one message.
#define VANTREL_SSSE3 __attribute__((target("ssse3")))
#define VANTREL_AVX2 __attribute__((target("avx2")))

// ---------------------------------------------------------------------------
// ChaCha20, one block per 32-bit lane: x_i holds word i of every block.

#define VANTREL_QR(ADD, XOR, ROT16, ROT12, ROT8, ROT7, a, b, c, d) \
    a = ADD(a, b); d = XOR(d, a); d = ROT16(d);                  \
    c = ADD(c, d); b = XOR(b, c); b = ROT12(b);                  \
    a = ADD(a, b); d = XOR(d, a); d = ROT8(d);                   \
    c = ADD(c, d); b = XOR(b, c); b = ROT7(b)

// Four column quarter rounds, then four diagonal ones. Since each vector holds the same word of
// several blocks, the diagonals come from choosing other variables, with no shuffling between
// lanes. The names x0 to x15 must exist where the macro is expanded.
#define VANTREL_DOUBLE_ROUND(Q)                                         \
    Q(x0, x4, x8, x12); Q(x1, x5, x9, x13); Q(x2, x6, x10, x14); Q(x3, x7, x11, x15); \
    Q(x0, x5, x10, x15); Q(x1, x6, x11, x12); Q(x2, x7, x8, x13); Q(x3, x4, x9, x14)

// SSSE3: four blocks per round.
#define V128_ROT16(v) _mm_shuffle_epi8(v, rot16)
// A rotation by whole bytes is a byte permutation, so one shuffle replaces two shifts and an OR.
// The mask is picked up by name: a kernel using this macro must define rot16 and rot8.
#define V128_ROT8(v) _mm_shuffle_epi8(v, rot8)
// Twelve bits is not a whole number of bytes, so the rotation is built from a left shift by 12 and
// a right shift by 32 - 12 = 20.
#define V128_ROT12(v) _mm_or_si128(_mm_slli_epi32(v, 12), _mm_srli_epi32(v, 20))
#define V128_ROT7(v) _mm_or_si128(_mm_slli_epi32(v, 7), _mm_srli_epi32(v, 25))
#define V128_QR(a, b, c, d) \
    VANTREL_QR(_mm_add_epi32, _mm_xor_si128, V128_ROT16, V128_ROT12, V128_ROT8, V128_ROT7, a, b, c, d)

// Transposes words w..w+3 of the four blocks and XORs them into place.
#define V128_XOR4(a, b, c, d, out, w)                                                        \
    do {                                                                                     \
        __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);                \
        __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);                \
        __m128i k[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),              \
                        _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};             \
        for (int blk = 0; blk < 4; ++blk) {                                                  \
            __m128i* p = reinterpret_cast<__m128i*>((out) + 64 * blk + 4 * (w));             \
            _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), k[blk]));                  \
        }                                                                                    \
    } while (0)

// Handles four blocks per pass, one per 32-bit lane, and transposes the result back into byte
// order while XORing it over the data. Any block count works, zero included, because a short last
// group goes through a local buffer. The next counter value is kept locally and is not handed
// back.
VANTREL_SSSE3 void chacha20_blocks_ssse3(const uint32_t state[16], uint8_t* data, size_t blocks) {
    // Each entry names the source byte for its position. The lane 0x11223344 lies in memory as 44
    // 33 22 11; picking bytes 2, 3, 0, 1 gives 22 11 44 33, which is 0x33441122, a left rotation
    // by 16.
    const __m128i rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    // Picking bytes 3, 0, 1, 2 turns 44 33 22 11 into 11 44 33 22, so 0x11223344 becomes
    // 0x22334411, a left rotation by 8.
    const __m128i rot8 = _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    uint32_t counter = state[12];
    // Room for exactly one full group, 4 * 64 bytes, because the XOR step writes four blocks
    // whatever the real count is.
    alignas(16) uint8_t spare[256];
    while (blocks > 0) {
        // A last group of fewer than four blocks runs on a copy.
        const size_t n = blocks < 4 ? blocks : 4;
        // Full groups are XORed directly in the caller's buffer, and only a short one is
        // redirected to the spare copy.
        uint8_t* out = data;
        // With 6 blocks the first pass takes 4 in place and the second has n = 2: 128 bytes are
        // copied in and 128 copied back. Working in place there would read and write 128 bytes
        // past the end of the data.
        if (n < 4) {
            // The unused blocks must hold defined bytes, since the XOR step reads all 256. Being
            // zero, they come out as bare keystream.
            std::memset(spare, 0, sizeof spare);
            std::memcpy(spare, data, n * 64);
            out = spare;
        }
        // The input words are kept in s because they are added back after the rounds; x0 to x15
        // are the working copies.
        __m128i s[16];
        for (int i = 0; i < 16; ++i) s[i] = _mm_set1_epi32(int(state[i]));
        // The four lanes differ only in this word. The addition wraps within each lane with no
        // carry into word 13: a counter of 0xFFFFFFFE gives 0xFFFFFFFE, 0xFFFFFFFF, 0, 1.
        s[12] = _mm_add_epi32(_mm_set1_epi32(int(counter)), _mm_setr_epi32(0, 1, 2, 3));
        __m128i x0 = s[0], x1 = s[1], x2 = s[2], x3 = s[3], x4 = s[4], x5 = s[5], x6 = s[6], x7 = s[7];
        __m128i x8 = s[8], x9 = s[9], x10 = s[10], x11 = s[11], x12 = s[12], x13 = s[13], x14 = s[14],
                x15 = s[15];
        // Ten passes of a column round plus a diagonal round make the 20 rounds of ChaCha20.
        for (int round = 0; round < 10; ++round) {
            VANTREL_DOUBLE_ROUND(V128_QR);
        }
        // Adding the input back is part of the block function; without it the rounds could be run
        // backwards from the keystream to the state.
        x0 = _mm_add_epi32(x0, s[0]); x1 = _mm_add_epi32(x1, s[1]);
        x2 = _mm_add_epi32(x2, s[2]); x3 = _mm_add_epi32(x3, s[3]);
        x4 = _mm_add_epi32(x4, s[4]); x5 = _mm_add_epi32(x5, s[5]);
        x6 = _mm_add_epi32(x6, s[6]); x7 = _mm_add_epi32(x7, s[7]);
        x8 = _mm_add_epi32(x8, s[8]); x9 = _mm_add_epi32(x9, s[9]);
        x10 = _mm_add_epi32(x10, s[10]); x11 = _mm_add_epi32(x11, s[11]);
        // Word 12 needs s[12], with its per-lane offsets, and not a broadcast of state[12], or the
        // blocks after the first would be wrong.
        x12 = _mm_add_epi32(x12, s[12]); x13 = _mm_add_epi32(x13, s[13]);
        x14 = _mm_add_epi32(x14, s[14]); x15 = _mm_add_epi32(x15, s[15]);
        // Each call covers 16 bytes of all four blocks, so the offsets 0, 4, 8 and 12 are word
        // positions that together cover the 64 bytes of a block.
        V128_XOR4(x0, x1, x2, x3, out, 0);
        V128_XOR4(x4, x5, x6, x7, out, 4);
        V128_XOR4(x8, x9, x10, x11, out, 8);
        V128_XOR4(x12, x13, x14, x15, out, 12);
        if (n < 4) {
            // Only the real blocks go back to the caller. The buffer is wiped after the copy, as
            // it still holds the processed data and the keystream of the unused blocks.
            std::memcpy(data, spare, n * 64);
            secure_wipe(spare);
        }
        // The counter advances by the blocks really processed and wraps modulo 2^32 like the
        // lanes.
        counter += uint32_t(n);
        data += n * 64;
        blocks -= n;
    }
}

// AVX2: eight blocks per round.
#define V256_ROT16(v) _mm256_shuffle_epi8(v, rot16)
// The 256-bit shuffle works on each 128-bit half separately, so its mask must carry the same
// pattern in both halves.
#define V256_ROT8(v) _mm256_shuffle_epi8(v, rot8)
#define V256_ROT12(v) _mm256_or_si256(_mm256_slli_epi32(v, 12), _mm256_srli_epi32(v, 20))
#define V256_ROT7(v) _mm256_or_si256(_mm256_slli_epi32(v, 7), _mm256_srli_epi32(v, 25))
// The same quarter round as the 128-bit version, with twice the lanes; only the instructions
// passed in change.
#define V256_QR(a, b, c, d) \
    VANTREL_QR(_mm256_add_epi32, _mm256_xor_si256, V256_ROT16, V256_ROT12, V256_ROT8, V256_ROT7, a, b, c, d)

// Transposes words w..w+7 of the eight blocks and XORs them into place.
#define V256_XOR8(a0, a1, a2, a3, a4, a5, a6, a7, out, w)                                        \
    do {                                                                                         \
        __m256i t0 = _mm256_unpacklo_epi32(a0, a1), t1 = _mm256_unpackhi_epi32(a0, a1);          \
        __m256i t2 = _mm256_unpacklo_epi32(a2, a3), t3 = _mm256_unpackhi_epi32(a2, a3);          \
        __m256i t4 = _mm256_unpacklo_epi32(a4, a5), t5 = _mm256_unpackhi_epi32(a4, a5);          \
        __m256i t6 = _mm256_unpacklo_epi32(a6, a7), t7 = _mm256_unpackhi_epi32(a6, a7);          \
        __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);          \
        __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);          \
        __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);          \
        __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);          \
        __m256i k[8] = {_mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20), \
                        _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20), \
                        _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31), \
                        _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)}; \
        for (int blk = 0; blk < 8; ++blk) {                                                      \
            __m256i* p = reinterpret_cast<__m256i*>((out) + 64 * blk + 4 * (w));                 \
            _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), k[blk]));             \
        }                                                                                        \
    } while (0)

// The eight-block loop, shared by the AVX2 and AVX-512VL kernels, which differ
// in their rotations; whole groups of eight only, the rest by SSSE3.
#define CHACHA8_BODY(QR)                                                                                \
    uint32_t counter = state[12];                                                                       \
    while (blocks >= 8) {                                                                               \
        __m256i x0 = _mm256_set1_epi32(int(state[0])), x1 = _mm256_set1_epi32(int(state[1]));           \
        __m256i x2 = _mm256_set1_epi32(int(state[2])), x3 = _mm256_set1_epi32(int(state[3]));           \
        __m256i x4 = _mm256_set1_epi32(int(state[4])), x5 = _mm256_set1_epi32(int(state[5]));           \
        __m256i x6 = _mm256_set1_epi32(int(state[6])), x7 = _mm256_set1_epi32(int(state[7]));           \
        __m256i x8 = _mm256_set1_epi32(int(state[8])), x9 = _mm256_set1_epi32(int(state[9]));           \
        __m256i x10 = _mm256_set1_epi32(int(state[10])), x11 = _mm256_set1_epi32(int(state[11]));       \
        const __m256i ctr =                                                                             \
            _mm256_add_epi32(_mm256_set1_epi32(int(counter)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)); \
        __m256i x12 = ctr;                                                                              \
        __m256i x13 = _mm256_set1_epi32(int(state[13])), x14 = _mm256_set1_epi32(int(state[14]));       \
        __m256i x15 = _mm256_set1_epi32(int(state[15]));                                                \
        for (int round = 0; round < 10; ++round) {                                                      \
            VANTREL_DOUBLE_ROUND(QR);                                                                   \
        }                                                                                               \
        x0 = _mm256_add_epi32(x0, _mm256_set1_epi32(int(state[0])));                                    \
        x1 = _mm256_add_epi32(x1, _mm256_set1_epi32(int(state[1])));                                    \
        x2 = _mm256_add_epi32(x2, _mm256_set1_epi32(int(state[2])));                                    \
        x3 = _mm256_add_epi32(x3, _mm256_set1_epi32(int(state[3])));                                    \
        x4 = _mm256_add_epi32(x4, _mm256_set1_epi32(int(state[4])));                                    \
        x5 = _mm256_add_epi32(x5, _mm256_set1_epi32(int(state[5])));                                    \
        x6 = _mm256_add_epi32(x6, _mm256_set1_epi32(int(state[6])));                                    \
        x7 = _mm256_add_epi32(x7, _mm256_set1_epi32(int(state[7])));                                    \
        V256_XOR8(x0, x1, x2, x3, x4, x5, x6, x7, data, 0);                                             \
        x8 = _mm256_add_epi32(x8, _mm256_set1_epi32(int(state[8])));                                    \
        x9 = _mm256_add_epi32(x9, _mm256_set1_epi32(int(state[9])));                                    \
        x10 = _mm256_add_epi32(x10, _mm256_set1_epi32(int(state[10])));                                 \
        x11 = _mm256_add_epi32(x11, _mm256_set1_epi32(int(state[11])));                                 \
        x12 = _mm256_add_epi32(x12, ctr);                                                               \
        x13 = _mm256_add_epi32(x13, _mm256_set1_epi32(int(state[13])));                                 \
        x14 = _mm256_add_epi32(x14, _mm256_set1_epi32(int(state[14])));                                 \
        x15 = _mm256_add_epi32(x15, _mm256_set1_epi32(int(state[15])));                                 \
        V256_XOR8(x8, x9, x10, x11, x12, x13, x14, x15, data, 8);                                       \
        counter += 8;                                                                                   \
        data += 512;                                                                                    \
        blocks -= 8;                                                                                    \
    }                                                                                                   \
    if (blocks > 0) {                                                                                   \
        uint32_t rest[16];                                                                              \
        std::memcpy(rest, state, sizeof rest);                                                          \
        rest[12] = counter;                                                                             \
        chacha20_blocks_ssse3(rest, data, blocks);                                                      \
        secure_wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(rest), sizeof rest));                \
    }

// Takes groups of eight blocks, then leaves up to seven to the SSSE3 kernel. With 13 blocks, one
// group of 8 runs here, and the remaining 5 run there as a group of 4 and a group of 1, starting
// at counter state[12] + 8.
VANTREL_AVX2 void chacha20_blocks_avx2(const uint32_t state[16], uint8_t* data, size_t blocks) {
    // The 16-byte pattern of the SSSE3 kernel written twice, once per 128-bit half, because the
    // shuffle cannot move bytes between halves.
    const __m256i rot16 = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i rot8 = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                          3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    // The macro uses state, data and blocks by name and advances the last two. It passes the tail
    // on in a copy of the state, since the original is const, and wipes that copy because it
    // carries the key words.
    CHACHA8_BODY(V256_QR)
}

// AVX-512VL: the same on 256-bit registers, with a rotate instruction and
// thirty-two registers (no spills).
#define VANTREL_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))
// The rotate instruction takes its count as an immediate, so this kernel needs no rot16 or rot8
// mask in scope.
#define V512VL_ROT16(v) _mm256_rol_epi32(v, 16)
#define V512VL_ROT12(v) _mm256_rol_epi32(v, 12)
#define V512VL_ROT8(v) _mm256_rol_epi32(v, 8)
#define V512VL_ROT7(v) _mm256_rol_epi32(v, 7)
#define V512VL_QR(a, b, c, d)                                                                        \
    VANTREL_QR(_mm256_add_epi32, _mm256_xor_si256, V512VL_ROT16, V512VL_ROT12, V512VL_ROT8, V512VL_ROT7, \
               a, b, c, d)

// Produces the same groups and the same SSSE3 tail as the AVX2 kernel. The target names avx2 as
// well because the shared body uses AVX2 intrinsics next to the AVX-512VL rotations.
VANTREL_AVX512 void chacha20_blocks_avx512vl(const uint32_t state[16], uint8_t* data, size_t blocks) {
    CHACHA8_BODY(V512VL_QR)
}

// ---------------------------------------------------------------------------
// Poly1305: four accumulators in radix 2^26, one per 64-bit lane. Lane j
// takes blocks j, j+4, j+8, ... and is multiplied by r^4 per step; the last
// step multiplies lane j by r^(4-j) so that the lanes add up to the serial
// result.

namespace {

// The low 26 bits set, 0x3FFFFFF: the part of a limb that stays when its carry moves on.
constexpr uint64_t kMask26 = (uint64_t(1) << 26) - 1;

// A number held as l[0] + l[1]*2^26 + l[2]*2^52 + l[3]*2^78 + l[4]*2^104. Limbs may run slightly
// over 26 bits between carries, so one value can have several representations. The spare bits let
// sums pile up before a carry is needed.
struct Limbs26 {
    uint64_t l[5];
};

// Cuts a radix 2^64 number at bits 26, 52, 78 and 104. Limb 2 straddles the first word boundary:
// 12 bits come from the top of h0 and 14 from the bottom of h1.
Limbs26 to_radix26(uint64_t h0, uint64_t h1, uint64_t h2) {
    // The last limb is not masked, so a value of 2^130 or more is kept whole: h2 = 4 sets bit 26
    // of that limb. This relies on h2 being small, as the limb must fit in 32 bits for the vector
    // multiply.
    return {{h0 & kMask26, (h0 >> 26) & kMask26, ((h0 >> 52) | (h1 << 12)) & kMask26, (h1 >> 14) & kMask26,
             (h1 >> 40) | (h2 << 24)}};
}

// One carry pass through the limbs, wrapping from the top back to the bottom. It reduces the size
// of the limbs but does not yield the unique residue below 2^130 - 5.
void carry26(uint64_t d[5]) {
    uint64_t c;
    c = d[0] >> 26; d[0] &= kMask26; d[1] += c;
    c = d[1] >> 26; d[1] &= kMask26; d[2] += c;
    c = d[2] >> 26; d[2] &= kMask26; d[3] += c;
    c = d[3] >> 26; d[3] &= kMask26; d[4] += c;
    // A carry out of limb 4 has weight 2^130, which equals 5 modulo 2^130 - 5. So d[4] = 2^26
    // becomes 0 and adds 5 to d[0].
    c = d[4] >> 26; d[4] &= kMask26; d[0] += c * 5;
    // The wrapped amount can push d[0] over 26 bits again, so it is carried once more. That leaves
    // d[1] as the one limb that may end slightly above 26 bits.
    c = d[0] >> 26; d[0] &= kMask26; d[1] += c;
}

// a * b mod 2^130 - 5, limbs left just above 26 bits.
Limbs26 mul26(const Limbs26& a, const Limbs26& b) {
    // Products of weight 2^130 and above fold back with a factor of 5. For example, a.l[1] *
    // b.l[4] has weight 2^26 * 2^104 = 2^130 and so enters d[0] as a.l[1] * s4.
    const uint64_t s1 = b.l[1] * 5, s2 = b.l[2] * 5, s3 = b.l[3] * 5, s4 = b.l[4] * 5;
    uint64_t d[5];
    // With limbs near 26 bits, this largest sum is about (1 + 4*5) * 2^52, below 2^57, so the five
    // products cannot overflow 64 bits.
    d[0] = a.l[0] * b.l[0] + a.l[1] * s4 + a.l[2] * s3 + a.l[3] * s2 + a.l[4] * s1;
    d[1] = a.l[0] * b.l[1] + a.l[1] * b.l[0] + a.l[2] * s4 + a.l[3] * s3 + a.l[4] * s2;
    d[2] = a.l[0] * b.l[2] + a.l[1] * b.l[1] + a.l[2] * b.l[0] + a.l[3] * s4 + a.l[4] * s3;
    d[3] = a.l[0] * b.l[3] + a.l[1] * b.l[2] + a.l[2] * b.l[1] + a.l[3] * b.l[0] + a.l[4] * s4;
    d[4] = a.l[0] * b.l[4] + a.l[1] * b.l[3] + a.l[2] * b.l[2] + a.l[3] * b.l[1] + a.l[4] * b.l[0];
    // The carry is needed before the result is used as a factor: the vector multiply reads just
    // the low 32 bits of each lane, and the limbs times 5 must fit there too.
    carry26(d);
    return {{d[0], d[1], d[2], d[3], d[4]}};
}

}  // namespace

// H = H * (R, S): 25 lane products, then a partial carry leaving every limb
// below 2^26 + 2^11 (products stay below 2^59, well inside 64 bits).
#define POLY_MUL(R0, R1, R2, R3, R4, S1, S2, S3, S4)                                                 \
    do {                                                                                             \
        __m256i d0 = _mm256_add_epi64(                                                               \
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, R0), _mm256_mul_epu32(h1, S4)),   \
                             _mm256_add_epi64(_mm256_mul_epu32(h2, S3), _mm256_mul_epu32(h3, S2))),  \
            _mm256_mul_epu32(h4, S1));                                                               \
        __m256i d1 = _mm256_add_epi64(                                                               \
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, R1), _mm256_mul_epu32(h1, R0)),   \
                             _mm256_add_epi64(_mm256_mul_epu32(h2, S4), _mm256_mul_epu32(h3, S3))),  \
            _mm256_mul_epu32(h4, S2));                                                               \
        __m256i d2 = _mm256_add_epi64(                                                               \
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, R2), _mm256_mul_epu32(h1, R1)),   \
                             _mm256_add_epi64(_mm256_mul_epu32(h2, R0), _mm256_mul_epu32(h3, S4))),  \
            _mm256_mul_epu32(h4, S3));                                                               \
        __m256i d3 = _mm256_add_epi64(                                                               \
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, R3), _mm256_mul_epu32(h1, R2)),   \
                             _mm256_add_epi64(_mm256_mul_epu32(h2, R1), _mm256_mul_epu32(h3, R0))),  \
            _mm256_mul_epu32(h4, S4));                                                               \
        __m256i d4 = _mm256_add_epi64(                                                               \
            _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, R4), _mm256_mul_epu32(h1, R3)),   \
                             _mm256_add_epi64(_mm256_mul_epu32(h2, R2), _mm256_mul_epu32(h3, R1))),  \
            _mm256_mul_epu32(h4, R0));                                                               \
        __m256i c;                                                                                   \
        c = _mm256_srli_epi64(d0, 26); d0 = _mm256_and_si256(d0, mask26); d1 = _mm256_add_epi64(d1, c); \
        c = _mm256_srli_epi64(d3, 26); d3 = _mm256_and_si256(d3, mask26); d4 = _mm256_add_epi64(d4, c); \
        c = _mm256_srli_epi64(d1, 26); d1 = _mm256_and_si256(d1, mask26); d2 = _mm256_add_epi64(d2, c); \
        c = _mm256_srli_epi64(d4, 26); d4 = _mm256_and_si256(d4, mask26);                            \
        d0 = _mm256_add_epi64(d0, _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));                     \
        c = _mm256_srli_epi64(d2, 26); d2 = _mm256_and_si256(d2, mask26); d3 = _mm256_add_epi64(d3, c); \
        c = _mm256_srli_epi64(d0, 26); d0 = _mm256_and_si256(d0, mask26); d1 = _mm256_add_epi64(d1, c); \
        c = _mm256_srli_epi64(d3, 26); d3 = _mm256_and_si256(d3, mask26); d4 = _mm256_add_epi64(d4, c); \
        h0 = d0; h1 = d1; h2 = d2; h3 = d3; h4 = d4;                                                 \
    } while (0)

// H += the four blocks at m, block j into lane j, with the 2^128 bit.
#define POLY_ADD_BLOCKS(m)                                                                              \
    do {                                                                                                \
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));                            \
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>((m) + 32));                     \
        __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);                       \
        __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8);                       \
        h0 = _mm256_add_epi64(h0, _mm256_and_si256(lo, mask26));                                        \
        h1 = _mm256_add_epi64(h1, _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask26));                 \
        h2 = _mm256_add_epi64(                                                                          \
            h2, _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask26)); \
        h3 = _mm256_add_epi64(h3, _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask26));                 \
        h4 = _mm256_add_epi64(h4, _mm256_or_si256(_mm256_srli_epi64(hi, 40), hibit));                   \
    } while (0)

// Adds the four 64-bit lanes: the upper half is folded onto the lower, giving v0+v2 and v1+v3, and
// then those two are added. It carries the AVX2 target itself because it takes and uses 256-bit
// vectors.
VANTREL_AVX2 static uint64_t lane_sum(__m256i v) {
    __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi64(s, _mm_unpackhi_epi64(s, s));
    return uint64_t(_mm_cvtsi128_si64(s));
}

// Evaluates the Poly1305 polynomial in four interleaved lanes and leaves in st.h a value congruent
// to the serial result. It may be a different representative modulo 2^130 - 5, so the final
// reduction is still to be done by whoever finishes the tag.
VANTREL_AVX2 void poly1305_blocks_avx2(Poly1305State& st, const uint8_t* m, size_t blocks) {
    // Below this the powers of r cost more than the lanes save.
    if (blocks < 8) {
        // The early return also guarantees at least two full groups below, so the final group
        // always exists.
        poly1305_blocks_scalar(st, m, blocks);
        return;
    }
    // The key half r fits in two words, so the third word is zero.
    const Limbs26 r1 = to_radix26(st.r[0], st.r[1], 0);
    // The lanes need r^1 to r^4: r^4 steps a lane over four blocks at once, and the lower powers
    // realign the lanes at the end.
    const Limbs26 r2 = mul26(r1, r1);
    const Limbs26 r3 = mul26(r2, r1);
    const Limbs26 r4 = mul26(r2, r2);
    // The accumulator joins the lane that takes block 0, because serially it is added to that
    // block and then multiplied by the same powers of r.
    const Limbs26 h = to_radix26(st.h[0], st.h[1], st.h[2]);
    const __m256i mask26 = _mm256_set1_epi64x(kMask26);
    // The bit 2^128 falls in limb 4, whose weight is 2^104, so it appears there as 2^24.
    const __m256i hibit = _mm256_set1_epi64x(uint64_t(1) << 24);

    // The accumulator so far goes into lane 0.
    __m256i h0 = _mm256_setr_epi64x(h.l[0], 0, 0, 0), h1 = _mm256_setr_epi64x(h.l[1], 0, 0, 0);
    __m256i h2 = _mm256_setr_epi64x(h.l[2], 0, 0, 0), h3 = _mm256_setr_epi64x(h.l[3], 0, 0, 0);
    __m256i h4 = _mm256_setr_epi64x(h.l[4], 0, 0, 0);

    // With 11 blocks there are 2 groups: the loop runs once, the final step takes the second
    // group, and the scalar kernel gets the last 3 blocks.
    const size_t groups = blocks / 4;
    {
        // These broadcasts give all lanes the same factor, r^4. S1 to S4 are its limbs times 5 for
        // the wrapped products, and stay below 2^29, within the 32 bits that the multiply reads.
        const __m256i R0 = _mm256_set1_epi64x(r4.l[0]), R1 = _mm256_set1_epi64x(r4.l[1]);
        const __m256i R2 = _mm256_set1_epi64x(r4.l[2]), R3 = _mm256_set1_epi64x(r4.l[3]);
        const __m256i R4 = _mm256_set1_epi64x(r4.l[4]);
        const __m256i S1 = _mm256_set1_epi64x(r4.l[1] * 5), S2 = _mm256_set1_epi64x(r4.l[2] * 5);
        const __m256i S3 = _mm256_set1_epi64x(r4.l[3] * 5), S4 = _mm256_set1_epi64x(r4.l[4] * 5);
        // The condition g + 1 < groups stops one group early, because the last group needs a
        // different power in each lane.
        for (size_t g = 0; g + 1 < groups; ++g, m += 64) {
            // Blocks are added before the multiplication, so each block is multiplied at least
            // once. After the addition a limb is still below 2^28, which fits the 32-bit
            // multiplier input.
            POLY_ADD_BLOCKS(m);
            POLY_MUL(R0, R1, R2, R3, R4, S1, S2, S3, S4);
        }
    }
    {
        // Takes the last full group; m then points at the 0 to 3 leftover blocks.
        POLY_ADD_BLOCKS(m);
        m += 64;
// The first argument goes to lane 0, so lanes 0 to 3 get r^4, r^3, r^2 and r. For 8 blocks, lane 0
// ends as (h + m0)*r^8 + m4*r^4 and lane 3 as m3*r^5 + m7*r, the exact terms of the serial
// evaluation.
#define POWERS(i) _mm256_setr_epi64x(r4.l[i], r3.l[i], r2.l[i], r1.l[i])
#define POWERS5(i) _mm256_setr_epi64x(r4.l[i] * 5, r3.l[i] * 5, r2.l[i] * 5, r1.l[i] * 5)
        const __m256i R0 = POWERS(0), R1 = POWERS(1), R2 = POWERS(2), R3 = POWERS(3), R4 = POWERS(4);
        const __m256i S1 = POWERS5(1), S2 = POWERS5(2), S3 = POWERS5(3), S4 = POWERS5(4);
#undef POWERS
#undef POWERS5
        POLY_MUL(R0, R1, R2, R3, R4, S1, S2, S3, S4);
    }

    // Limbs of equal weight are added across the lanes. Four limbs just over 26 bits sum to about
    // 2^28, far from overflowing.
    uint64_t d[5] = {lane_sum(h0), lane_sum(h1), lane_sum(h2), lane_sum(h3), lane_sum(h4)};
    // Brings the sums back to about 26 bits and folds the excess above 2^130, which the packing
    // below depends on.
    carry26(d);
    // Back to radix 2^64; d[1] may sit just above 26 bits, so add instead of OR.
    __extension__ typedef unsigned __int128 u128;
    // Limbs 0 to 3 cover bits 0 to 103. Real additions let an oversized d[1] carry into the higher
    // bits, where an OR would lose it.
    u128 low = u128(d[0]) + (u128(d[1]) << 26) + (u128(d[2]) << 52) + (u128(d[3]) << 78);
    // Only the low 24 bits of limb 4 fit under 2^128, at bits 104 to 127; its upper bits go to
    // st.h[2].
    const u128 top = u128(d[4] & 0xFFFFFF) << 104;
    const u128 sum = low + top;
    st.h[0] = uint64_t(sum);
    st.h[1] = uint64_t(sum >> 64);
    // An unsigned sum smaller than one of its terms has wrapped, which means a carry out of 128
    // bits. As d[4] is below 2^26 here, st.h[2] ends at 4 at most.
    st.h[2] = (d[4] >> 24) + (sum < low ? 1 : 0);

    // Must follow the write to st.h, since the scalar kernel continues from that state.
    if (blocks % 4 != 0) poly1305_blocks_scalar(st, m, blocks % 4);
}

// ---------------------------------------------------------------------------
// SHA-256 with the SHA extensions: two rounds per instruction, the state kept
// as the ABEF and CDGH halves the instructions expect.

bool cpu_has_sha_ni() {
    unsigned a, b, c, d;
    // The kernel also uses SSSE3 byte shuffles and the SSE4.1 blend, so the SHA flag alone would
    // not be enough. The query returns 0 when the processor lacks the leaf, and that counts as no
    // support.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // In leaf 7, sub-leaf 0, bit 29 of EBX reports the SHA extensions.
    return (b & (1u << 29)) != 0;
}

#define VANTREL_SHANI __attribute__((target("sha,sse4.1,ssse3")))

// Four rounds 4i..4i+3 on the schedule words in `cur`; `next` (which holds
// words 4i-12.. after sha256msg1) becomes words 4i+4..4i+7 when MSG2 is set;
// `prev` gets its sha256msg1 step when MSG1 is set.
#define SHA_STEP(i, cur, prev, next, MSG2, MSG1)                                                   \
    do {                                                                                           \
        __m128i wk = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * (i)))); \
        s1 = _mm_sha256rnds2_epu32(s1, s0, wk);                                                    \
        if (MSG2) {                                                                                \
            next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));                             \
            next = _mm_sha256msg2_epu32(next, cur);                                                \
        }                                                                                          \
        s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(wk, 0x0E));                          \
        if (MSG1) prev = _mm_sha256msg1_epu32(prev, cur);                                          \
    } while (0)

// Regroups the state once, compresses the blocks in that layout, and converts back at the end, so
// the shuffling cost does not grow with the block count. With zero blocks the state is written
// back unchanged.
VANTREL_SHANI void sha256_blocks_shani(uint32_t state[8], const uint8_t* data, size_t blocks) {
    // SHA-256 reads its message words big-endian, so the mask reverses the bytes of each 32-bit
    // lane: 61 62 63 80 in memory becomes the word 0x61626380.
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The letter comments list the lanes from highest to lowest, so a, which is state[0], sits in
    // the lowest lane.
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));      // DCBA
    __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
    t = _mm_shuffle_epi32(t, 0xB1);                                              // CDAB
    s1 = _mm_shuffle_epi32(s1, 0x1B);                                            // EFGH
    // Must come before the blend on the next line, which overwrites s1 while its EF half is still
    // needed here.
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);                                      // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xF0);                                           // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        // Keeps the chaining value, which is added back after the 64 rounds.
        const __m128i abef = s0, cdgh = s1;
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), bswap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), bswap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), bswap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), bswap);
        // Each round instruction performs two rounds and its result takes over the role of the
        // other half, so s0 and s1 are back in their places after every step of four. The first
        // steps use the loaded message words directly, hence no MSG2 yet.
        SHA_STEP(0, w0, w3, w1, false, false);
        // MSG1 starts here: w0 has been used for rounds 0 to 3 and can begin turning into words 16
        // to 19.
        SHA_STEP(1, w1, w0, w2, false, true);
        SHA_STEP(2, w2, w1, w3, false, true);
        // The first computed words: w0 becomes words 16 to 19. The step adds words 9 to 12, taken
        // from w2 and w3, and must do so before its MSG1 part overwrites w2.
        SHA_STEP(3, w3, w2, w0, true, true);
        SHA_STEP(4, w0, w3, w1, true, true);
        SHA_STEP(5, w1, w0, w2, true, true);
        SHA_STEP(6, w2, w1, w3, true, true);
        SHA_STEP(7, w3, w2, w0, true, true);
        SHA_STEP(8, w0, w3, w1, true, true);
        SHA_STEP(9, w1, w0, w2, true, true);
        SHA_STEP(10, w2, w1, w3, true, true);
        SHA_STEP(11, w3, w2, w0, true, true);
        SHA_STEP(12, w0, w3, w1, true, true);
        // MSG1 stops here, as it would begin words 64 to 67, which the 64 rounds do not use. MSG2
        // goes on for two steps to finish words 56 to 63.
        SHA_STEP(13, w1, w0, w2, true, false);
        SHA_STEP(14, w2, w1, w3, true, false);
        SHA_STEP(15, w3, w2, w0, false, false);
        // The sum with the saved value is the chaining input of the next block.
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }

    // Undoes the regrouping done before the loop, so the caller sees the words in the order a to h
    // again.
    t = _mm_shuffle_epi32(s0, 0x1B);      // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);     // DCHG
    // Needs s1 as DCHG, so it has to run before the next line replaces s1.
    s0 = _mm_blend_epi16(t, s1, 0xF0);    // DCBA
    s1 = _mm_alignr_epi8(s1, t, 8);       // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), s1);
}

}  // namespace vantrel::crypto_detail

#endif  // VANTREL_CRYPTO_HAVE_SIMD

// The primitives bottom-up: byte helpers, SHA-256, HMAC, HKDF, X25519,
// ChaCha20, Poly1305, the AEAD record construction, random codes. Each section
// calls only those above it. Vector kernels live in crypto_simd.cpp.
#include "transport/crypto.h"

#include <atomic>
#include <cstring>

#include "transport/crypto_dispatch.h"
#include "ground/error.h"

namespace vantrel {

using std::size_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;
__extension__ typedef unsigned __int128 u128;

namespace {

inline uint32_t load32_le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t load64_le(const uint8_t* p) {
    return uint64_t(load32_le(p)) | uint64_t(load32_le(p + 4)) << 32;
}
inline void store32_le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void store64_le(uint8_t* p, uint64_t v) {
    store32_le(p, uint32_t(v));
    store32_le(p + 4, uint32_t(v >> 32));
}
inline uint32_t load32_be(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store32_be(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline void store64_be(uint8_t* p, uint64_t v) {
    store32_be(p, uint32_t(v >> 32));
    store32_be(p + 4, uint32_t(v));
}
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <class T>
void wipe_object(T& object) {
    secure_wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(&object), sizeof(T)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and wiping

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    if (a.size() != b.size()) return false;  // lengths are public
    uint8_t diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
    // Turn "diff == 0" into 0/1 without a data-dependent branch.
    return ((uint32_t(diff) - 1) >> 8) & 1;
}

void secure_wipe(std::span<uint8_t> secret) {
    if (secret.empty()) return;
    std::memset(secret.data(), 0, secret.size());
    // The empty asm may read the memory, so the stores above cannot be dropped.
    __asm__ __volatile__("" : : "r"(secret.data()) : "memory");
}

// ---------------------------------------------------------------------------
// Dispatch between scalar and vector kernels

namespace crypto_detail {

namespace {

SimdLevel detect_simd_level() {
#if defined(__x86_64__) && defined(VANTREL_CRYPTO_HAVE_SIMD)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
        __builtin_cpu_supports("avx512vl"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("ssse3")) return SimdLevel::Ssse3;
#endif
    return SimdLevel::Scalar;
}

// A ChaCha20 kernel and the number of blocks it computes at once.
struct ChachaKernel {
    ChachaBlocksFn fn;
    unsigned batch;
};
constexpr ChachaKernel kChachaScalar{chacha20_blocks_scalar, 1};
#if defined(__x86_64__) && defined(VANTREL_CRYPTO_HAVE_SIMD)
constexpr ChachaKernel kChachaSsse3{chacha20_blocks_ssse3, 4};
constexpr ChachaKernel kChachaAvx2{chacha20_blocks_avx2, 8};
constexpr ChachaKernel kChachaAvx512{chacha20_blocks_avx512vl, 8};
#endif

struct Kernels {
    const ChachaKernel* chacha;
    PolyBlocksFn poly;
    ShaBlocksFn sha;
};

Kernels kernels_for([[maybe_unused]] SimdLevel level) {
    Kernels k{&kChachaScalar, poly1305_blocks_scalar, sha256_blocks_scalar};
#if defined(__x86_64__) && defined(VANTREL_CRYPTO_HAVE_SIMD)
    if (level >= SimdLevel::Ssse3) {
        k.chacha = &kChachaSsse3;
        if (cpu_has_sha_ni()) k.sha = sha256_blocks_shani;
    }
    if (level >= SimdLevel::Avx2) {
        k.chacha = &kChachaAvx2;
        k.poly = poly1305_blocks_avx2;
    }
    if (level >= SimdLevel::Avx512) {
        k.chacha = &kChachaAvx512;
        if (cpu_has_ifma()) k.poly = poly1305_blocks_ifma;
    }
#endif
    return k;
}

struct Dispatch {
    SimdLevel supported = detect_simd_level();
    std::atomic<SimdLevel> active{supported};
    std::atomic<const ChachaKernel*> chacha{kernels_for(supported).chacha};
    std::atomic<PolyBlocksFn> poly{kernels_for(supported).poly};
    std::atomic<ShaBlocksFn> sha{kernels_for(supported).sha};
};

Dispatch& dispatch() {
    static Dispatch d;
    return d;
}

}  // namespace

SimdLevel supported_simd_level() { return dispatch().supported; }
SimdLevel active_simd_level() { return dispatch().active.load(std::memory_order_relaxed); }

void force_simd_level(SimdLevel level) {
    Dispatch& d = dispatch();
    if (level > d.supported) level = d.supported;
    Kernels k = kernels_for(level);
    d.active.store(level);
    d.chacha.store(k.chacha);
    d.poly.store(k.poly);
    d.sha.store(k.sha);
}

}  // namespace crypto_detail

namespace {

const crypto_detail::ChachaKernel* chacha_kernel() {
    return crypto_detail::dispatch().chacha.load(std::memory_order_relaxed);
}
crypto_detail::PolyBlocksFn poly_kernel() {
    return crypto_detail::dispatch().poly.load(std::memory_order_relaxed);
}
crypto_detail::ShaBlocksFn sha_kernel() {
    return crypto_detail::dispatch().sha.load(std::memory_order_relaxed);
}

}  // namespace

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4)

namespace crypto_detail {

const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

void sha256_blocks_scalar(uint32_t state[8], const uint8_t* data, size_t blocks) {
    uint32_t w[64];
    for (; blocks > 0; --blocks, data += 64) {
        for (int t = 0; t < 16; ++t) w[t] = load32_be(data + 4 * t);
        for (int t = 16; t < 64; ++t) {
            uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) +
                          kSha256RoundConstants[t] + w[t];
            uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
    wipe_object(w);
}

}  // namespace crypto_detail

namespace {

// Incremental SHA-256 for the internal users that hash several parts (HMAC);
// the public one-shot form runs over one contiguous string.
class Sha256 {
public:
    Sha256() = default;
    ~Sha256() {
        wipe_object(state_);
        wipe_object(buffer_);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const uint8_t> data) {
        const uint8_t* p = data.data();
        size_t n = data.size();
        if (n == 0) return;
        total_ += n;
        if (used_ > 0) {
            size_t take = std::min(n, size_t(64) - used_);
            std::memcpy(buffer_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ < 64) return;
            sha_kernel()(state_, buffer_, 1);
            used_ = 0;
        }
        // Whole blocks straight from the input: no copy of long messages.
        if (n >= 64) {
            sha_kernel()(state_, p, n / 64);
            p += n / 64 * 64;
            n %= 64;
        }
        if (n > 0) {
            std::memcpy(buffer_, p, n);
            used_ = n;
        }
    }

    Digest finish() {
        // Padding: 0x80, zeros to 56 mod 64, the bit length big-endian.
        uint8_t tail[128] = {};
        std::memcpy(tail, buffer_, used_);
        tail[used_] = 0x80;
        size_t tail_len = used_ + 1 + 8 <= 64 ? 64 : 128;
        store64_be(tail + tail_len - 8, uint64_t(total_) * 8);
        sha_kernel()(state_, tail, tail_len / 64);
        Digest out;
        for (int i = 0; i < 8; ++i) store32_be(out.data() + 4 * i, state_[i]);
        wipe_object(tail);
        return out;
    }

private:
    uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t buffer_[64] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace

Digest sha256(std::span<const uint8_t> data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

// ---------------------------------------------------------------------------
// HMAC-SHA-256 (RFC 2104) and HKDF (RFC 5869)

Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
    uint8_t block[64] = {};
    if (key.size() > 64) {
        Digest kd = sha256(key);
        std::memcpy(block, kd.data(), kd.size());
        wipe_object(kd);
    } else if (!key.empty()) {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t pad[64];
    for (int i = 0; i < 64; ++i) pad[i] = uint8_t(block[i] ^ 0x36);
    Digest inner;
    {
        Sha256 h;
        h.update(pad);
        h.update(message);
        inner = h.finish();
    }
    for (int i = 0; i < 64; ++i) pad[i] = uint8_t(block[i] ^ 0x5c);
    Digest out;
    {
        Sha256 h;
        h.update(pad);
        h.update(inner);
        out = h.finish();
    }
    wipe_object(block);
    wipe_object(pad);
    wipe_object(inner);
    return out;
}

Digest hkdf_extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
    // An absent salt is HashLen zero bytes, which HMAC's zero padding already gives.
    return hmac_sha256(salt, ikm);
}

std::vector<uint8_t> hkdf_expand(std::span<const uint8_t, 32> prk, std::span<const uint8_t> info,
                                 size_t length) {
    if (length > 255 * 32) fatal("hkdf_expand: ζητήθηκαν περισσότερα από 8160 byte");
    std::vector<uint8_t> out;
    out.reserve(length);
    std::vector<uint8_t> msg;
    msg.reserve(32 + info.size() + 1);
    Digest t{};
    for (uint32_t i = 1; out.size() < length; ++i) {
        msg.clear();
        if (i > 1) msg.insert(msg.end(), t.begin(), t.end());
        msg.insert(msg.end(), info.begin(), info.end());
        msg.push_back(uint8_t(i));
        t = hmac_sha256(prk, msg);
        size_t take = std::min(length - out.size(), t.size());
        out.insert(out.end(), t.begin(), t.begin() + take);
    }
    secure_wipe(msg);
    wipe_object(t);
    return out;
}

// ---------------------------------------------------------------------------
// X25519 (RFC 7748): field elements mod p = 2^255 - 19 as five 51-bit limbs.

namespace {

struct Fe {
    uint64_t v[5];
};

constexpr uint64_t kMask51 = (uint64_t(1) << 51) - 1;

void fe_frombytes(Fe& h, const uint8_t* s) {
    uint64_t w0 = load64_le(s), w1 = load64_le(s + 8), w2 = load64_le(s + 16), w3 = load64_le(s + 24);
    h.v[0] = w0 & kMask51;
    h.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
    h.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
    h.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
    h.v[4] = (w3 >> 12) & kMask51;  // drops bit 255, as the standard asks
}

// Carries so that every limb is below 2^51 (value below 2^255 + small).
void fe_carry(Fe& h) {
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    c = h.v[4] >> 51; h.v[4] &= kMask51; h.v[0] += c * 19;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
}

void fe_tobytes(uint8_t* s, const Fe& f) {
    Fe h = f;
    fe_carry(h);
    fe_carry(h);
    // Now h < 2^255 + 2^13; subtract p once when h >= p, i.e. when h + 19 >= 2^255.
    uint64_t q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    uint64_t c;
    c = h.v[0] >> 51; h.v[0] &= kMask51; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask51; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask51; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask51; h.v[4] += c;
    h.v[4] &= kMask51;  // the 2^255 of the subtracted p
    store64_le(s, h.v[0] | (h.v[1] << 51));
    store64_le(s + 8, (h.v[1] >> 13) | (h.v[2] << 38));
    store64_le(s + 16, (h.v[2] >> 26) | (h.v[3] << 25));
    store64_le(s + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

inline void fe_add(Fe& h, const Fe& f, const Fe& g) {
    for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// h = f - g + 4p: stays positive for limbs of g below 2^53.
inline void fe_sub(Fe& h, const Fe& f, const Fe& g) {
    h.v[0] = f.v[0] + 0x1FFFFFFFFFFFB4 - g.v[0];
    h.v[1] = f.v[1] + 0x1FFFFFFFFFFFFC - g.v[1];
    h.v[2] = f.v[2] + 0x1FFFFFFFFFFFFC - g.v[2];
    h.v[3] = f.v[3] + 0x1FFFFFFFFFFFFC - g.v[3];
    h.v[4] = f.v[4] + 0x1FFFFFFFFFFFFC - g.v[4];
}

// Reduces five 128-bit column sums to limbs just above 51 bits.
[[gnu::always_inline]] inline void fe_reduce_wide(Fe& h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
    uint64_t c;
    c = uint64_t(r0 >> 51); r1 += c; uint64_t h0 = uint64_t(r0) & kMask51;
    c = uint64_t(r1 >> 51); r2 += c; uint64_t h1 = uint64_t(r1) & kMask51;
    c = uint64_t(r2 >> 51); r3 += c; uint64_t h2 = uint64_t(r2) & kMask51;
    c = uint64_t(r3 >> 51); r4 += c; uint64_t h3 = uint64_t(r3) & kMask51;
    c = uint64_t(r4 >> 51);          uint64_t h4 = uint64_t(r4) & kMask51;
    h0 += c * 19;
    h1 += h0 >> 51;
    h0 &= kMask51;
    h.v[0] = h0; h.v[1] = h1; h.v[2] = h2; h.v[3] = h3; h.v[4] = h4;
}

// Product modulo p; 2^255 = 19 folds the high columns down. Each column is
// carried into the next as soon as it is complete, which keeps few sums live.
[[gnu::always_inline]] inline void fe_mul(Fe& h, const Fe& f, const Fe& g) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    const uint64_t g1_19 = g1 * 19, g2_19 = g2 * 19, g3_19 = g3 * 19, g4_19 = g4 * 19;
    u128 r0 = u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
    u128 r1 = u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
    r1 += uint64_t(r0 >> 51);
    uint64_t h0 = uint64_t(r0) & kMask51;
    u128 r2 = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
    r2 += uint64_t(r1 >> 51);
    const uint64_t h1 = uint64_t(r1) & kMask51;
    u128 r3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
    r3 += uint64_t(r2 >> 51);
    const uint64_t h2 = uint64_t(r2) & kMask51;
    u128 r4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
    r4 += uint64_t(r3 >> 51);
    const uint64_t h3 = uint64_t(r3) & kMask51;
    const uint64_t c = uint64_t(r4 >> 51);
    const uint64_t h4 = uint64_t(r4) & kMask51;
    h0 += c * 19;
    h.v[0] = h0 & kMask51; h.v[1] = h1 + (h0 >> 51); h.v[2] = h2; h.v[3] = h3; h.v[4] = h4;
}

[[gnu::always_inline]] inline void fe_sq(Fe& h, const Fe& f) {
    const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const uint64_t f0_2 = f0 * 2, f1_2 = f1 * 2;
    const uint64_t f1_38 = f1 * 38, f2_38 = f2 * 38, f3_38 = f3 * 38;
    const uint64_t f3_19 = f3 * 19, f4_19 = f4 * 19;
    u128 r0 = u128(f0) * f0 + u128(f1_38) * f4 + u128(f2_38) * f3;
    u128 r1 = u128(f0_2) * f1 + u128(f2_38) * f4 + u128(f3_19) * f3;
    r1 += uint64_t(r0 >> 51);
    uint64_t h0 = uint64_t(r0) & kMask51;
    u128 r2 = u128(f0_2) * f2 + u128(f1) * f1 + u128(f3_38) * f4;
    r2 += uint64_t(r1 >> 51);
    const uint64_t h1 = uint64_t(r1) & kMask51;
    u128 r3 = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4_19) * f4;
    r3 += uint64_t(r2 >> 51);
    const uint64_t h2 = uint64_t(r2) & kMask51;
    u128 r4 = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
    r4 += uint64_t(r3 >> 51);
    const uint64_t h3 = uint64_t(r3) & kMask51;
    const uint64_t c = uint64_t(r4 >> 51);
    const uint64_t h4 = uint64_t(r4) & kMask51;
    h0 += c * 19;
    h.v[0] = h0 & kMask51; h.v[1] = h1 + (h0 >> 51); h.v[2] = h2; h.v[3] = h3; h.v[4] = h4;
}

[[gnu::always_inline]] inline void fe_mul_small(Fe& h, const Fe& f, uint32_t k) {
    u128 r0 = u128(f.v[0]) * k, r1 = u128(f.v[1]) * k, r2 = u128(f.v[2]) * k;
    u128 r3 = u128(f.v[3]) * k, r4 = u128(f.v[4]) * k;
    fe_reduce_wide(h, r0, r1, r2, r3, r4);
}

// Swaps f and g when swap is 1, by masks: no branch on the secret bit.
inline void fe_cswap(Fe& f, Fe& g, uint64_t swap) {
    const uint64_t mask = 0 - swap;
    for (int i = 0; i < 5; ++i) {
        uint64_t x = (f.v[i] ^ g.v[i]) & mask;
        f.v[i] ^= x;
        g.v[i] ^= x;
    }
}

void fe_sq_n(Fe& h, const Fe& f, int n) {
    fe_sq(h, f);
    for (int i = 1; i < n; ++i) fe_sq(h, h);
}

// z^(p-2) = z^-1 (Fermat). The exponent p - 2 = 2^255 - 21 is 250 one bits
// followed by 01011; it is built from runs of ones z^(2^k - 1), which takes
// the same 254 squarings as plain square-and-multiply but 11 multiplications
// instead of 253. The exponent is public, so nothing here depends on secrets.
void fe_invert(Fe& out, const Fe& z) {
    Fe z2, z9, z11, z_5_0, z_10_0, z_20_0, z_50_0, z_100_0, t;
    fe_sq(z2, z);               // z^2
    fe_sq_n(t, z2, 2);          // z^8
    fe_mul(z9, t, z);           // z^9
    fe_mul(z11, z9, z2);        // z^11
    fe_sq(t, z11);              // z^22
    fe_mul(z_5_0, t, z9);       // z^(2^5 - 1)
    fe_sq_n(t, z_5_0, 5);
    fe_mul(z_10_0, t, z_5_0);   // z^(2^10 - 1)
    fe_sq_n(t, z_10_0, 10);
    fe_mul(z_20_0, t, z_10_0);  // z^(2^20 - 1)
    fe_sq_n(t, z_20_0, 20);
    fe_mul(t, t, z_20_0);       // z^(2^40 - 1)
    fe_sq_n(t, t, 10);
    fe_mul(z_50_0, t, z_10_0);  // z^(2^50 - 1)
    fe_sq_n(t, z_50_0, 50);
    fe_mul(z_100_0, t, z_50_0); // z^(2^100 - 1)
    fe_sq_n(t, z_100_0, 100);
    fe_mul(t, t, z_100_0);      // z^(2^200 - 1)
    fe_sq_n(t, t, 50);
    fe_mul(t, t, z_50_0);       // z^(2^250 - 1)
    fe_sq_n(t, t, 5);           // z^(2^255 - 2^5)
    fe_mul(out, t, z11);        // z^(2^255 - 32 + 11) = z^(p - 2)
}

// The ladder keeps its field elements in locals the compiler may hold in
// registers; the caller scrubs the stack afterwards instead of wiping each.
[[gnu::noinline]] void x25519_ladder(uint8_t out[32], const uint8_t k[32], const uint8_t* u) {
    Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
    fe_frombytes(x1, u);
    x2 = Fe{{1, 0, 0, 0, 0}};
    z2 = Fe{{0, 0, 0, 0, 0}};
    x3 = x1;
    z3 = Fe{{1, 0, 0, 0, 0}};
    uint64_t swap = 0;
    for (int pos = 254; pos >= 0; --pos) {
        const uint64_t bit = (k[pos >> 3] >> (pos & 7)) & 1;
        swap ^= bit;
        fe_cswap(x2, x3, swap);
        fe_cswap(z2, z3, swap);
        swap = bit;

        fe_add(a, x2, z2);
        fe_sq(aa, a);
        fe_sub(b, x2, z2);
        fe_sq(bb, b);
        fe_sub(e, aa, bb);
        fe_add(c, x3, z3);
        fe_sub(d, x3, z3);
        fe_mul(da, d, a);
        fe_mul(cb, c, b);
        fe_add(t, da, cb);
        fe_sq(x3, t);
        fe_sub(t, da, cb);
        fe_sq(t, t);
        fe_mul(z3, x1, t);
        fe_mul(x2, aa, bb);
        fe_mul_small(t, e, 121665);
        fe_add(t, aa, t);
        fe_mul(z2, e, t);
    }
    fe_cswap(x2, x3, swap);
    fe_cswap(z2, z3, swap);

    fe_invert(z2, z2);
    fe_mul(x2, x2, z2);
    fe_tobytes(out, x2);
}

// Overwrites the stack below the caller's frame, where the ladder kept its
// secrets. 4 KiB covers its frame several times over.
[[gnu::noinline]] void scrub_stack() {
    uint8_t scratch[4096];
    secure_wipe(scratch);
}

}  // namespace

Key32 x25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> u) {
    uint8_t k[32];
    std::memcpy(k, scalar.data(), 32);
    k[0] &= 248;
    k[31] &= 127;
    k[31] |= 64;
    Key32 out;
    x25519_ladder(out.data(), k, u.data());
    scrub_stack();
    wipe_object(k);
    return out;
}

Key32 x25519_public_key(std::span<const uint8_t, 32> secret) {
    static constexpr uint8_t kBasePoint[32] = {9};
    return x25519(secret, std::span<const uint8_t, 32>(kBasePoint));
}

// ---------------------------------------------------------------------------
// ChaCha20 (RFC 8439)

namespace {

void chacha20_init(uint32_t state[16], const uint8_t* key, uint32_t counter, const uint8_t* nonce) {
    state[0] = 0x61707865;
    state[1] = 0x3320646e;
    state[2] = 0x79622d32;
    state[3] = 0x6b206574;
    for (int i = 0; i < 8; ++i) state[4 + i] = load32_le(key + 4 * i);
    state[12] = counter;
    for (int i = 0; i < 3; ++i) state[13 + i] = load32_le(nonce + 4 * i);
}

#define VANTREL_QR(a, b, c, d)                   \
    a += b; d ^= a; d = rotl32(d, 16);           \
    c += d; b ^= c; b = rotl32(b, 12);           \
    a += b; d ^= a; d = rotl32(d, 8);            \
    c += d; b ^= c; b = rotl32(b, 7)

void chacha20_core(uint8_t out[64], const uint32_t in[16]) {
    uint32_t x[16];
    std::memcpy(x, in, sizeof x);
    for (int i = 0; i < 10; ++i) {
        VANTREL_QR(x[0], x[4], x[8], x[12]);
        VANTREL_QR(x[1], x[5], x[9], x[13]);
        VANTREL_QR(x[2], x[6], x[10], x[14]);
        VANTREL_QR(x[3], x[7], x[11], x[15]);
        VANTREL_QR(x[0], x[5], x[10], x[15]);
        VANTREL_QR(x[1], x[6], x[11], x[12]);
        VANTREL_QR(x[2], x[7], x[8], x[13]);
        VANTREL_QR(x[3], x[4], x[9], x[14]);
    }
    for (int i = 0; i < 16; ++i) store32_le(out + 4 * i, x[i] + in[i]);
    wipe_object(x);
}

#undef VANTREL_QR

// Keystream from block state[12] on, XORed over data of any length: whole
// batches in place, then what is left in the cheapest way.
void chacha20_stream(uint32_t state[16], uint8_t* data, size_t len) {
    const crypto_detail::ChachaKernel& kernel = *chacha_kernel();
    const size_t batch_bytes = size_t(64) * kernel.batch;
    const size_t whole = len / batch_bytes * kernel.batch;
    if (whole > 0) {
        kernel.fn(state, data, whole);
        state[12] += uint32_t(whole);
    }
    const size_t tail = len - whole * 64;
    if (tail == 0) return;
    uint8_t* p = data + whole * 64;
    if (tail <= 64) {
        // One block, whole or partial: the scalar block beats a vector batch.
        uint8_t ks[64];
        chacha20_core(ks, state);
        for (size_t i = 0; i < tail; ++i) p[i] ^= ks[i];
        state[12] += 1;
        wipe_object(ks);
        return;
    }
    // Several blocks short of a batch: one batch over a copy.
    alignas(64) uint8_t spare[512];
    std::memcpy(spare, p, tail);
    std::memset(spare + tail, 0, batch_bytes - tail);
    kernel.fn(state, spare, kernel.batch);
    std::memcpy(p, spare, tail);
    state[12] += uint32_t((tail + 63) / 64);
    secure_wipe(std::span<uint8_t>(spare, batch_bytes));
}

}  // namespace

namespace crypto_detail {

void chacha20_blocks_scalar(const uint32_t state[16], uint8_t* data, size_t blocks) {
    uint32_t st[16];
    std::memcpy(st, state, sizeof st);
    uint8_t ks[64];
    for (; blocks > 0; --blocks, data += 64) {
        chacha20_core(ks, st);
        for (int i = 0; i < 64; ++i) data[i] ^= ks[i];
        st[12] += 1;
    }
    wipe_object(ks);
    wipe_object(st);
}

}  // namespace crypto_detail

std::array<uint8_t, 64> chacha20_block(std::span<const uint8_t, 32> key, uint32_t counter,
                                       std::span<const uint8_t, 12> nonce) {
    uint32_t state[16];
    chacha20_init(state, key.data(), counter, nonce.data());
    std::array<uint8_t, 64> out;
    chacha20_core(out.data(), state);
    wipe_object(state);
    return out;
}

void chacha20_xor(std::span<const uint8_t, 32> key, uint32_t counter,
                  std::span<const uint8_t, 12> nonce, std::span<uint8_t> data) {
    uint32_t state[16];
    chacha20_init(state, key.data(), counter, nonce.data());
    chacha20_stream(state, data.data(), data.size());
    wipe_object(state);
}

// ---------------------------------------------------------------------------
// Poly1305 (RFC 8439), radix 2^64 with 128-bit products

namespace {

// Absorbs whole 16-byte blocks; `hibit` is 1 for a full block (the 2^128 bit)
// and 0 for the padded last block of a message that is not a multiple of 16.
inline void poly1305_absorb(crypto_detail::Poly1305State& st, const uint8_t* m, size_t blocks,
                            uint64_t hibit) {
    const uint64_t r0 = st.r[0], r1 = st.r[1];
    const uint64_t s1 = r1 + (r1 >> 2);  // 5 * r1 / 4: r1 is a multiple of 4 after clamping
    uint64_t h0 = st.h[0], h1 = st.h[1], h2 = st.h[2];
    for (; blocks > 0; --blocks, m += 16) {
        u128 t = u128(h0) + load64_le(m);
        h0 = uint64_t(t);
        t = u128(h1) + load64_le(m + 8) + uint64_t(t >> 64);
        h1 = uint64_t(t);
        h2 += uint64_t(t >> 64) + hibit;

        // h * r, with 2^130 = 5 folding the columns at 2^128 and above.
        u128 d0 = u128(h0) * r0 + u128(h1) * s1;
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;
        uint64_t d2 = h2 * r0;
        d1 += uint64_t(d0 >> 64);
        d2 += uint64_t(d1 >> 64);
        h0 = uint64_t(d0);
        h1 = uint64_t(d1);
        // Partial reduction: keep two bits above 2^128, fold the rest times 5.
        uint64_t c = (d2 >> 2) + (d2 & ~uint64_t(3));
        h2 = d2 & 3;
        t = u128(h0) + c;
        h0 = uint64_t(t);
        t = u128(h1) + uint64_t(t >> 64);
        h1 = uint64_t(t);
        h2 += uint64_t(t >> 64);
    }
    st.h[0] = h0;
    st.h[1] = h1;
    st.h[2] = h2;
}

}  // namespace

namespace crypto_detail {

void poly1305_blocks_scalar(Poly1305State& st, const uint8_t* m, size_t blocks) {
    poly1305_absorb(st, m, blocks, 1);
}

}  // namespace crypto_detail

namespace {

void poly1305_init(crypto_detail::Poly1305State& st, const uint8_t* key) {
    st.h[0] = st.h[1] = st.h[2] = 0;
    st.r[0] = load64_le(key) & 0x0FFFFFFC0FFFFFFF;
    st.r[1] = load64_le(key + 8) & 0x0FFFFFFC0FFFFFFC;
    st.s[0] = load64_le(key + 16);
    st.s[1] = load64_le(key + 24);
}

// The last block of fewer than 16 bytes: a 1 byte follows the data and zeros
// fill the block, which then carries no 2^128 bit.
void poly1305_last_partial(crypto_detail::Poly1305State& st, const uint8_t* m, size_t len) {
    uint8_t block[16] = {};
    std::memcpy(block, m, len);
    block[len] = 1;
    poly1305_absorb(st, block, 1, 0);
    wipe_object(block);
}

// (h mod p + s) mod 2^128. h < 2p here, so one conditional subtraction.
Tag16 poly1305_finish(crypto_detail::Poly1305State& st) {
    uint64_t h0 = st.h[0], h1 = st.h[1], h2 = st.h[2];
    u128 t = u128(h0) + 5;
    uint64_t g0 = uint64_t(t);
    t = u128(h1) + uint64_t(t >> 64);
    uint64_t g1 = uint64_t(t);
    uint64_t g2 = h2 + uint64_t(t >> 64);
    const uint64_t use_g = 0 - (g2 >> 2);  // h + 5 >= 2^130, i.e. h >= p
    h0 = (h0 & ~use_g) | (g0 & use_g);
    h1 = (h1 & ~use_g) | (g1 & use_g);
    t = u128(h0) + st.s[0];
    h0 = uint64_t(t);
    h1 = h1 + st.s[1] + uint64_t(t >> 64);
    Tag16 tag;
    store64_le(tag.data(), h0);
    store64_le(tag.data() + 8, h1);
    wipe_object(st);
    return tag;
}

}  // namespace

namespace crypto_detail {

std::array<uint8_t, 16> poly1305_mac(std::span<const uint8_t, 32> key,
                                     std::span<const uint8_t> message) {
    Poly1305State st;
    poly1305_init(st, key.data());
    const size_t blocks = message.size() / 16;
    if (blocks > 0) poly_kernel()(st, message.data(), blocks);
    if (message.size() % 16 != 0) poly1305_last_partial(st, message.data() + blocks * 16, message.size() % 16);
    return poly1305_finish(st);
}

}  // namespace crypto_detail

// ---------------------------------------------------------------------------
// ChaCha20-Poly1305 records with empty associated data

namespace {

// The tag over ciphertext || zeros to 16 || 0 (empty AAD length) || length
// under the one-time key `otk` (the first 32 bytes of block 0).
Tag16 record_tag_with_key(const uint8_t otk[32], std::span<const uint8_t> ciphertext) {
    crypto_detail::Poly1305State st;
    poly1305_init(st, otk);
    const size_t n = ciphertext.size();
    const size_t blocks = n / 16;
    if (blocks > 0) poly_kernel()(st, ciphertext.data(), blocks);
    uint8_t tail[32] = {};
    const size_t rest = n % 16;
    if (rest > 0) std::memcpy(tail, ciphertext.data() + blocks * 16, rest);
    const size_t tail_len = rest > 0 ? 32 : 16;
    store64_le(tail + tail_len - 8, uint64_t(n));
    poly_kernel()(st, tail, tail_len / 16);
    return poly1305_finish(st);
}

// The same with block 0 computed from the state (counter 0).
Tag16 record_tag(const uint32_t state0[16], std::span<const uint8_t> ciphertext) {
    uint8_t block0[64];
    chacha20_core(block0, state0);
    Tag16 tag = record_tag_with_key(block0, ciphertext);
    wipe_object(block0);
    return tag;
}

// A record short enough that block 0 and its keystream fit one vector batch
// gets both from a single kernel call. Returns false when it does not fit.
// For opening, the keystream is applied only after the tag matched.
enum class Direction { Seal, Open };

bool small_record(const uint32_t state0[16], std::span<uint8_t> data, Direction dir, Tag16& tag, bool& ok) {
    const crypto_detail::ChachaKernel& kernel = *chacha_kernel();
    const size_t batch_bytes = size_t(64) * kernel.batch;
    if (kernel.batch == 1 || data.size() + 64 > batch_bytes) return false;
    alignas(64) uint8_t ks[512];
    std::memset(ks, 0, batch_bytes);
    kernel.fn(state0, ks, kernel.batch);  // XOR over zeros: the keystream itself
    const uint8_t* stream = ks + 64;
    if (dir == Direction::Seal) {
        for (size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
        tag = record_tag_with_key(ks, data);
        ok = true;
    } else {
        const Tag16 expected = record_tag_with_key(ks, data);
        ok = constant_time_equal(expected, tag);
        if (ok)
            for (size_t i = 0; i < data.size(); ++i) data[i] ^= stream[i];
    }
    secure_wipe(std::span<uint8_t>(ks, batch_bytes));
    return true;
}

}  // namespace

Tag16 poly1305_tag(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
                   std::span<const uint8_t> ciphertext) {
    uint32_t state[16];
    chacha20_init(state, key.data(), 0, nonce.data());
    Tag16 tag = record_tag(state, ciphertext);
    wipe_object(state);
    return tag;
}

Nonce12 record_nonce(uint64_t counter) {
    Nonce12 n{};
    store64_le(n.data() + 4, counter);
    return n;
}

Tag16 aead_seal(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
                std::span<uint8_t> data) {
    uint32_t state[16];
    chacha20_init(state, key.data(), 0, nonce.data());
    Tag16 tag{};
    bool ok = false;
    if (!small_record(state, data, Direction::Seal, tag, ok)) {
        state[12] = 1;
        chacha20_stream(state, data.data(), data.size());
        state[12] = 0;
        tag = record_tag(state, data);
    }
    wipe_object(state);
    return tag;
}

bool aead_open(std::span<const uint8_t, 32> key, std::span<const uint8_t, 12> nonce,
               std::span<uint8_t> data, std::span<const uint8_t, 16> tag) {
    uint32_t state[16];
    chacha20_init(state, key.data(), 0, nonce.data());
    Tag16 given;
    std::memcpy(given.data(), tag.data(), 16);
    bool ok = false;
    if (!small_record(state, data, Direction::Open, given, ok)) {
        Tag16 expected = record_tag(state, data);
        ok = constant_time_equal(expected, tag);
        if (ok) {  // the tag is public once compared; nothing is decrypted before
            state[12] = 1;
            chacha20_stream(state, data.data(), data.size());
        }
        wipe_object(expected);
    }
    wipe_object(state);
    return ok;
}

// ---------------------------------------------------------------------------
// Random values

std::vector<uint8_t> random_bytes(size_t count) {
    std::vector<uint8_t> out(count);
    random_bytes(std::span<uint8_t>(out));
    return out;
}

std::string random_numeric_code() {
    uint8_t raw[8];
    random_bytes(std::span<uint8_t>(raw));
    std::string code(8, '0');
    for (int i = 0; i < 8; ++i) code[i] = char('0' + raw[i] % 10);
    wipe_object(raw);
    return code;
}

}  // namespace vantrel

// Internal to the crypto module and its tests: the kernels behind the public
// primitives and the choice between them. Every kernel gives bit-identical
// results; they differ only in speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Vector kernels exist for x86-64 under GCC-compatible compilers (g++, mingw).
#if defined(__x86_64__) && defined(__GNUC__)
#define VANTREL_CRYPTO_HAVE_SIMD 1
#endif

namespace vantrel::crypto_detail {

// Instruction-set levels, each implying the ones below it (Avx512 means
// AVX-512F with VL, used on 256-bit registers).
enum class SimdLevel : std::uint8_t { Scalar, Ssse3, Avx2, Avx512 };

// The best level this processor can run.
SimdLevel supported_simd_level();
// The level the primitives use now (the best supported unless forced).
SimdLevel active_simd_level();
// For tests: use `level` from now on (clamped to what the processor runs).
// Not thread-safe; call it only while no other thread uses the primitives.
void force_simd_level(SimdLevel level);

// XORs the keystream of `blocks` whole 64-byte blocks over `data`, starting at
// the block counter in state[12] (wrapping modulo 2^32). `state` is the full
// 16-word input of the block function.
using ChachaBlocksFn = void (*)(const std::uint32_t state[16], std::uint8_t* data,
                                std::size_t blocks);
void chacha20_blocks_scalar(const std::uint32_t state[16], std::uint8_t* data, std::size_t blocks);
void chacha20_blocks_ssse3(const std::uint32_t state[16], std::uint8_t* data, std::size_t blocks);
void chacha20_blocks_avx2(const std::uint32_t state[16], std::uint8_t* data, std::size_t blocks);
void chacha20_blocks_avx512vl(const std::uint32_t state[16], std::uint8_t* data, std::size_t blocks);

// Poly1305 accumulator in radix 2^64: h = h[0] + h[1]*2^64 + h[2]*2^128.
struct Poly1305State {
    std::uint64_t h[3];
    std::uint64_t r[2];  // clamped key half
    std::uint64_t s[2];  // the pad added at the end
};
// Absorbs `blocks` whole 16-byte blocks, each with the 2^128 bit set.
using PolyBlocksFn = void (*)(Poly1305State& st, const std::uint8_t* m, std::size_t blocks);
void poly1305_blocks_scalar(Poly1305State& st, const std::uint8_t* m, std::size_t blocks);
void poly1305_blocks_avx2(Poly1305State& st, const std::uint8_t* m, std::size_t blocks);

// Poly1305 (RFC 8439, section 2.5) of any message under a one-time key.
std::array<std::uint8_t, 16> poly1305_mac(std::span<const std::uint8_t, 32> key,
                                          std::span<const std::uint8_t> message);

// The 64 round constants of SHA-256.
extern const std::uint32_t kSha256RoundConstants[64];

// SHA-256 compression of `blocks` 64-byte blocks into `state`.
using ShaBlocksFn = void (*)(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
void sha256_blocks_scalar(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
void sha256_blocks_shani(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks);
bool cpu_has_sha_ni();

}  // namespace vantrel::crypto_detail

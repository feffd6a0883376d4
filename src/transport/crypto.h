// The cryptographic primitives of the secure channel, the identity and the
// access codes. Each follows its published standard exactly; the program links
// no cryptographic library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vantrel {

using Digest = std::array<std::uint8_t, 32>;
using Key32 = std::array<std::uint8_t, 32>;
using Nonce12 = std::array<std::uint8_t, 12>;
using Tag16 = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kTagSize = 16;

// SHA-256 (FIPS 180-4) of one contiguous byte string.
Digest sha256(std::span<const std::uint8_t> data);

// HMAC-SHA-256 (RFC 2104); any key length, the empty key included.
Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// HKDF-SHA-256 (RFC 5869). `length` is at most 255 * 32.
Digest hkdf_extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm);
std::vector<std::uint8_t> hkdf_expand(std::span<const std::uint8_t, 32> prk,
                                      std::span<const std::uint8_t> info, std::size_t length);

// X25519 (RFC 7748). The scalar is clamped inside; bit 255 of `u` is ignored.
// Constant time in the scalar.
Key32 x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u);
// x25519(secret, 9): the public key of a secret.
Key32 x25519_public_key(std::span<const std::uint8_t, 32> secret);

// The ChaCha20 block function (RFC 8439, 20 rounds): 64 keystream bytes.
std::array<std::uint8_t, 64> chacha20_block(std::span<const std::uint8_t, 32> key,
                                            std::uint32_t counter,
                                            std::span<const std::uint8_t, 12> nonce);

// XORs the ChaCha20 keystream starting at block `counter` over `data` in place.
void chacha20_xor(std::span<const std::uint8_t, 32> key, std::uint32_t counter,
                  std::span<const std::uint8_t, 12> nonce, std::span<std::uint8_t> data);

// The Poly1305 tag of the ChaCha20-Poly1305 AEAD (RFC 8439) over `ciphertext`
// with empty associated data, keyed by block 0 of (key, nonce).
Tag16 poly1305_tag(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                   std::span<const std::uint8_t> ciphertext);

// The record nonce: four zero bytes, then the 64-bit counter little-endian.
Nonce12 record_nonce(std::uint64_t counter);

// ChaCha20-Poly1305 with empty associated data. `seal` encrypts `data` in
// place and returns the tag to append; `open` checks the tag first (constant
// time) and decrypts in place only when it matches, returning false otherwise
// with `data` untouched.
Tag16 aead_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                std::span<std::uint8_t> data);
bool aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
               std::span<std::uint8_t> data, std::span<const std::uint8_t, 16> tag);

// Constant-time equality of two equally long byte strings (false when the
// lengths differ; the length itself is not secret).
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Overwrites a secret so the compiler cannot drop the store.
void secure_wipe(std::span<std::uint8_t> secret);

// Bytes from the system generator. A failure of the generator ends the
// process ("BCryptGenRandom απέτυχε"); it never returns an error.
void random_bytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t count);

// Eight decimal digits, each one random byte modulo 10; leading zeros kept.
std::string random_numeric_code();

}  // namespace vantrel

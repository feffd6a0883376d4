// Random cross-checks against OpenSSL as an independent oracle, on every
// kernel this processor supports.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/sha.h>

#include <memory>
#include <random>
#include <vector>

#include "transport/crypto.h"
#include "transport/crypto_dispatch.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto_detail::SimdLevel;

// Each test seeds its own generator with a constant, and the standard fixes the sequence of
// mt19937_64, so a failing case comes back on the next run.
Bytes random_data(std::mt19937_64& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& b) {
    // The size isn't checked here: b must hold at least N bytes, and it must outlive the span,
    // which only points into it.
    return std::span<const std::uint8_t, N>(b.data(), N);
}

std::vector<SimdLevel> all_levels() {
    std::vector<SimdLevel> v;
    // Walks the enum by number, so its values must run without gaps from 0 to the highest
    // supported level.
    for (int l = 0; l <= int(crypto_detail::supported_simd_level()); ++l) v.push_back(SimdLevel(l));
    return v;
}

// The forced level outlasts the test that set it. Resetting it in a destructor also covers a
// failed ASSERT, which returns from the test body early.
struct RestoreLevel {
    ~RestoreLevel() { crypto_detail::force_simd_level(crypto_detail::supported_simd_level()); }
};

// Lengths 0..3000 step by step at first, then sparser, and a few large ones.
std::vector<std::size_t> test_lengths() {
    std::vector<std::size_t> v;
    // Runs 0, 1, ... 300, then 307, 314 and so on to 2995. The step of 7 shares no factor with 16
    // or 64, so the sparse part still meets every remainder of a block.
    for (std::size_t n = 0; n <= 3000; n += (n < 300 ? 1 : 7)) v.push_back(n);
    for (std::size_t n : {8191u, 65536u, 100003u, 1u << 20}) v.push_back(n);
    return v;
}

// Returns the ciphertext with the 16-byte tag behind it. The checks are EXPECT because ASSERT
// can't be used in a function that returns a value.
Bytes openssl_seal(const Bytes& key, const Nonce12& nonce, const Bytes& plain) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    Bytes out(plain.size() + 16);
    int len = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()), 1);
    // Skipped for an empty record, which leaves len at 0 so that the final call still gets a valid
    // position.
    if (!plain.empty()) EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), int(plain.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len), 1);
    // The tag can be read only after the final call. This is a stream cipher, so that call adds no
    // bytes and the tag starts at plain.size().
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size()), 1);
    return out;
}

TEST(CryptoOracleTest, Sha256AndHmac) {
    std::mt19937_64 rng(101);
    RestoreLevel restore;
    for (SimdLevel level : all_levels()) {
        crypto_detail::force_simd_level(level);
        for (std::size_t n : test_lengths()) {
            const Bytes data = random_data(rng, n);
            Digest ours = sha256(data);
            Digest ref;
            SHA256(data.data(), data.size(), ref.data());
            ASSERT_EQ(ours, ref) << int(level) << " sha256 length " << n;

            // Key lengths from 0 to 199 fall on both sides of the 64-byte block, above which HMAC
            // hashes the key first.
            const Bytes key = random_data(rng, rng() % 200);
            Digest mac;
            unsigned mac_len = 0;
            HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), mac.data(), &mac_len);
            ASSERT_EQ(hmac_sha256(key, data), mac) << int(level) << " hmac key " << key.size() << " length " << n;
        }
    }
}

TEST(CryptoOracleTest, Hkdf) {
    std::mt19937_64 rng(202);
    for (int i = 0; i < 300; ++i) {
        const Bytes salt = random_data(rng, rng() % 100), ikm = random_data(rng, 1 + rng() % 100),  // OpenSSL needs key material
                    info = random_data(rng, rng() % 100);
        // Lengths from 1 to 400 need up to 13 blocks of 32 bytes, the last one often cut short.
        const std::size_t length = 1 + rng() % 400;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                        EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()), 1);
        // OpenSSL takes no empty salt; leaving it unset means the same zero salt.
        if (!salt.empty()) ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), int(salt.size())), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), int(ikm.size())), 1);
        ASSERT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), int(info.size())), 1);
        Bytes ref(length);
        std::size_t out_len = length;
        ASSERT_EQ(EVP_PKEY_derive(ctx.get(), ref.data(), &out_len), 1);
        // OpenSSL's derive call does extract and expand in one go; ours are two calls, so the key
        // from the first is fed to the second.
        const Digest prk = hkdf_extract(salt, ikm);
        ASSERT_EQ(hkdf_expand(prk, info, length), ref) << i;
    }
}

TEST(CryptoOracleTest, X25519) {
    std::mt19937_64 rng(303);
    for (int i = 0; i < 300; ++i) {
        const Bytes secret = random_data(rng, 32);
        Bytes peer = random_data(rng, 32);
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> priv(
            EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32), EVP_PKEY_free);
        ASSERT_TRUE(priv);
        // Public key.
        Key32 ref_pub;
        std::size_t len = 32;
        ASSERT_EQ(EVP_PKEY_get_raw_public_key(priv.get(), ref_pub.data(), &len), 1);
        ASSERT_EQ(x25519_public_key(fixed<32>(secret)), ref_pub) << i;
        // Shared secret with a random point (top bit set half of the time).
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pub(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32), EVP_PKEY_free);
        ASSERT_TRUE(pub);
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_derive_init(ctx.get()), 1);
        ASSERT_EQ(EVP_PKEY_derive_set_peer(ctx.get(), pub.get()), 1);
        Key32 ref;
        // The length is both input and output of the OpenSSL calls, so it is set again before it
        // is reused.
        len = 32;
        // OpenSSL refuses an all-zero result; a random point never gives one.
        ASSERT_EQ(EVP_PKEY_derive(ctx.get(), ref.data(), &len), 1);
        ASSERT_EQ(x25519(fixed<32>(secret), fixed<32>(peer)), ref) << i;
    }
}

// The whole record: our seal with empty associated data against OpenSSL's
// ChaCha20-Poly1305 with the same key and record nonce; then our open.
TEST(CryptoOracleTest, RecordConstruction) {
    std::mt19937_64 rng(404);
    RestoreLevel restore;
    for (SimdLevel level : all_levels()) {
        crypto_detail::force_simd_level(level);
        for (std::size_t n : test_lengths()) {
            const Bytes key = random_data(rng, 32);
            // The shift by 0 to 63 bits spreads the counters over small and large values; a plain
            // 64-bit draw would hardly ever be small.
            const std::uint64_t counter = rng() >> (rng() % 64);
            const Nonce12 nonce = record_nonce(counter);
            const Bytes plain = random_data(rng, n);
            const Bytes ref = openssl_seal(key, nonce, plain);

            // Sealing works in place, so a copy is used and plain stays as the reference for the
            // opened record.
            Bytes data = plain;
            const Tag16 tag = aead_seal(fixed<32>(key), nonce, data);
            ASSERT_TRUE(std::equal(data.begin(), data.end(), ref.begin())) << int(level) << " length " << n;
            // ref holds n bytes of ciphertext and then the tag, so the tag is compared from offset
            // n.
            ASSERT_TRUE(std::equal(tag.begin(), tag.end(), ref.begin() + n)) << int(level) << " length " << n;
            // Must come before the open: the tag covers the ciphertext, and aead_open turns data
            // back into plain text.
            ASSERT_EQ(poly1305_tag(fixed<32>(key), nonce, data), tag);
            ASSERT_TRUE(aead_open(fixed<32>(key), nonce, data, tag));
            ASSERT_EQ(data, plain);
        }
    }
}

}  // namespace
}  // namespace vantrel

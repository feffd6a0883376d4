// The key schedule, the records and the password proof against OpenSSL on
// random inputs.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <random>

#include "transport/secure.h"
#include "support/secure_channel.h"

namespace vantrel {
namespace {

using namespace secure_testing;

// Keeps the low 8 bits of each draw. The tests seed the generator with constants, so each run sees
// the same inputs and a failure can be repeated.
Bytes random_bytes_of(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes openssl_hkdf(const Bytes& salt, const Bytes& ikm, std::string_view info, std::size_t len) {
    Bytes out(len);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // Must come before the setters, which need a context already initialised for derivation. These
    // are EXPECT checks because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                          static_cast<int>(info.size())),
              1);
    // Passes the buffer size in and receives the derived length.
    std::size_t n = len;
    EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &n), 1);
    EVP_PKEY_CTX_free(ctx);
    return out;
}

// ChaCha20-Poly1305 of RFC 8439 with empty associated data; decrypt=true
// checks the tag (the last 16 bytes of `in`) and returns nullopt on mismatch.
std::optional<Bytes> openssl_aead(const Key32& key, std::uint64_t counter, const Bytes& in, bool decrypt) {
    // The counter must match the position of the record under its key, or the tag check fails.
    const Nonce12 nonce = record_nonce(counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const int enc = decrypt ? 0 : 1;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data(), enc), 1);
    // For decryption the input must hold at least the 16 tag bytes, or the unsigned subtraction
    // wraps.
    const std::size_t body = decrypt ? in.size() - 16 : in.size();
    Bytes out(body + 16);
    int n = 0;
    if (body > 0) EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(body));
    if (decrypt) {
        // The expected tag has to be set before the final call, which does the comparison. The
        // cast is needed because the control call takes a non-const pointer.
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<std::uint8_t*>(in.data() + body));
    }
    int fin = 0;
    const bool ok = EVP_CipherFinal_ex(ctx, out.data() + n, &fin) == 1;
    // The tag exists only after the final call; it goes right behind the ciphertext, in the 16
    // spare bytes of out.
    if (!decrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + body);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    if (decrypt) out.resize(body);
    return out;
}

TEST(SecureOracleTest, SessionKeysAreOpenSslHkdf) {
    std::mt19937 rng(11);
    for (int i = 0; i < 50; ++i) {
        const Bytes salt = random_bytes_of(rng, 32);
        const Bytes ikm = random_bytes_of(rng, 64);
        const auto ours = derive_session_keys(salt, ikm);
        // The label is part of the key derivation, so changing one character of it in either place
        // gives different keys.
        EXPECT_EQ(Bytes(ours.begin(), ours.end()), openssl_hkdf(salt, ikm, "kivra v1 session keys", 64));
    }
}

TEST(SecureOracleTest, RecordsAreOpenSslChaCha20Poly1305BothWays) {
    std::mt19937 rng(12);
    // The sizes sit on and beside the 16-byte block of Poly1305 and the 64-byte block of ChaCha20,
    // up to the largest plaintext of one record.
    const std::size_t sizes[] = {1, 15, 16, 63, 64, 65, 1000, 65536, MAX_RECORD_PLAINTEXT};
    for (int round = 0; round < 3; ++round) {
        Key32 key{};
        for (auto& b : key) b = static_cast<std::uint8_t>(rng());
        // Shared with the sink, so the test can still read the bytes after the writer has taken
        // ownership of the sink.
        auto out = std::make_shared<Bytes>();
        SecureWriter writer(std::make_unique<MemorySink>(out), key);
        Bytes theirs;  // the same plaintexts sealed by OpenSSL
        Bytes all_plain;
        std::uint64_t counter = 0;
        for (std::size_t n : sizes) {
            const Bytes plain = random_bytes_of(rng, n);
            const std::size_t at = out->size();
            ASSERT_TRUE(writer.write_all(plain));
            const Bytes rec(out->begin() + static_cast<std::ptrdiff_t>(at), out->end());
            // A 4-byte length, the ciphertext and the 16-byte tag: 1 byte of plaintext makes a
            // 21-byte record.
            ASSERT_EQ(rec.size(), 4 + n + 16);
            const auto opened = openssl_aead(key, counter, Bytes(rec.begin() + 4, rec.end()), true);
            ASSERT_TRUE(opened) << n;
            EXPECT_EQ(*opened, plain) << n;

            const auto sealed = openssl_aead(key, counter, plain, false);
            // The length counts the tag but not itself: 1000 bytes give 1016 = 0x3f8, written f8
            // 03 00 00.
            const std::uint32_t len = static_cast<std::uint32_t>(n + 16);
            for (int i = 0; i < 4; ++i) theirs.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
            theirs.insert(theirs.end(), sealed->begin(), sealed->end());
            all_plain.insert(all_plain.end(), plain.begin(), plain.end());
            // Goes up by one per record and starts at 0 again with each new key, in step with the
            // writer.
            ++counter;
        }
        // With key, nonce and plaintext equal, the cipher has just one possible output, so the two
        // streams can be compared byte for byte.
        EXPECT_EQ(theirs, *out);
        SecureReader reader(std::make_unique<MemorySource>(theirs, 7777), key);
        Bytes back(all_plain.size());
        // One read spans all nine records, so the reader must join them in order.
        ASSERT_TRUE(reader.read_exact(back));
        EXPECT_EQ(back, all_plain);
    }
}

TEST(SecureOracleTest, PasswordProofIsOpenSslHmac) {
    std::mt19937 rng(13);
    // HMAC pads keys of up to 64 bytes and hashes longer ones first, so 63, 64 and 65 test both
    // sides of that limit.
    for (std::size_t len : {0u, 1u, 8u, 63u, 64u, 65u, 200u}) {
        const Bytes pw = random_bytes_of(rng, len);
        const Bytes nonce = random_bytes_of(rng, 32);
        const Bytes transcript = random_bytes_of(rng, 32);
        // The order matters: the nonce comes first, then the transcript.
        Bytes msg = nonce;
        msg.insert(msg.end(), transcript.begin(), transcript.end());
        std::uint8_t mac[32];
        unsigned int mac_len = 0;
        HMAC(EVP_sha256(), pw.data(), static_cast<int>(pw.size()), msg.data(), msg.size(), mac, &mac_len);
        // Built from iterators, so zero bytes in the random password are kept.
        const std::string password(pw.begin(), pw.end());
        const Digest ours = password_proof(password, std::span<const std::uint8_t, 32>(nonce.data(), 32),
                                           std::span<const std::uint8_t, 32>(transcript.data(), 32));
        EXPECT_EQ(Bytes(ours.begin(), ours.end()), Bytes(mac, mac + 32)) << len;
    }
}

}  // namespace
}  // namespace vantrel

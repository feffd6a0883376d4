// Published vectors (FIPS 180-4, RFC 4231, RFC 5869, RFC 7748, RFC 8439) and
// properties of the primitives, run on every kernel this processor supports.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transport/crypto.h"
#include "transport/crypto_dispatch.h"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using crypto_detail::SimdLevel;

Bytes hex(std::string_view h) {
    Bytes out;
    // Setting bit 0x20 makes a letter lower case, so 'B' and 'b' both give 11. Other characters
    // aren't rejected, so the vectors must be clean hex. "4b" becomes 4 << 4 | 11, the byte 0x4b.
    auto nib = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::uint8_t(nib(h[i]) << 4 | nib(h[i + 1])));
    return out;
}

// Takes any range of bytes, so digests, keys, tags and spans can be compared as text and a failure
// prints readable hex.
template <class C>
std::string to_hex(const C& c) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : c) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The upper end is left out: range_bytes(0xf0, 0xfa) gives the ten bytes f0 to f9.
Bytes range_bytes(int from, int to) {
    Bytes b;
    for (int i = from; i < to; ++i) b.push_back(std::uint8_t(i));
    return b;
}

template <std::size_t N>
std::span<const std::uint8_t, N> fixed(const Bytes& b) {
    // A wrong size is reported, but the function goes on. The span points into b, so passing a
    // temporary is fine within one call expression, while a stored result would dangle.
    EXPECT_EQ(b.size(), N);
    return std::span<const std::uint8_t, N>(b.data(), N);
}

// The generator is passed in with a constant seed, so the same data comes back on every run and a
// failing length can be repeated.
Bytes random_data(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = std::uint8_t(rng());
    return b;
}

// Every kernel level the processor runs, scalar first; restores the best on exit.
class AllLevels {
public:
    // Runs on an early return from a failed ASSERT too, so a forced kernel doesn't leak into the
    // tests that follow.
    ~AllLevels() { crypto_detail::force_simd_level(crypto_detail::supported_simd_level()); }
    std::vector<SimdLevel> levels() const {
        std::vector<SimdLevel> v;
        // Counts through the enum by number, which needs its values to be consecutive from 0.
        for (int l = 0; l <= int(crypto_detail::supported_simd_level()); ++l) v.push_back(SimdLevel(l));
        return v;
    }
};

// Gives failure messages a readable kernel name. The "?" covers a value without a case of its own.
std::string level_name(SimdLevel l) {
    switch (l) {
        case SimdLevel::Scalar: return "scalar";
        case SimdLevel::Ssse3: return "ssse3";
        case SimdLevel::Avx2: return "avx2";
        case SimdLevel::Avx512: return "avx512vl";
    }
    return "?";
}

// 114 bytes: one full 64-byte ChaCha20 block and a tail of 50, so the tests that use it go through
// a partial last block.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
    "sunscreen would be it.";

// ---------------------------------------------------------------------------
// SHA-256

TEST(Sha256Test, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    // The lengths sit around the padding limit. A message is followed by one marker byte and an
    // 8-byte length, so 55 + 1 + 8 = 64 still fits one block and 56 needs a second. 119 and 120
    // are the same edge one block later, and 63 to 65 surround the block size itself.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits in the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    AllLevels all;
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        for (const Case& c : cases)
            EXPECT_EQ(to_hex(sha256(text(c.input))), c.digest) << level_name(level) << " length " << c.input.size();
    }
}

TEST(Sha256Test, KernelsAgreeOnEveryLength) {
    std::mt19937 rng(1);
    // 4173 bytes are 65 full blocks and 13 more, enough to keep a kernel that works on several
    // blocks at once busy and still leave a tail.
    const Bytes data = random_data(rng, 4096 + 77);
    AllLevels all;
    // The expected digests must come from the scalar code, so it is forced before the first hash
    // and the other levels only afterwards.
    crypto_detail::force_simd_level(SimdLevel::Scalar);
    std::vector<Digest> expected;
    // Starts at length 0 so that the index in expected equals the length, which the loop below
    // relies on.
    for (std::size_t n = 0; n <= 300; ++n) expected.push_back(sha256(std::span(data).first(n)));
    const Digest expected_big = sha256(data);
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        for (std::size_t n = 0; n <= 300; ++n)
            ASSERT_EQ(sha256(std::span(data).first(n)), expected[n]) << level_name(level) << " length " << n;
        EXPECT_EQ(sha256(data), expected_big) << level_name(level);
    }
}

// ---------------------------------------------------------------------------
// HMAC-SHA-256 and HKDF

TEST(HmacTest, Rfc4231Vectors) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;  // a prefix when the RFC truncates the output
    };
    // The keys of 131 bytes exceed the 64-byte block and are hashed first, the others are padded
    // with zeros. The truncation case lists only 16 of the 32 bytes.
    const Case cases[] = {
        {Bytes(20, 0x0b), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {range_bytes(1, 26), Bytes(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {Bytes(20, 0x0c), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        {Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {Bytes(131, 0xaa),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key "
              "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) {
        std::string got = to_hex(hmac_sha256(c.key, c.data));
        // Cuts our result to the length of the listed text: 32 hex digits for the truncated case,
        // all 64 for the rest.
        EXPECT_EQ(got.substr(0, std::strlen(c.mac)), c.mac) << "key length " << c.key.size();
    }
}

// HMAC fills a short key with zero bytes up to the block size, so no key and 64 zeros must give
// the same MAC.
TEST(HmacTest, EmptyKeyIsSixtyFourZeroBytes) {
    const Bytes msg = text("nonce and transcript");
    EXPECT_EQ(hmac_sha256({}, msg), hmac_sha256(Bytes(64, 0), msg));
    // The character "0" is the byte 0x30, not a zero byte, so this key differs after padding.
    EXPECT_NE(hmac_sha256({}, msg), hmac_sha256(text("0"), msg));
}

TEST(HmacTest, LongKeyIsReplacedByItsDigest) {
    const Bytes key = range_bytes(0, 100);
    // 100 bytes are more than one block, so the key is replaced by its 32-byte digest, which is
    // then padded like any short key.
    const Digest kd = sha256(key);
    const Bytes msg = text("message");
    EXPECT_EQ(hmac_sha256(key, msg), hmac_sha256(kd, msg));
    // A 64-byte key is used as it is, not hashed.
    const Bytes key64 = range_bytes(0, 64);
    // Pins the limit at "more than 64". If a key of exactly one block were hashed as well, both
    // sides would be equal.
    EXPECT_NE(hmac_sha256(key64, msg), hmac_sha256(sha256(key64), msg));
}

TEST(HkdfTest, Rfc5869Vectors) {
    struct Case {
        Bytes ikm, salt, info;
        std::size_t length;
        const char* prk;
        const char* okm;
    };
    // 42 bytes take two blocks of 32 with the second cut to 10, and 82 bytes take three with the
    // last cut to 18. The third case has neither salt nor info.
    const Case cases[] = {
        {Bytes(22, 0x0b), range_bytes(0, 13), range_bytes(0xf0, 0xfa), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range_bytes(0, 0x50), range_bytes(0x60, 0xb0), range_bytes(0xb0, 0x100), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275"
         "600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {Bytes(22, 0x0b), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases) {
        const Digest prk = hkdf_extract(c.salt, c.ikm);
        // The intermediate key is checked on its own, so a failure tells whether extract or expand
        // went wrong.
        EXPECT_EQ(to_hex(prk), c.prk);
        EXPECT_EQ(to_hex(hkdf_expand(prk, c.info, c.length)), c.okm);
    }
}

TEST(HkdfTest, ShorterOutputIsPrefixOfLonger) {
    const Digest prk = hkdf_extract(text("salt"), text("input key material"));
    const Bytes info = text("kivra v1 session keys");
    // 255 blocks of 32 bytes, 8160 in all, is the most HKDF can give, because its block counter is
    // one byte that starts at 1.
    const std::vector<std::uint8_t> full = hkdf_expand(prk, info, 255 * 32);
    // An ASSERT, since the iterators below would run past the end of a shorter vector.
    ASSERT_EQ(full.size(), 255u * 32);
    // Lengths just below, at and above multiples of 32 test the cut in the last block. Each block
    // depends only on those before it, so asking for less mustn't change what is returned.
    for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 64u, 65u, 1000u})
        EXPECT_EQ(hkdf_expand(prk, info, n), Bytes(full.begin(), full.begin() + n)) << n;
}

// ---------------------------------------------------------------------------
// X25519

TEST(X25519Test, Rfc7748Vectors) {
    struct Case {
        const char* scalar;
        const char* u;
        const char* out;
    };
    const Case cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // The u-coordinate has bit 255 set, which must be ignored.
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const Case& c : cases) {
        const Bytes k = hex(c.scalar), u = hex(c.u);
        EXPECT_EQ(to_hex(x25519(fixed<32>(k), fixed<32>(u))), c.out);
    }
}

TEST(X25519Test, IteratedVector) {
    // Only the first byte is 9 and the rest are zero, which in little-endian order is the base
    // point u = 9.
    Key32 k{9}, u{9};
    for (int i = 1; i <= 1000; ++i) {
        // Kept aside because the old k must become the next u before k is overwritten.
        Key32 next = x25519(k, u);
        u = k;
        k = next;
        // The value after one step separates a plainly wrong multiplication from an error that
        // only shows up over many rounds.
        if (i == 1) EXPECT_EQ(to_hex(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
    EXPECT_EQ(to_hex(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");
}

TEST(X25519Test, DiffieHellmanVector) {
    const Bytes a = hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Bytes b = hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const Key32 pa = x25519_public_key(fixed<32>(a));
    const Key32 pb = x25519_public_key(fixed<32>(b));
    EXPECT_EQ(to_hex(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const char* shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    // Each side combines its own secret with the other's public key, and both orders must meet in
    // the same value.
    EXPECT_EQ(to_hex(x25519(fixed<32>(a), pb)), shared);
    EXPECT_EQ(to_hex(x25519(fixed<32>(b), pa)), shared);
}

TEST(X25519Test, TopBitOfUIsIgnored) {
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        Bytes k = random_data(rng, 32), u = random_data(rng, 32);
        // Clearing the top bit here and setting it in the copy makes the two inputs differ in bit
        // 255 alone.
        u[31] &= 0x7f;
        Bytes u_high = u;
        u_high[31] |= 0x80;
        EXPECT_EQ(x25519(fixed<32>(k), fixed<32>(u)), x25519(fixed<32>(k), fixed<32>(u_high)));
    }
}

TEST(X25519Test, NonCanonicalUIsReducedAndResultIsCanonical) {
    const Bytes k = hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
    // p + 9 = 2^255 - 10 is the same field element as 9.
    Bytes p_plus_9(32, 0xff);
    // p is 2^255 - 19, so in little-endian order it starts with 0xed, ends with 0x7f and has 0xff
    // between. Adding 9 changes only the first byte, to 0xf6, with no carry.
    p_plus_9[0] = 0xf6;
    p_plus_9[31] = 0x7f;
    // x25519_public_key multiplies the base point 9, so equality shows that the larger encoding
    // was reduced to 9.
    EXPECT_EQ(x25519(fixed<32>(k), fixed<32>(p_plus_9)), x25519_public_key(fixed<32>(k)));
    // u = 0 (and p itself, its other encoding) gives the all-zero result the
    // channel refuses; the output is the canonical zero, not p.
    Bytes p_bytes(32, 0xff);
    p_bytes[0] = 0xed;
    p_bytes[31] = 0x7f;
    EXPECT_EQ(x25519(fixed<32>(k), fixed<32>(Bytes(32, 0))), Key32{});
    EXPECT_EQ(x25519(fixed<32>(k), fixed<32>(p_bytes)), Key32{});
}

// ---------------------------------------------------------------------------
// ChaCha20

TEST(ChaCha20Test, BlockFunctionVector) {
    const Bytes key = range_bytes(0, 32);
    const Bytes nonce = hex("000000090000004a00000000");
    // A direct call for block 1, with no message involved; the stream tests below use this
    // function as their reference.
    EXPECT_EQ(to_hex(chacha20_block(fixed<32>(key), 1, fixed<12>(nonce))),
              "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b02a2b5"
              "129cd1de164eb9cbd083e8a2503c4e");
}

TEST(ChaCha20Test, EncryptionVector) {
    const Bytes key = range_bytes(0, 32);
    const Bytes nonce = hex("000000000000004a00000000");
    const char* expected =
        "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b3571639d6"
        "24e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab77937365af90bbf74a3"
        "5be6b40b8eedf2785e42874d";
    AllLevels all;
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        // The cipher overwrites its buffer, so each level starts from a fresh copy of the text.
        Bytes data = text(kSunscreen);
        chacha20_xor(fixed<32>(key), 1, fixed<12>(nonce), data);
        EXPECT_EQ(to_hex(data), expected) << level_name(level);
    }
}

// The keystream of chacha20_xor is the block function, block after block, on
// every kernel and every length, across the 2^32 wrap of the counter too.
TEST(ChaCha20Test, StreamEqualsBlocksOnEveryKernel) {
    std::mt19937 rng(3);
    const Bytes key = random_data(rng, 32), nonce = random_data(rng, 12);
    // 2573 bytes are 40 full blocks and 13 bytes more, so the stream ends inside a block.
    const Bytes plain = random_data(rng, 64 * 40 + 13);
    // From 0xfffffff0, sixteen blocks use up the counter and the seventeenth has counter 0, so the
    // wrap falls inside the data.
    for (std::uint32_t start : {0u, 1u, 0xfffffff0u}) {
        Bytes reference = plain;
        for (std::size_t off = 0; off < reference.size(); off += 64) {
            // The sum is 32 bits wide and wraps by itself: 0xfffffff0 + 16 is 0, just as the
            // stream has to continue.
            auto ks = chacha20_block(fixed<32>(key), start + std::uint32_t(off / 64), fixed<12>(nonce));
            // The min keeps the last round within the 13 bytes that are left.
            for (std::size_t i = off; i < std::min(off + 64, reference.size()); ++i) reference[i] ^= ks[i - off];
        }
        AllLevels all;
        for (SimdLevel level : all.levels()) {
            crypto_detail::force_simd_level(level);
            // Tries every length up to 600, then steps of 37, an odd number, so that the lengths
            // keep ending at different places within a block.
            for (std::size_t n = 0; n <= plain.size(); n += (n < 600 ? 1 : 37)) {
                Bytes data(plain.begin(), plain.begin() + n);
                chacha20_xor(fixed<32>(key), start, fixed<12>(nonce), data);
                // A keystream byte depends on its position and not on the total length, so the
                // first n bytes of one long reference serve for all lengths.
                ASSERT_TRUE(std::equal(data.begin(), data.end(), reference.begin()))
                    << level_name(level) << " start " << start << " length " << n;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Poly1305 and the AEAD

TEST(Poly1305Test, MacVector) {
    const Bytes key = hex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    AllLevels all;
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        // The text is 34 bytes: two full 16-byte blocks and a partial one of 2 bytes.
        EXPECT_EQ(to_hex(crypto_detail::poly1305_mac(fixed<32>(key), text("Cryptographic Forum Research Group"))),
                  "a8061dc1305136c6c22b8baf0c0127a9")
            << level_name(level);
    }
}

// Accumulators near 2^130 - 5: keys and messages of all ones exercise the
// final reduction and the carries (cases of the RFC's appendix A.3).
TEST(Poly1305Test, ReductionEdgeCases) {
    struct Case {
        const char* key;
        const char* msg;
        const char* tag;
    };
    // First case: the 16 bytes of ff plus the added 2^128 bit are 2^129 - 1, times r = 2 is 2^130
    // - 2, and modulo 2^130 - 5 that leaves 3. The fourth case reaches 2^130 - 6, one below the
    // modulus, so it must not be reduced; its low 128 bits start with fa. The second adds a key
    // half of all ones, and the carry out of 128 bits has to be dropped.
    const Case cases[] = {
        {"0200000000000000000000000000000000000000000000000000000000000000", "ffffffffffffffffffffffffffffffff",
         "03000000000000000000000000000000"},
        {"02000000000000000000000000000000ffffffffffffffffffffffffffffffff", "02000000000000000000000000000000",
         "03000000000000000000000000000000"},
        {"0100000000000000000000000000000000000000000000000000000000000000",
         "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff11000000000000000000000000000000",
         "05000000000000000000000000000000"},
        {"0200000000000000000000000000000000000000000000000000000000000000", "fdffffffffffffffffffffffffffffff",
         "faffffffffffffffffffffffffffffff"},
        {"0100000000000000040000000000000000000000000000000000000000000000",
         "e33594d7505e43b900000000000000003394d7505e4379cd0100000000000000"
         "0000000000000000000000000000000001000000000000000000000000000000",
         "14000000000000005500000000000000"},
    };
    AllLevels all;
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        for (const Case& c : cases) {
            const Bytes key = hex(c.key);
            EXPECT_EQ(to_hex(crypto_detail::poly1305_mac(fixed<32>(key), hex(c.msg))), c.tag)
                << level_name(level) << " " << c.msg;
        }
    }
}

// h as the canonical residue modulo 2^130 - 5, for comparing accumulators
// kept in different partially reduced forms.
std::array<std::uint64_t, 3> poly_residue(const crypto_detail::Poly1305State& st) {
    __extension__ typedef unsigned __int128 u128;
    // The accumulator is three 64-bit words, lowest first. The lower two are joined so that one
    // comparison and one carry are enough.
    u128 lo = u128(st.h[0]) | u128(st.h[1]) << 64;
    std::uint64_t hi = st.h[2];
    // The low 128 bits of p; its upper part is 3, since 2^130 is 4 * 2^128. All ones minus 4 is
    // 2^128 - 5.
    const u128 p_lo = ~u128(0) - 4;  // p = 3 * 2^128 + (2^128 - 5)
    while (hi > 3 || (hi == 3 && lo >= p_lo)) {
        // h - p = h - 2^130 + 5
        hi -= 4;
        // For h equal to p, hi is 3 and hi - 4 wraps round to all ones; lo + 5 then overflows to
        // 0, and the carry brings hi back to 0. Unsigned wrap is defined, so the step is right for
        // hi == 3 as well as for larger values.
        u128 sum = lo + 5;
        if (sum < lo) hi += 1;
        lo = sum;
    }
    return {std::uint64_t(lo), std::uint64_t(lo >> 64), hi};
}

// The vector kernel picks up any accumulator left by an earlier call, as a
// MAC over several calls needs.
TEST(Poly1305Test, VectorKernelContinuesFromAnyState) {
#if defined(VANTREL_CRYPTO_HAVE_SIMD)
    // The AVX2 function is called directly below, without going through the dispatcher, so an
    // older processor has to leave here.
    if (crypto_detail::supported_simd_level() < SimdLevel::Avx2) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(13);
    for (int trial = 0; trial < 50; ++trial) {
        const Bytes key = random_data(rng, 32);
        // Each part is 0 to 39 blocks. Zero is meant to occur: a call without blocks must leave
        // the accumulator as it is.
        const std::size_t first = rng() % 40, second = rng() % 40;
        const Bytes msg = random_data(rng, (first + second) * 16);
        // Both states start from zero, so the only difference between them is the kernel and how
        // the message is split.
        crypto_detail::Poly1305State scalar{}, vector{};
        // Loads the first eight key bytes in little-endian order, whatever the host's layout. The
        // mask is Poly1305's clamp, which clears the top four bits of bytes 3 and 7 and the low
        // two bits of byte 4.
        scalar.r[0] = vector.r[0] = (std::uint64_t(key[0]) | std::uint64_t(key[1]) << 8 |
                                     std::uint64_t(key[2]) << 16 | std::uint64_t(key[3]) << 24 |
                                     std::uint64_t(key[4]) << 32 | std::uint64_t(key[5]) << 40 |
                                     std::uint64_t(key[6]) << 48 | std::uint64_t(key[7]) << 56) &
                                    0x0FFFFFFC0FFFFFFF;
        // The same for the upper half, where the clamp also clears the low two bits of byte 8. The
        // kernels get r as it stands here, so the clamp has to be applied by hand.
        scalar.r[1] = vector.r[1] = (std::uint64_t(key[8]) | std::uint64_t(key[9]) << 8 |
                                     std::uint64_t(key[10]) << 16 | std::uint64_t(key[11]) << 24 |
                                     std::uint64_t(key[12]) << 32 | std::uint64_t(key[13]) << 40 |
                                     std::uint64_t(key[14]) << 48 | std::uint64_t(key[15]) << 56) &
                                    0x0FFFFFFC0FFFFFFC;
        // The scalar kernel takes the message in one call, the vector kernel in two, so the second
        // must go on from what the first left.
        crypto_detail::poly1305_blocks_scalar(scalar, msg.data(), first + second);
        crypto_detail::poly1305_blocks_avx2(vector, msg.data(), first);
        // The counts are in blocks but the pointer is in bytes, hence the factor of 16.
        crypto_detail::poly1305_blocks_avx2(vector, msg.data() + first * 16, second);
        ASSERT_EQ(poly_residue(vector), poly_residue(scalar)) << first << " + " << second << " blocks";
    }
#else
    GTEST_SKIP() << "no vector kernels in this build";
#endif
}

TEST(AeadTest, Rfc8439VectorPieces) {
    const Bytes key = range_bytes(0x80, 0xa0);
    // One-time key: the first 32 bytes of block 0.
    const Bytes keygen_nonce = hex("000000000001020304050607");
    auto block0 = chacha20_block(fixed<32>(key), 0, fixed<12>(keygen_nonce));
    EXPECT_EQ(to_hex(std::span(block0).first(32)), "8ad5a08b905f81cc815040274ab29471a833b637e3fd0da508dbb8e2fdd1a646");

    // The AEAD vector carries associated data, which records never have: check
    // its encryption and its MAC with our pieces.
    const Bytes nonce = hex("070000004041424344454647");
    const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
    Bytes ct = text(kSunscreen);
    // The text starts at counter 1, because block 0 of the same nonce provides the one-time MAC
    // key below.
    chacha20_xor(fixed<32>(key), 1, fixed<12>(nonce), ct);
    EXPECT_EQ(to_hex(ct),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de"
              "0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b"
              "7a9de576d26586cec64b6116");
    auto otk = chacha20_block(fixed<32>(key), 0, fixed<12>(nonce));
    Bytes mac_data = aad;
    // Pads the 12 bytes of associated data to one full block.
    mac_data.resize(16, 0);
    mac_data.insert(mac_data.end(), ct.begin(), ct.end());
    // The padded associated data already fills whole blocks, so rounding up the total pads just
    // the ciphertext: 16 + 114 = 130 becomes 144.
    mac_data.resize((mac_data.size() + 15) / 16 * 16, 0);
    // Both lengths follow as 8-byte little-endian numbers and count the bytes before padding, 12
    // and 114. That brings the MAC input to 160 bytes.
    for (std::uint64_t len : {std::uint64_t(aad.size()), std::uint64_t(ct.size())})
        for (int i = 0; i < 8; ++i) mac_data.push_back(std::uint8_t(len >> (8 * i)));
    // Only the first 32 of the block's 64 bytes form the one-time key.
    EXPECT_EQ(to_hex(crypto_detail::poly1305_mac(std::span<const std::uint8_t, 32>(otk.data(), 32), mac_data)),
              "1ae10b594f09e26a7e902ecbd0600691");
}

// Four zero bytes come first, then the counter in little-endian order, so 5 puts its byte at index
// 4. Changing the layout would change every sealed record.
TEST(AeadTest, RecordNonceLayout) {
    EXPECT_EQ(to_hex(record_nonce(0)), "000000000000000000000000");
    EXPECT_EQ(to_hex(record_nonce(5)), "000000000500000000000000");
    EXPECT_EQ(to_hex(record_nonce(0x0102030405060708)), "000000000807060504030201");
}

// Records with empty associated data, as an independent ChaCha20-Poly1305
// implementation produces them.
TEST(AeadTest, RecordVectors) {
    struct Case {
        std::uint64_t counter;
        std::string plain;
        const char* sealed;  // ciphertext followed by the tag
    };
    // An empty record still has a tag, so its sealed form is those 16 bytes alone.
    const Case cases[] = {
        {0, "", "3ae5d3f2a376d317eaea5aef0215ba54"},
        {5, kSunscreen,
         "7f8db7f7e5285da342902d71595835a01963dcedab1d00ded59ae59766ef1403046888b990930336c170ca382a6a10b037aa2e"
         "0d6d25117ee1df5c473d683122c9b3e2baf56f33c5274c80b4a1cc2fd25675eb3f0b4bcb736d6972b5c8b6d34bae44558bf50a"
         "30a87280cb92066310e20662d80485c82f6006b4f2ea71d8ece4688b"},
    };
    const Bytes key = range_bytes(0x80, 0xa0);
    AllLevels all;
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        for (const Case& c : cases) {
            const Nonce12 nonce = record_nonce(c.counter);
            Bytes data = text(c.plain);
            const Tag16 tag = aead_seal(fixed<32>(key), nonce, data);
            EXPECT_EQ(to_hex(data) + to_hex(tag), c.sealed) << level_name(level);
            // data is ciphertext at this point, which is what the tag covers; after the open below
            // it would be the plain text.
            EXPECT_EQ(poly1305_tag(fixed<32>(key), nonce, data), tag);
            ASSERT_TRUE(aead_open(fixed<32>(key), nonce, data, tag));
            EXPECT_EQ(data, text(c.plain));
        }
    }
}

TEST(AeadTest, DamagedRecordIsRejectedAndLeftUntouched) {
    std::mt19937 rng(11);
    const Bytes key = random_data(rng, 32);
    const Nonce12 nonce = record_nonce(42);
    const Bytes plain = random_data(rng, 300);
    Bytes sealed = plain;
    const Tag16 tag = aead_seal(fixed<32>(key), nonce, sealed);

    // The first byte, both sides of the first 16-byte MAC block boundary, and the last of the 300
    // bytes, which lies in a partial block.
    for (std::size_t pos : {std::size_t(0), std::size_t(15), std::size_t(16), std::size_t(299)}) {
        Bytes damaged = sealed;
        damaged[pos] ^= 0x01;
        const Bytes before = damaged;
        EXPECT_FALSE(aead_open(fixed<32>(key), nonce, damaged, tag)) << pos;
        // Opening works in place, so the tag has to be checked before any byte is decrypted;
        // otherwise a refused record would already be altered.
        EXPECT_EQ(damaged, before) << "data changed despite a bad tag, byte " << pos;
    }
    // The first, a middle and the last tag byte, so that a comparison of only part of the tag
    // would be noticed.
    for (std::size_t pos : {std::size_t(0), std::size_t(7), std::size_t(15)}) {
        Tag16 bad = tag;
        bad[pos] ^= 0x80;
        Bytes copy = sealed;
        EXPECT_FALSE(aead_open(fixed<32>(key), nonce, copy, bad)) << pos;
        EXPECT_EQ(copy, sealed);
    }
    // A replayed or reordered record: same bytes, another counter.
    Bytes copy = sealed;
    EXPECT_FALSE(aead_open(fixed<32>(key), record_nonce(43), copy, tag));
    // Truncated by a byte.
    Bytes shorter(sealed.begin(), sealed.end() - 1);
    // The length is part of the MAC input, so a shortened record fails under its old tag.
    EXPECT_FALSE(aead_open(fixed<32>(key), nonce, shorter, tag));
    // Another key.
    Bytes other_key = key;
    other_key[31] ^= 1;
    EXPECT_FALSE(aead_open(fixed<32>(other_key), nonce, copy, tag));
    // The same buffer has been through two refused opens; it must still be intact, and the right
    // key and nonce open it next.
    EXPECT_EQ(copy, sealed);
    EXPECT_TRUE(aead_open(fixed<32>(key), nonce, copy, tag));
    EXPECT_EQ(copy, plain);
}

// Every kernel seals to the same bytes as the scalar one, for every length up
// to 2000 and a few large ones; the bare MAC too (partial last blocks).
TEST(AeadTest, KernelsAgreeWithScalar) {
    std::mt19937 rng(5);
    const Bytes key = random_data(rng, 32);
    const Bytes plain = random_data(rng, (1 << 20) + 77);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 2000; ++n) lengths.push_back(n);
    for (std::size_t n : {4096u, 65536u + 3u, 1u << 20, (1u << 20) + 77u}) lengths.push_back(n);

    // Keeps a digest in place of each ciphertext, so the results for the megabyte records stay
    // small.
    struct Sealed {
        Digest ciphertext_digest;
        Tag16 tag;
        Tag16 mac;
        bool operator==(const Sealed&) const = default;
    };
    auto seal = [&](std::size_t n) {
        Bytes data(plain.begin(), plain.begin() + n);
        Sealed s;
        // Taken before sealing, so the bare MAC runs over the plain bytes and over partial last
        // blocks, without the AEAD's padding.
        s.mac = crypto_detail::poly1305_mac(fixed<32>(key), data);
        // The length doubles as the record counter, which gives each length a nonce of its own.
        s.tag = aead_seal(fixed<32>(key), record_nonce(n), data);
        // Must stand between seal and open, because the open restores the plain text in the same
        // buffer.
        s.ciphertext_digest = sha256(data);
        EXPECT_TRUE(aead_open(fixed<32>(key), record_nonce(n), data, s.tag));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), plain.begin()));
        return s;
    };

    AllLevels all;
    // Scalar results are collected first and serve as the reference; the index in expected follows
    // lengths.
    crypto_detail::force_simd_level(SimdLevel::Scalar);
    std::vector<Sealed> expected;
    for (std::size_t n : lengths) expected.push_back(seal(n));
    for (SimdLevel level : all.levels()) {
        crypto_detail::force_simd_level(level);
        for (std::size_t i = 0; i < lengths.size(); ++i)
            ASSERT_TRUE(seal(lengths[i]) == expected[i]) << level_name(level) << " length " << lengths[i];
    }
}

// ---------------------------------------------------------------------------
// Helpers and random values

TEST(ConstantTimeEqualTest, ComparesWholeStrings) {
    const Bytes a = range_bytes(0, 32);
    Bytes b = a;
    EXPECT_TRUE(constant_time_equal(a, b));
    // Two empty inputs count as equal.
    EXPECT_TRUE(constant_time_equal({}, {}));
    // Differences in the first, a middle and the last byte catch a comparison that leaves out
    // either end.
    for (std::size_t pos : {0u, 17u, 31u}) {
        b = a;
        b[pos] ^= 0x40;
        EXPECT_FALSE(constant_time_equal(a, b)) << pos;
    }
    // Equal content up to the shorter length isn't enough: different lengths compare as unequal.
    EXPECT_FALSE(constant_time_equal(a, std::span(a).first(31)));
}

TEST(SecureWipeTest, ZeroesTheBytes) {
    // The values 1 to 64 contain no zero, so a byte that was left alone can't pass for a wiped
    // one.
    Bytes secret = range_bytes(1, 65);
    secure_wipe(secret);
    EXPECT_EQ(secret, Bytes(64, 0));
}

TEST(RandomTest, NumericCodeHasEightDigitsAndMayStartWithZero) {
    bool leading_zero = false;
    // Each code starts with 0 with probability about 1/10; 400 draws all
    // missing it happens with probability below 1e-18.
    for (int i = 0; i < 400; ++i) {
        const std::string code = random_numeric_code();
        // Small numbers must be padded: 1234567 has to come out as "01234567", not as seven
        // digits.
        ASSERT_EQ(code.size(), 8u) << code;
        for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9') << code;
        leading_zero |= code[0] == '0';
    }
    EXPECT_TRUE(leading_zero);
}

TEST(RandomTest, BytesAreFreshEachCall) {
    const std::vector<std::uint8_t> a = random_bytes(32), b = random_bytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest draws of 32 bytes agree with a chance of 2^-256, so equality means repeated
    // output.
    EXPECT_NE(a, b);
    EXPECT_TRUE(random_bytes(0).empty());
    // A large request is filled completely (the system may serve it in parts).
    std::vector<std::uint8_t> big = random_bytes(1 << 20);
    std::size_t zeros = 0;
    for (std::uint8_t x : big) zeros += x == 0;
    // One byte in 256 is zero by chance, with a standard deviation of about 64 here, so 6000 lies
    // some 30 deviations above the mean. A zero tail of about 2000 bytes is enough to cross it.
    EXPECT_LT(zeros, 6000u);  // about 4096 expected; an unfilled tail would be far more
}

}  // namespace
}  // namespace vantrel

// Throughput of the record cipher, X25519 and SHA-256 against OpenSSL in the
// same binary. Besides the framework's own timing of our code, each benchmark
// times ours and the OpenSSL reference alternately in short rounds, best round
// of each, and reports ratio = ours / OpenSSL: absolute speeds drift on a
// shared machine, the alternation keeps both under the same load.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "transport/crypto.h"
#include "transport/crypto_dispatch.h"

// Live heap bytes and their peak, to show what the one-shot hash allocates.
namespace {
// Sum of the sizes asked for, without the 16 header bytes of each block.
std::atomic<long long> g_live{0};
// High-water mark of g_live; BM_Sha256_64MiB sets it back to the current level before it measures.
std::atomic<long long> g_peak{0};
}  // namespace

// Puts the requested size in a 16-byte header ahead of the block, so that delete can subtract the
// same amount. A request for 100 bytes takes 116 from malloc, stores 100 at the start and returns
// the address 16 bytes in; a 16-byte header keeps malloc's 16-byte alignment.
void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    // The atomic += returns the new total, so each thread goes on with the level its own
    // allocation produced.
    long long live = g_live += (long long)n;
    long long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
    // has stored one at least as high. With live 500 and peak 300 it writes 500; if 600 gets in
    // first, peak becomes 600 and nothing is written.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    // Deleting null is legal and must do nothing; there is no header in front of it to read.
    if (!p) return;
    // Steps back to the address malloc returned, the only one that free accepts.
    char* base = static_cast<char*>(p) - 16;
    g_live -= (long long)*reinterpret_cast<std::size_t*>(base);
    std::free(base);
}
// The size argument is not needed, because the header already holds it.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using vantrel::crypto_detail::SimdLevel;

// Operations per second of `op` over about `seconds`.
double rate(const std::function<void()>& op, double seconds) {
    auto start = std::chrono::steady_clock::now();
    long n = 0;
    double elapsed = 0;
    do {
        // The clock is read once per four calls to keep its cost out of the rate. At least four
        // calls run, however slow op is: at 50 ms each with a budget of 0.05 s, they take 0.2 s
        // and give 20 per second.
        for (int i = 0; i < 4; ++i) op();
        n += 4;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < seconds);
    return n / elapsed;
}

struct Compared {
    double ours = 0, reference = 0;
};

// Best of six alternating rounds of each.
Compared compare(const std::function<void()>& ours, const std::function<void()>& reference,
                 double seconds_per_round) {
    Compared c;
    for (int round = 0; round < 6; ++round) {
        // These are rates, so the best round is the largest one; a round slowed by other load is
        // simply outdone. With 0.05 s per round the whole comparison takes at least 0.6 s.
        c.ours = std::max(c.ours, rate(ours, seconds_per_round));
        c.reference = std::max(c.reference, rate(reference, seconds_per_round));
    }
    return c;
}

void report(benchmark::State& state, const Compared& c, double unit_bytes, const char* ours_name,
            const char* ref_name, double scale) {
    // Calls per second times bytes per call, then scaled: 2000 calls of 1048576 bytes with scale
    // 1e9 give about 2.1 GB/s.
    state.counters[ours_name] = c.ours * unit_bytes / scale;
    state.counters[ref_name] = c.reference * unit_bytes / scale;
    // Made of rates and not of times, so above 1 means ours is faster.
    state.counters["ratio"] = c.ours / c.reference;
}

// Owns its context and frees it, so it is handed around by reference. The key and direction are
// set once here with no nonce; openssl_seal and openssl_open then supply only the nonce for each
// record.
struct EvpCipher {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    explicit EvpCipher(bool encrypt, const std::uint8_t* key) {
        EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nullptr, encrypt ? 1 : 0);
    }
    ~EvpCipher() { EVP_CIPHER_CTX_free(ctx); }
};

vantrel::Key32 kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                       17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void openssl_seal(EvpCipher& c, const vantrel::Nonce12& nonce, std::uint8_t* data, std::size_t n, std::uint8_t* tag) {
    int len = 0;
    // The null cipher and key keep what the constructor set, so only the nonce changes.
    EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce.data());
    EVP_EncryptUpdate(c.ctx, data, &len, data, int(n));
    EVP_EncryptFinal_ex(c.ctx, data + len, &len);
    // The tag covers the whole record and exists only after the Final call.
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag);
}

bool openssl_open(EvpCipher& c, const vantrel::Nonce12& nonce, std::uint8_t* data, std::size_t n,
                  std::uint8_t* tag) {
    int len = 0;
    EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, nullptr, nonce.data());
    // The expected tag must be in place before the Final call, which does the comparison.
    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag);
    EVP_DecryptUpdate(c.ctx, data, &len, data, int(n));
    // Update has already written plaintext into data by now; only a result of 1 says that the tag
    // matched.
    return EVP_DecryptFinal_ex(c.ctx, data + len, &len) == 1;
}

void set_level(benchmark::State& state, int arg_index) {
    vantrel::crypto_detail::force_simd_level(SimdLevel(state.range(arg_index)));
    // Reads the level back, since a request may not take effect on this processor. After
    // SkipWithError the framework's timing loop runs no iterations.
    if (vantrel::crypto_detail::active_simd_level() != SimdLevel(state.range(arg_index)))
        state.SkipWithError("level not supported here");
}

// ---------------------------------------------------------------------------

void BM_Seal(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    set_level(state, 1);
    std::vector<std::uint8_t> data(n, 0x5a);
    // Made once outside the timed calls, so building the nonce is not part of either side's time.
    const vantrel::Nonce12 nonce = vantrel::record_nonce(7);
    EvpCipher ref(true, kKey.data());
    std::uint8_t ref_tag[16];
    // Both sides seal the same buffer in place, so each call encrypts the output of the one
    // before; ChaCha20-Poly1305 does the same work for any content of a given length.
    auto ref_op = [&] { openssl_seal(ref, nonce, data.data(), n, ref_tag); };
    auto our_op = [&] {
        vantrel::Tag16 tag = vantrel::aead_seal(kKey, nonce, data);
        benchmark::DoNotOptimize(tag);
        // Makes the compiler treat the bytes written to data as used, so the sealing cannot be
        // dropped.
        benchmark::ClobberMemory();
    };
    for (auto _ : state) our_op();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    report(state, compare(our_op, ref_op, 0.05), double(n), "ours_GBps", "openssl_GBps", 1e9);
    // The forced level outlives this function, so the best supported one is put back for
    // benchmarks such as BM_X25519 that choose none.
    vantrel::crypto_detail::force_simd_level(vantrel::crypto_detail::supported_simd_level());
}

// Opening works in place, so each round first restores the sealed record;
// the reference does the same copy.
void BM_Open(benchmark::State& state) {
    const std::size_t n = std::size_t(state.range(0));
    set_level(state, 1);
    std::vector<std::uint8_t> sealed(n, 0x5a), data(n);
    const vantrel::Nonce12 nonce = vantrel::record_nonce(9);
    // Our code seals the record that both sides open, so a disagreement with OpenSSL on ciphertext
    // or tag ends in abort() rather than in a meaningless speed.
    vantrel::Tag16 tag = vantrel::aead_seal(kKey, nonce, sealed);
    EvpCipher ref(false, kKey.data());
    auto ref_op = [&] {
        std::memcpy(data.data(), sealed.data(), n);
        if (!openssl_open(ref, nonce, data.data(), n, tag.data())) std::abort();
    };
    auto our_op = [&] {
        std::memcpy(data.data(), sealed.data(), n);
        if (!vantrel::aead_open(kKey, nonce, data, tag)) std::abort();
        benchmark::ClobberMemory();
    };
    for (auto _ : state) our_op();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    report(state, compare(our_op, ref_op, 0.05), double(n), "ours_GBps", "openssl_GBps", 1e9);
    vantrel::crypto_detail::force_simd_level(vantrel::crypto_detail::supported_simd_level());
}

void cipher_args(benchmark::internal::Benchmark* b) {
    // Four levels with two sizes, 1024 and 1048576 bytes, make 8 runs for each cipher benchmark.
    // The size comes first, as range(0), and the level second, as range(1).
    for (int level = 0; level <= 3; ++level)
        for (long n : {1024L, 1L << 20}) b->Args({n, level});
    b->ArgNames({"bytes", "simd"});
}
BENCHMARK(BM_Seal)->Apply(cipher_args);
BENCHMARK(BM_Open)->Apply(cipher_args);

// ---------------------------------------------------------------------------

struct EvpX25519 {
    EVP_PKEY* priv = nullptr;
    EVP_PKEY* peer = nullptr;
    EVP_PKEY_CTX* ctx = nullptr;
    // The keys and the peer are set up once, so derive() times the key agreement alone.
    // EVP_PKEY_derive_init must come before the peer is set.
    EvpX25519(const vantrel::Key32& secret, const vantrel::Key32& peer_pub) {
        priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32);
        peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_pub.data(), 32);
        ctx = EVP_PKEY_CTX_new(priv, nullptr);
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, peer);
    }
    ~EvpX25519() {
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(peer);
        EVP_PKEY_free(priv);
    }
    void derive(std::uint8_t* out) {
        // Goes in as the buffer's capacity and comes back as the length written, so it is set for
        // each call.
        std::size_t len = 32;
        if (EVP_PKEY_derive(ctx, out, &len) != 1) std::abort();
    }
};

void BM_X25519(benchmark::State& state) {
    vantrel::Key32 secret = kKey, peer_secret = kKey;
    // Gives the peer another secret even after X25519 clears the low three bits of the first byte:
    // 1 becomes 0, while 1 ^ 0x55 = 0x54 becomes 0x50.
    peer_secret[0] ^= 0x55;
    const vantrel::Key32 peer = vantrel::x25519_public_key(peer_secret);
    EvpX25519 ref(secret, peer);
    vantrel::Key32 out_ref;
    auto ref_op = [&] { ref.derive(out_ref.data()); };
    auto our_op = [&] {
        vantrel::Key32 out = vantrel::x25519(secret, peer);
        benchmark::DoNotOptimize(out);
    };
    for (auto _ : state) our_op();
    const Compared c = compare(our_op, ref_op, 0.05);
    // out_ref is filled by the reference rounds, so this check has to come after compare().
    if (vantrel::x25519(secret, peer) != out_ref) state.SkipWithError("results differ");
    // A unit and a scale of 1 leave plain operations per second.
    report(state, c, 1.0, "ours_ops", "openssl_ops", 1.0);
}
BENCHMARK(BM_X25519);

// ---------------------------------------------------------------------------

long max_rss_kib() {
    // ru_maxrss is a peak for the whole process and never falls, so only its growth between two
    // calls says anything. Linux reports it in KiB.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void BM_Sha256_64MiB(benchmark::State& state) {
    set_level(state, 0);
    const std::size_t n = std::size_t(64) << 20;
    std::vector<std::uint8_t> data(n);
    // The product alone repeats every 256 bytes; the shifted term adds 1 every 8192 bytes, so
    // later stretches differ. Index 0 gives 0, and index 8192 gives 0 + 1 = 1.
    for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 131 + (i >> 13));
    vantrel::Digest ref_digest;
    auto ref_op = [&] { SHA256(data.data(), n, ref_digest.data()); };

    const long rss_before = max_rss_kib();
    // Reset after data is allocated, so the 64 MiB input is part of the baseline and not of the
    // measured peak.
    g_peak = g_live.load();
    const long long heap_before = g_live.load();
    vantrel::Digest d{};
    for (auto _ : state) {
        d = vantrel::sha256(data);
        benchmark::DoNotOptimize(d);
    }
    // Read before compare(), so that only allocations made during the framework's loop count.
    const long long heap_peak = g_peak.load() - heap_before;
    const long rss_after = max_rss_kib();
    auto our_op = [&] {
        d = vantrel::sha256(data);
        benchmark::DoNotOptimize(d);
    };
    const Compared c = compare(our_op, ref_op, 0.3);
    ref_op();
    if (d != ref_digest) state.SkipWithError("digest differs");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
    report(state, c, double(n), "ours_MBps", "openssl_MBps", 1e6);
    // Counts what went through the replaced operator new; direct malloc calls are not in it.
    state.counters["heap_peak_extra_B"] = double(heap_peak);
    state.counters["maxrss_delta_KiB"] = double(rss_after - rss_before);
    vantrel::crypto_detail::force_simd_level(vantrel::crypto_detail::supported_simd_level());
}
BENCHMARK(BM_Sha256_64MiB)->Arg(0)->Arg(1)->ArgName("simd")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

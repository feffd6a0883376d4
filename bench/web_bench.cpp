// The web client's JSON reader on 1 MiB reply bodies against RapidJSON's DOM
// parse in the same loop (ratio = ours / RapidJSON), the peak heap of one
// parse as a multiple of the body, and the peak heap of a 64 MiB release
// download as a multiple of the file.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "ground/text.h"
#include "timing_support.h"
#include "transport/crypto.h"
#include "web/https.h"
#include "web/json.h"
#include "web/release.h"

namespace {
// Measures JSON parsing speed on generated bodies and the peak heap of a release download. The
// operators new and delete below keep g_live at the number of requested bytes now allocated and
// raise g_peak whenever it is passed. The parse benchmarks build a body once and hand it to
// run_parse, which times both parsers on it. The download benchmark sets g_peak back to the live
// count before each run and reads how far it rose.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
}  // namespace

// Puts a 16-byte header with the size in front of the block, so delete can subtract the right
// amount; 16 bytes also keep malloc's usual 16-byte alignment. A request for 100 bytes takes 116
// from malloc but counts as 100.
void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const long long live = g_live += static_cast<long long>(n);
    long long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
    // Deleting null is legal and has no header to step back to.
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live -= static_cast<long long>(*reinterpret_cast<std::size_t*>(base));
    std::free(base);
}
// Goes by the size in the header, not the one passed in.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using vantrel::bench::PairTimes;
using vantrel::bench::timed_pair;

constexpr std::size_t kTarget = 1'048'576;

std::string tasks_body() {
    std::string s = "{\"tasks\":[";
    for (int i = 0; i < 5000; ++i) {
        if (i) s += ',';
        // 10 + i % 90 stays within 10 to 99, so the last part of the address has two digits in
        // each entry.
        s += "{\"type\":\"wol\",\"mac\":\"00:1A:2B:3C:4D:" + std::to_string(10 + i % 90) +
             "\",\"ip\":\"192.168.1." + std::to_string(i % 250) + "\",\"name\":\"Υπολογιστής γραφείου αριθμός " +
             std::to_string(i) + " στον δεύτερο όροφο, δίπλα στο παράθυρο\",\"seen\":" + std::to_string(i * 17) + "}";
    }
    return s + "]}";
}

// One long JSON string made almost wholly of escapes. Each pass adds 36 bytes, including a
// surrogate pair that must be joined into one character, until the target size is reached.
std::string escapes_body() {
    std::string s = "\"";
    while (s.size() < kTarget) s += "a\\n\\t\\\"\\\\\\/\\u00e9\\u03a9\\uD83D\\uDE00 ";
    return s + "\"";
}

// Builds one object with 100,000 distinct keys. The zero padding makes text order equal number
// order, so the unshuffled body has its keys already sorted. The fixed seed repeats the same
// shuffle on each run.
std::string keys_body(bool shuffled) {
    std::vector<int> order(100'000);
    for (int i = 0; i < 100'000; ++i) order[i] = i;
    if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::string s = "{";
    char key[16];
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::snprintf(key, sizeof key, "k%06d", order[i]);
        if (i) s += ',';
        s += "\"";
        s += key;
        s += "\":" + std::to_string(order[i]);
    }
    return s + "}";
}

// The densest reply of numbers: single digits, one value per two bytes.
std::string small_numbers_body() {
    std::string s = "{\"samples\":[";
    for (std::size_t i = 0; s.size() < kTarget - 3; ++i) {
        if (i) s += ',';
        s += static_cast<char>('0' + i % 10);
    }
    return s + "]}";
}

// Most heap held at once while `body` is parsed and its value alive, beyond
// what was held before.
long long parse_peak(const std::string& body) {
    const long long base = g_live.load();
    g_peak = base;
    {
        vantrel::JsonValue v = vantrel::json_parse_body(body);
        benchmark::DoNotOptimize(v);
    }
    return g_peak.load() - base;
}

void run_parse(benchmark::State& state, const std::string& body) {
    const PairTimes t = timed_pair(
        state,
        [&] {
            vantrel::JsonValue v = vantrel::json_parse_body(body);
            benchmark::DoNotOptimize(v);
        },
        [&] {
            rapidjson::Document d;
            d.Parse(body.data(), body.size());
            benchmark::DoNotOptimize(d);
        });
    state.counters["ratio_to_rapidjson"] = t.ours_mean / t.reference_mean;
    state.counters["ref_ms"] = t.reference_mean * 1000.0;
    state.counters["body_KiB"] = static_cast<double>(body.size()) / 1024.0;
    state.counters["peak_over_body"] = static_cast<double>(parse_peak(body)) / static_cast<double>(body.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

void BM_JsonTasks(benchmark::State& state) {
    static const std::string body = tasks_body();
    run_parse(state, body);
}
void BM_JsonEscapes(benchmark::State& state) {
    static const std::string body = escapes_body();
    run_parse(state, body);
}
void BM_JsonKeysInOrder(benchmark::State& state) {
    static const std::string body = keys_body(false);
    run_parse(state, body);
}
void BM_JsonKeysShuffled(benchmark::State& state) {
    static const std::string body = keys_body(true);
    run_parse(state, body);
}
void BM_JsonSmallNumbers(benchmark::State& state) {
    static const std::string body = small_numbers_body();
    run_parse(state, body);
}
// Linear in the input: the same kind of body at 1, 2 and 4 times the size.
void BM_JsonTasksScaled(benchmark::State& state) {
    const std::string one = tasks_body();
    std::string body = "[" + one;
    for (int i = 1; i < state.range(0); ++i) body += "," + one;
    body += "]";
    for (auto _ : state) {
        vantrel::JsonValue v = vantrel::json_parse_body(body);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}

// A 64 MiB release arriving in the transport's 16 KiB chunks with its
// length announced, through the download's checks.
void BM_ReleaseDownloadPeak(benchmark::State& state) {
    constexpr std::size_t kFile = vantrel::RELEASE_BODY_CAP;
    // Computes any byte from its position, so the transport needs no stored copy of the file that
    // would add to the measured heap. Position 2 gives 2 * 31 + 7 = 69.
    auto byte_at = [](std::size_t i) { return static_cast<char>(i < 2 ? "MZ"[i] : (i * 31 + 7) % 256); };
    std::string digest;
    {
        // The whole file exists only in this block, to get its digest, and is freed before the
        // first base is read.
        std::string whole(kFile, '\0');
        for (std::size_t i = 0; i < kFile; ++i) whole[i] = byte_at(i);
        const auto d = vantrel::sha256(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()));
        digest = vantrel::lower_hex(d);
    }
    const vantrel::ReleaseInfo info{"1.0", "", "/dl", digest, kFile};
    vantrel::HttpsTransport transport = [&](const vantrel::HttpRequest& r) -> vantrel::Result<vantrel::HttpResponse> {
        vantrel::BodyCollector body(r.cap, kFile);
        std::string chunk(vantrel::BODY_CHUNK, '\0');
        for (std::size_t at = 0; at < kFile; at += chunk.size()) {
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = byte_at(at + i);
            if (!body.append(chunk)) return vantrel::fail(vantrel::ErrorKind::InvalidData, vantrel::TOO_LARGE_TEXT);
        }
        return vantrel::HttpResponse{200, body.take()};
    };
    double worst = 0;
    for (auto _ : state) {
        const long long base = g_live.load();
        // Drops the earlier peak, so only what this download adds counts. A base of 10 MiB and a
        // peak of 74 MiB give 64 / 64 = 1.0 for a 64 MiB file.
        g_peak = base;
        auto r = vantrel::download_release(transport, info);
        if (!r) state.SkipWithError(r.error().text.c_str());
        benchmark::DoNotOptimize(r);
        worst = std::max(worst, static_cast<double>(g_peak.load() - base) / static_cast<double>(kFile));
    }
    state.counters["peak_over_file"] = worst;
}

BENCHMARK(BM_JsonTasks)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsonEscapes)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsonKeysInOrder)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsonKeysShuffled)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsonSmallNumbers)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_JsonTasksScaled)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReleaseDownloadPeak)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();

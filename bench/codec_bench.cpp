// Tile codec against the references of the same binary: memcmp of two whole
// frames for change detection, zlib level 1 (compress2 / uncompress of the
// whole frame) for coding. Times are manual: ours and the reference alternate
// within each iteration, so drift of the shared machine hits both alike.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "frames_support.h"
#include "timing_support.h"
#include "host/codec.h"

#if VANTREL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace vantrel::bench {
namespace {

// Ours against the reference, the reference for about a second in all;
// reports mean(ours) / mean(reference) as `ratio_name`.
void report_pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& reference,
                 const char* ratio_name) {
    // The last argument is the reference's time budget in seconds.
    const PairTimes t = timed_pair(state, ours, reference, 1.0);
    // A mean time over a mean time, so a value below 1 means ours is faster: 2 ms against 8 ms
    // gives 0.25.
    state.counters[ratio_name] = t.ours_mean / t.reference_mean;
    state.counters["ref_ms"] = t.reference_mean * 1000.0;
}

// The values double as the first benchmark argument: sizes() passes them as integers and the
// benchmarks cast state.range(0) back. Reordering them renumbers the runs, with Desktop as 0 and
// Solid as 3.
enum Kind { Desktop, Photo, Noise, Solid };

SyntheticFrame make(Kind kind, std::uint32_t w, std::uint32_t h) {
    switch (kind) {
        case Desktop: return make_desktop_frame(w, h);
        case Photo: return make_desktop_with_photo(w, h);
        case Noise: return make_noise_frame(w, h);
        case Solid: return make_solid_frame(w, h);
    }
    // Reached only for a number outside the enum, which a cast from a benchmark argument could
    // carry; the result is an empty 0 x 0 frame.
    return {};
}

// All tiles of a frame, as the streaming loop lists them for a key frame.
std::vector<TileRect> all_tiles(const SyntheticFrame& f) {
    // The synthetic frames keep the top byte of every pixel zero, so an all-ones word differs from
    // each of them and no tile can pass as unchanged.
    const std::vector<std::uint32_t> none(f.pixels.size(), 0xFFFFFFFFu);
    return find_changed_tiles({none.data(), f.width, f.height, f.width}, f.view());
}

// bodies[i] is the coded form of tiles[i], and decoding walks both with one index, so they must
// grow together. bytes sums the bodies alone, without positions or any framing.
struct Encoded {
    std::vector<TileRect> tiles;
    std::vector<std::vector<std::uint8_t>> bodies;
    std::size_t bytes = 0;
};

Encoded encode_all(const SyntheticFrame& f) {
    Encoded e;
    e.tiles = all_tiles(f);
    std::vector<std::uint32_t> tile;
    for (const TileRect& r : e.tiles) {
        extract_tile(f.view(), r, tile);
        e.bodies.push_back(encode_tile_body(tile));
        e.bytes += e.bodies.back().size();
    }
    return e;
}

#if VANTREL_HAVE_ZLIB
std::vector<std::uint8_t> zlib_compress(const SyntheticFrame& f) {
    // compressBound gives the worst-case length. size then goes into compress2 as the capacity and
    // comes back as the length written, which is why the buffer is cut down afterwards.
    uLongf size = compressBound(static_cast<uLong>(f.pixels.size() * 4));
    std::vector<std::uint8_t> out(size);
    compress2(out.data(), &size, reinterpret_cast<const Bytef*>(f.pixels.data()),
              static_cast<uLong>(f.pixels.size() * 4), 1);
    out.resize(size);
    return out;
}
#endif

void BM_FindChangedTiles(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    const bool caret_clock = state.range(2) != 0;
    // With the flag at 0 both frames come from the same deterministic generator and are equal, so
    // this case measures a scan that has nothing to report.
    auto [a, b] = caret_clock ? make_caret_clock_pair(w, h)
                              : std::pair{make_desktop_frame(w, h), make_desktop_frame(w, h)};
    // The reference reads both frames to the end (memcmp of a frame and its
    // copy); on the changed pair memcmp alone would stop at the caret.
    const SyntheticFrame copy = a;
    // Overwritten by each run, so the counter shows the tiles of one comparison and not a sum over
    // iterations.
    std::size_t listed = 0;
    report_pair(
        state,
        [&] {
            auto tiles = find_changed_tiles(a.view(), b.view());
            listed = tiles.size();
            benchmark::DoNotOptimize(tiles.data());
        },
        [&] {
            int r = std::memcmp(a.pixels.data(), copy.pixels.data(), a.pixels.size() * 4);
            benchmark::DoNotOptimize(r);
        },
        "ratio_memcmp");
    state.counters["tiles"] = static_cast<double>(listed);
}

void BM_EncodeFrame(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const SyntheticFrame f = make(kind, static_cast<std::uint32_t>(state.range(1)),
                                  static_cast<std::uint32_t>(state.range(2)));
    // Listed once before timing, so the measured part is extraction and encoding without change
    // detection.
    const std::vector<TileRect> tiles = all_tiles(f);
    std::vector<std::uint32_t> tile;
    std::vector<std::uint8_t> body;
    // Room for 64 x 64 pixels of 4 bytes, 16384 bytes. clear() keeps the capacity, so the tiles
    // share one allocation as long as their bodies fit.
    body.reserve(64 * 64 * 4);
    std::size_t bytes = 0;
    auto ours = [&] {
        // Starts again on each run, so that bytes describes a single frame when it is compared
        // with zbytes.
        bytes = 0;
        for (const TileRect& r : tiles) {
            extract_tile(f.view(), r, tile);
            body.clear();
            encode_tile_body(tile, body);
            bytes += body.size();
            benchmark::DoNotOptimize(body.data());
        }
    };
#if VANTREL_HAVE_ZLIB
    std::size_t zbytes = 0;
    report_pair(state, ours, [&] { zbytes = zlib_compress(f).size(); }, "time_ratio_zlib1");
    state.counters["zlib_bytes"] = static_cast<double>(zbytes);
    // Below 1 means our coding is smaller than zlib's. Both sizes are left over from the last
    // timed run, so this has to follow report_pair.
    state.counters["size_ratio_zlib1"] = static_cast<double>(bytes) / static_cast<double>(zbytes);
#else
    // The benchmark is registered with UseManualTime, so each iteration must report its own time;
    // without zlib only ours is measured and the ratio counters are absent.
    for (auto _ : state) state.SetIterationTime(seconds_of(ours));
#endif
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_DecodeFrame(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const SyntheticFrame f = make(kind, static_cast<std::uint32_t>(state.range(1)),
                                  static_cast<std::uint32_t>(state.range(2)));
    // Encoding happens once, ahead of the timing; the loop below only decodes the stored bodies.
    const Encoded e = encode_all(f);
    SyntheticFrame dst{f.width, f.height, std::vector<std::uint32_t>(f.pixels.size())};
    bool ok = true;
    auto ours = [&] {
        // A failed tile turns ok false for good, since &= never sets it back, and the check can
        // wait until the timing is over.
        for (std::size_t i = 0; i < e.tiles.size(); ++i) ok &= decode_tile_body(e.bodies[i], e.tiles[i], dst.mut()).has_value();
    };
#if VANTREL_HAVE_ZLIB
    const std::vector<std::uint8_t> z = zlib_compress(f);
    std::vector<std::uint8_t> raw(f.pixels.size() * 4);
    report_pair(
        state, ours,
        [&] {
            // uncompress takes the capacity in size and overwrites it with the decoded length, so
            // it is set anew for each run.
            uLongf size = static_cast<uLongf>(raw.size());
            uncompress(raw.data(), &size, z.data(), static_cast<uLong>(z.size()));
        },
        "time_ratio_zlib_inflate");
#else
    for (auto _ : state) state.SetIterationTime(seconds_of(ours));
#endif
    // Compared once after the loop, so the check costs no measured time. dst started as zeros, so
    // the picture in it can only come from the decoder.
    if (!ok || dst.pixels != f.pixels) state.SkipWithError("decoded frame differs");
    state.counters["bytes"] = static_cast<double>(e.bytes);
}

// The argument order must match both ArgNames and the state.range indices of the benchmarks. Two
// sizes with four kinds make 8 runs; two sizes with the caret_clock flag off and on make 4.
void sizes(benchmark::internal::Benchmark* b, bool with_kinds) {
    for (auto [w, h] : {std::pair{1920, 1080}, {3840, 2160}}) {
        if (with_kinds) {
            for (int k : {Desktop, Photo, Noise, Solid}) b->Args({k, w, h});
        } else {
            b->Args({w, h, 0});
            b->Args({w, h, 1});
        }
    }
}

BENCHMARK(BM_FindChangedTiles)
    ->Apply([](auto* b) { sizes(b, false); })
    ->ArgNames({"w", "h", "caret_clock"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFrame)
    ->Apply([](auto* b) { sizes(b, true); })
    ->ArgNames({"kind", "w", "h"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrame)
    ->Apply([](auto* b) { sizes(b, true); })
    ->ArgNames({"kind", "w", "h"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();

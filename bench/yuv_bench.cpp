// NV12 conversion both ways against libyuv's ARGBToNV12 and NV12ToARGB in the
// same binary (libyuv is linked by this benchmark only), with the
// one-pixel-at-a-time forms beside them. Each run reports ours ÷ libyuv as
// `ratio` and the scalar form ÷ libyuv as `scalar_ratio`.
#include <benchmark/benchmark.h>

#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <vector>

#include "frames_support.h"
#include "host/yuv.h"
#include "timing_support.h"

namespace vantrel::bench {
namespace {

// Times the project's NV12 conversions in both directions against libyuv on the same synthetic
// picture. Each benchmark times the scalar form separately, lets timed_pair run the fast form and
// libyuv, and reports both as multiples of libyuv's mean time. At the end the fast output must
// equal the scalar output exactly, or the run is marked as an error; libyuv's output serves for
// timing only and is not compared.
void BM_ConvertToNv12(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    const SyntheticFrame f = make_desktop_with_photo(w, h);
    std::vector<std::uint8_t> ours, scalar, ref(nv12_size(static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)));
    auto run_ours = [&] { convert_to_nv12(f.pixels, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), ours); };
    auto run_ref = [&] {
        libyuv::ARGBToNV12(reinterpret_cast<const std::uint8_t*>(f.pixels.data()), static_cast<int>(w * 4), ref.data(),
                           static_cast<int>(w), ref.data() + w * h, static_cast<int>(w), static_cast<int>(w),
                           static_cast<int>(h));
    };
    const double scalar_time = seconds_of([&] {
        convert_to_nv12_reference(f.pixels, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), scalar);
    });
    const PairTimes t = timed_pair(state, run_ours, run_ref, 1.0);
    state.counters["ratio"] = t.ours_mean / t.reference_mean;
    state.counters["scalar_ratio"] = scalar_time / t.reference_mean;
    state.counters["libyuv_ms"] = t.reference_mean * 1000.0;
    if (ours != scalar) state.SkipWithError("the fast conversion differs from the scalar one");
}

void BM_Nv12ToRgb(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
    const SyntheticFrame f = make_desktop_with_photo(w, h);
    std::vector<std::uint8_t> nv12;
    // Made once, outside the timing, so all three decoders read the same bytes.
    convert_to_nv12(f.pixels, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h), nv12);
    const Nv12Layout layout{w, h};
    // One 32-bit value per pixel, 2,073,600 at 1920x1080. All three are sized here because the
    // conversions write through raw pointers.
    std::vector<std::uint32_t> ours(w * h), scalar(w * h), ref(w * h);
    auto run_ours = [&] { nv12_to_rgb(nv12, layout, ours.data(), w, h); };
    auto run_ref = [&] {
        // The brightness plane takes w * h bytes and the interleaved colour plane follows it, also
        // w bytes per row. The output stride is in bytes: 1920 pixels make 7680.
        libyuv::NV12ToARGB(nv12.data(), static_cast<int>(w), nv12.data() + w * h, static_cast<int>(w),
                           reinterpret_cast<std::uint8_t*>(ref.data()), static_cast<int>(w * 4), static_cast<int>(w),
                           static_cast<int>(h));
    };
    const double scalar_time = seconds_of([&] { nv12_to_rgb_reference(nv12, layout, scalar.data(), w, h); });
    const PairTimes t = timed_pair(state, run_ours, run_ref, 1.0);
    state.counters["ratio"] = t.ours_mean / t.reference_mean;
    state.counters["scalar_ratio"] = scalar_time / t.reference_mean;
    state.counters["libyuv_ms"] = t.reference_mean * 1000.0;
    // Compared after the timing, so the check costs the measurement nothing.
    if (ours != scalar) state.SkipWithError("the fast conversion differs from the scalar one");
}

// The second size has four times the pixels of the first, which shows whether the ratio holds as
// the picture grows.
BENCHMARK(BM_ConvertToNv12)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nv12ToRgb)->Args({1920, 1080})->Args({3840, 2160})->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();

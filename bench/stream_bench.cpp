// The host's screen pipeline without a network: a fake capturer of the
// desktop-like 1080p frame whose caret and clock change every frame, the
// streaming loop (change detection, tiles, run-length coding, records
// encrypted into a sink that drops them). Reference in the same binary: one
// memcmp of two whole frames, the least work that can tell a changed frame.
// An iteration is one run of the loop over 60 changed frames.
// Reports frames per second on one core, the ratio of a frame's time to the
// reference's, and the share of a frame's time spent beyond that reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "frames_support.h"
#include "host/stream.h"
#include "timing_support.h"

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 60;

const std::pair<SyntheticFrame, SyntheticFrame>& frames() {
    static const auto pair = make_caret_clock_pair(kWidth, kHeight);
    return pair;
}

// Time passes only when the loop sleeps; no real waiting.
class InstantClock final : public StreamClock {
public:
    time_point now() const override { return now_; }
    void sleep_for(std::chrono::nanoseconds d) override { now_ += d; }

private:
    time_point now_ = time_point{} + std::chrono::hours(1);
};

// Counts flushes (one per frame) and stops the loop after enough of them.
class CountingSink final : public ByteSink {
public:
    CountingSink(SessionValues& values, int frames) : values_(values), left_(frames) {}
    Status write_all(std::span<const std::uint8_t> d) override {
        bytes += d.size();
        if (!first_done) first_done = Clock::now();
        if (--left_ <= 0) values_.stop.store(true);
        return {};
    }
    std::size_t bytes = 0;
    std::optional<Clock::time_point> first_done;  // the full first picture has left

private:
    SessionValues& values_;
    int left_;
};

class BenchPlatform final : public StreamPlatform {
public:
    StreamClock& clock() override { return clock_; }
    std::vector<MonitorRect> list_monitors() override { return {{0, 0, kWidth, kHeight, true}}; }
    Result<ScreenCapturer> create_capturer(bool, std::uint8_t) override {
        return ScreenCapturer(std::make_unique<AlternatingDevice>(frames()), {0, 0, kWidth, kHeight, true}, 0, 1, false, clock_);
    }
    bool use_dxgi() override { return false; }
    bool agent_mode() override { return false; }
    bool follow_input_desktop() override { return false; }
    std::optional<std::string> input_desktop_name() override { return std::string("Default"); }

private:
    InstantClock clock_;
};

Key32 bench_key() {
    Key32 k{};
    k[0] = 9;
    return k;
}

double seconds_per_frame_ours() {
    BenchPlatform platform;
    SessionValues values(true);
    auto sink = std::make_unique<CountingSink>(values, kFrames + 1);
    CountingSink* counting = sink.get();
    SessionWriter writer(SecureWriter(std::move(sink), bench_key()));
    Result<ScreenCapturer> capturer = platform.create_capturer(false, 0);
    Status s = run_screen_stream(*capturer, writer, values, false, nullptr, {}, platform);
    const auto end = Clock::now();
    if (!s || !counting->first_done) std::abort();
    // The first frame is the full picture; only the changed ones after it count.
    return std::chrono::duration<double>(end - *counting->first_done).count() / kFrames;
}

double seconds_per_frame_reference() {
    const auto& [a, b] = frames();
    const auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        int r = std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * 4);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t0).count() / kFrames;
}

void BM_HostPipeline1080p(benchmark::State& state) {
    (void)frames();
    // One iteration is one run of the loop over kFrames frames.
    const PairTimes t = timed_pair_measured(
        state, [] { return seconds_per_frame_ours() * kFrames; },
        [] { return seconds_per_frame_reference() * kFrames; });
    state.counters["frames_per_s"] = kFrames / t.ours_mean;
    state.counters["ratio_vs_memcmp"] = t.ours_mean / t.reference_mean;
    state.counters["share_beyond_memcmp"] = 1.0 - t.reference_mean / t.ours_mean;
}

BENCHMARK(BM_HostPipeline1080p)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();

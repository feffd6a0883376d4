// The host's picture pipeline without a network: a fake capturer hands out a
// desktop-like frame with a small change each time (the caret blinks, the
// clock moves), the changed tiles are found and coded, and the Tile and
// FrameEnd messages are queued into the session writer under its lock, which
// seals them into records for a sink that drops them. The reference, run
// alternately in the same loop, is the change detection alone: the ratio says
// what coding, framing and encryption add on top of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "frames_support.h"
#include "timing_support.h"
#include "host/codec.h"
#include "host/session_writer.h"
#include "transport/secure.h"

namespace vantrel::bench {
namespace {

// Ours against the reference in every iteration.
void report_pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& reference,
                 const char* ratio_name) {
    const PairTimes t = timed_pair(state, ours, reference);
    state.counters[ratio_name] = t.ours_mean / t.reference_mean;
    state.counters["fps"] = 1.0 / t.ours_mean;
    state.counters["diff_only_ms"] = t.reference_mean * 1000.0;
}

class NullSink final : public ByteSink {
public:
    Status write_all(std::span<const std::uint8_t> data) override {
        bytes += data.size();
        return {};
    }
    std::uint64_t bytes = 0;
};

// Alternates between the two pictures, as a capturer would return them.
class FakeCapturer {
public:
    explicit FakeCapturer(std::pair<SyntheticFrame, SyntheticFrame> pair) : a_(std::move(pair.first)), b_(std::move(pair.second)) {}
    const SyntheticFrame& next() {
        flip_ = !flip_;
        return flip_ ? b_ : a_;
    }
    const SyntheticFrame& first() const { return a_; }

private:
    SyntheticFrame a_, b_;
    bool flip_ = false;
};

// One picture: changed tiles coded and queued under the writer's lock, one flush.
std::size_t send_picture(SessionWriter& writer, FrameView previous, FrameView current,
                         std::vector<std::uint32_t>& pixels) {
    const std::vector<TileRect> tiles = find_changed_tiles(previous, current);
    const Status s = writer.with_lock([&](BufferedWriter& w) -> Status {
        for (const TileRect& r : tiles) {
            extract_tile(current, r, pixels);
            Tile t{static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.w),
                   static_cast<std::uint16_t>(r.h), encode_tile_body(pixels)};
            if (auto q = queue_message(w, t); !q) return q;
        }
        if (auto q = queue_message(w, FrameEnd{}); !q) return q;
        return w.flush();
    });
    if (!s) std::abort();
    return tiles.size();
}

void BM_HostPipeline(benchmark::State& state) {
    const auto w = static_cast<std::uint32_t>(state.range(0));
    const auto h = static_cast<std::uint32_t>(state.range(1));
    // A key frame sends every tile; its reference finds each tile changed at
    // the first pixel, so there the ratio is the cost of coding a whole picture.
    const bool full = state.range(2) != 0;
    FakeCapturer capturer(make_caret_clock_pair(w, h));
    Key32 key{};
    key.fill(0x42);
    auto sink = std::make_unique<NullSink>();
    NullSink* counted = sink.get();
    SessionWriter writer(SecureWriter(std::move(sink), key));

    SyntheticFrame blank;
    blank.width = w;
    blank.height = h;
    blank.pixels.assign(static_cast<std::size_t>(w) * h, 0xFFFFFFFFu);
    // Each picture differs from the one shown before it; the reference
    // compares the same pair as the pipeline's latest picture.
    const SyntheticFrame* shown = &capturer.first();
    const SyntheticFrame* ref_prev = shown;
    const SyntheticFrame* ref_cur = &capturer.next();
    (void)capturer.next();  // back to the start of the cycle
    std::vector<std::uint32_t> pixels;
    std::size_t tiles = 0;
    std::int64_t frames = 0;

    report_pair(
        state,
        [&] {
            const SyntheticFrame* cur = &capturer.next();
            tiles += send_picture(writer, full ? blank.view() : shown->view(), cur->view(), pixels);
            ref_prev = full ? &blank : shown;
            ref_cur = cur;
            shown = cur;
            ++frames;
        },
        [&] { benchmark::DoNotOptimize(find_changed_tiles(ref_prev->view(), ref_cur->view())); },
        "ratio_diff_only");
    state.counters["tiles_per_frame"] = static_cast<double>(tiles) / static_cast<double>(frames);
    state.counters["bytes_per_frame"] = static_cast<double>(counted->bytes) / static_cast<double>(frames);
}

BENCHMARK(BM_HostPipeline)
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->ArgNames({"w", "h", "full"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel::bench

BENCHMARK_MAIN();

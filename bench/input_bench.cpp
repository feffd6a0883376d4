// The host's input path without a network: PointerMove messages, encrypted
// as the viewer sends them, through read -> dispatch -> a counting injector.
// Reference in the same binary: reading and decoding the same records
// without dispatching them (the transport's share). Reports messages per
// second, the ratio of our time to the reference's, and the 99th percentile
// of the time from one injected move to the next (one message's service time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/receive.h"
#include "timing_support.h"
#include "transport/session_io.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMessages = 20000;

Key32 bench_key() {
    Key32 k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
}

class CollectSink final : public ByteSink {
public:
    explicit CollectSink(std::vector<std::uint8_t>& out) : out_(out) {}
    Status write_all(std::span<const std::uint8_t> d) override {
        out_.insert(out_.end(), d.begin(), d.end());
        return {};
    }

private:
    std::vector<std::uint8_t>& out_;
};

// Hands out a prepared byte string, then "timed out" (which ends the loop).
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(const std::vector<std::uint8_t>& in) : in_(in) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        if (at_ == in_.size()) return fail(ErrorKind::TimedOut, "end");
        const std::size_t n = std::min(out.size(), in_.size() - at_);
        std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(at_), n, out.begin());
        at_ += n;
        return n;
    }

private:
    const std::vector<std::uint8_t>& in_;
    std::size_t at_ = 0;
};

class NullSink final : public ByteSink {
public:
    Status write_all(std::span<const std::uint8_t>) override { return {}; }
};

// One record per message, as a viewer's writer sends each move at once.
const std::vector<std::uint8_t>& pointer_records() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        SecureWriter w(std::make_unique<CollectSink>(out), bench_key());
        for (std::size_t i = 0; i < kMessages; ++i) {
            const auto x = static_cast<std::uint16_t>((i * 37) & 0xFFFF);
            (void)write_message(w, PointerMove{x, static_cast<std::uint16_t>(65535 - x)});
        }
        return out;
    }();
    return bytes;
}

class StampingInjector final : public InputInjector {
public:
    void send(std::span<const InputEvent> e) override {
        stamps.push_back(Clock::now());
        count += e.size();
    }
    std::vector<Clock::time_point> stamps;
    std::size_t count = 0;
};

double run_ours(std::vector<double>& gaps_ns) {
    auto injector = std::make_shared<StampingInjector>();
    injector->stamps.reserve(kMessages);
    ReceiveLoopInputs inputs{SecureReader(std::make_unique<BufferSource>(pointer_records()), bench_key()),
                             "bench",
                             std::make_shared<SessionValues>(true),
                             std::make_shared<SessionWriter>(SecureWriter(std::make_unique<NullSink>(), bench_key())),
                             nullptr,
                             {},
                             injector,
                             nullptr};
    const auto t0 = Clock::now();
    host_receive_loop(std::move(inputs));
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (injector->count != kMessages) std::abort();
    for (std::size_t i = 1; i < injector->stamps.size(); ++i)
        gaps_ns.push_back(std::chrono::duration<double, std::nano>(injector->stamps[i] - injector->stamps[i - 1]).count());
    return seconds;
}

double run_reference() {
    SecureReader reader(std::make_unique<BufferSource>(pointer_records()), bench_key());
    std::size_t n = 0;
    const auto t0 = Clock::now();
    while (true) {
        Result<Message> m = read_message(reader);
        if (!m) break;
        benchmark::DoNotOptimize(m);
        ++n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (n != kMessages) std::abort();
    return seconds;
}

void BM_PointerMovePath(benchmark::State& state) {
    (void)pointer_records();
    std::vector<double> gaps;
    const bench::PairTimes t = bench::timed_pair_measured(state, [&] { return run_ours(gaps); }, run_reference);
    std::sort(gaps.begin(), gaps.end());
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    state.counters["msgs_per_s"] = static_cast<double>(kMessages) / t.ours_mean;
    state.counters["p99_ns"] = p99;
    state.counters["ratio_vs_decode_only"] = t.ours_mean / t.reference_mean;
}

BENCHMARK(BM_PointerMovePath)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();

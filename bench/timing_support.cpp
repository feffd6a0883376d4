/*
 * Times two pieces of work in one benchmark loop and returns the mean seconds of each. The plain
 * form wraps both in a wall clock and passes them to the measured form, which holds the loop. Only
 * the time of ours is reported to the library.
 */
#include "timing_support.h"

#include <chrono>
#include <cstdint>

namespace vantrel::bench {

double seconds_of(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

PairTimes timed_pair(benchmark::State& state, const std::function<void()>& ours,
                     const std::function<void()>& reference, double reference_budget) {
    return timed_pair_measured(
        state, [&] { return seconds_of(ours); }, [&] { return seconds_of(reference); }, reference_budget);
}

PairTimes timed_pair_measured(benchmark::State& state, const std::function<double()>& ours,
                              const std::function<double()>& reference, double reference_budget) {
    double ours_total = 0, ref_total = 0;
    std::int64_t ref_runs = 0;
    bool ours_first = true;
    for (auto _ : state) {
        // With a budget of 1 second and a reference of 0.4, it runs at totals of 0, 0.4 and 0.8
        // and then stops at 1.2.
        const bool with_ref = ref_runs < 3 || ref_total < reference_budget;
        double t_ref = 0;
        if (with_ref && !ours_first) t_ref = reference();
        const double t_ours = ours();
        if (with_ref && ours_first) t_ref = reference();
        if (with_ref) {
            ours_first = !ours_first;
            ++ref_runs;
            ref_total += t_ref;
        }
        state.SetIterationTime(t_ours);
        ours_total += t_ours;
    }
    // Each total is divided by its own count, as the reference may have run less often.
    return {ours_total / static_cast<double>(state.iterations()), ref_total / static_cast<double>(ref_runs)};
}

}  // namespace vantrel::bench

// Manual timing of ours against a reference in the same loop, for the
// benchmarks that report a ratio: both alternate within each iteration, so
// drift of the shared machine hits both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <limits>

namespace vantrel::bench {

// Wall time of one call of `f`, in seconds.
double seconds_of(const std::function<void()>& f);

struct PairTimes {
    double ours_mean = 0;       // seconds per run of ours
    double reference_mean = 0;  // seconds per run of the reference
};

// Runs `ours` every iteration (its time is the iteration time: register the
// benchmark with UseManualTime) and `reference` alternately before and after
// it, until the reference has run at least 3 times and for
// `reference_budget` seconds in all; the default runs it every iteration.
// A budget keeps slow references (zlib on noise) from stretching a run.
PairTimes timed_pair(benchmark::State& state, const std::function<void()>& ours,
                     const std::function<void()>& reference,
                     double reference_budget = std::numeric_limits<double>::infinity());

// The same for runs that time themselves: each call returns the seconds it
// measured (for work whose set-up must not count), which is used instead of
// the wall time of the call.
PairTimes timed_pair_measured(benchmark::State& state, const std::function<double()>& ours,
                              const std::function<double()>& reference,
                              double reference_budget = std::numeric_limits<double>::infinity());

}  // namespace vantrel::bench

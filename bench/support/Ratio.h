#pragma once
// Ours against a baseline timed right after each other, so that the ratio holds even when the shared
// machine's speed drifts between benchmarks (docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>

namespace benchsupport {

inline double secondsPerRun(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    int runs = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(200)) {
        fn();
        ++runs;
        now = clock::now();
    }
    return std::chrono::duration<double>(now - start).count() / runs;
}

// Ours and the baseline timed alternately, three rounds each; the median ratio as `vs_baseline`.
inline void reportRatio(benchmark::State& state, const std::function<void()>& ours,
                        const std::function<void()>& baseline) {
    double r[3];
    for (double& x : r)
        x = secondsPerRun(ours) / secondsPerRun(baseline);
    std::sort(std::begin(r), std::end(r));
    state.counters["vs_baseline"] = r[1];
}

} // namespace benchsupport

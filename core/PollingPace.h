#pragma once
// Arithmetic of the main window's self-adjusting poll timer, kept apart from the timer so that the
// bounds and the sequence can be checked with a chosen random source.
#include <functional>

namespace vemlo {

// Uniform in 0 .. n - 1 (0 when n <= 0).
using TRandomSource = std::function<int(int n)>;
TRandomSource defaultRandomSource();

class TPollingPace {
public:
    static constexpr int MaxInterval = 25000; // above this a stalled poll counts as a lost connection
    static constexpr int MinTimerInterval = 9000;

    explicit TPollingPace(int interval = 15000) : FInterval(interval) {}

    int Interval() const { return FInterval; }
    void SetInterval(int interval) { FInterval = interval; }

    // The previous poll has not finished: wait a tenth longer. True when the wait is now too long.
    bool Grow();
    // random(interval) + 1 + random(interval div 10), never below MinTimerInterval.
    int NextTimerInterval(const TRandomSource& random) const;

private:
    int FInterval;
};

} // namespace vemlo

#pragma once
// Time source for every timed wait of the workers. Production code uses the steady clock; tests
// install a TestClock and move virtual time forward, so a 15-second retry takes no real time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vemlo {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Locks `mutex`, then blocks until `done()` holds or this clock reaches `deadline`; `done` is
    // evaluated under the lock and re-evaluated whenever `cv` is notified. Returns the last `done()`.
    // The caller must not hold `mutex`.
    virtual bool waitUntil(std::mutex& mutex, std::condition_variable& cv, TimePoint deadline,
                           const std::function<bool()>& done) = 0;

    // The process-wide steady clock.
    static Clock& steady();
};

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    bool waitUntil(std::mutex& mutex, std::condition_variable& cv, TimePoint deadline,
                   const std::function<bool()>& done) override;
};

} // namespace vemlo

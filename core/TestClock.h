#pragma once
// A clock whose time moves only when a test advances it. Waits on it end when their condition holds
// or when advance() carries virtual time past their deadline; they never end by real time.
#include "core/Clock.h"

#include <atomic>
#include <chrono>
#include <list>
#include <vector>

namespace vemlo {

class TestClock final : public Clock {
public:
    TestClock();

    TimePoint now() const override;
    bool waitUntil(std::mutex& mutex, std::condition_variable& cv, TimePoint deadline,
                   const std::function<bool()>& done) override;

    // Moves virtual time forward and wakes every timed waiter so that it re-checks its deadline.
    void advance(Duration by);

    // Number of threads now blocked in waitUntil on this clock.
    int waiters() const;

    // Blocks the calling (test) thread until at least `count` threads wait on this clock, or until
    // `realTimeout` of real time has passed (a safety net against a hanging test). Returns whether
    // the waiters arrived.
    bool waitForWaiters(int count, std::chrono::milliseconds realTimeout = std::chrono::seconds(10));

    // The length (deadline minus virtual now) of every wait begun on this clock, in order.
    std::vector<Duration> requestedWaits() const;
    int waitsStarted() const;

private:
    struct Waiter {
        std::mutex* mutex;
        std::condition_variable* cv;
    };

    std::atomic<TimePoint::rep> ticks_;
    mutable std::mutex registryMutex_;
    std::condition_variable registryChanged_;
    std::list<Waiter> waiters_;
    std::vector<Duration> requested_;
};

} // namespace vemlo

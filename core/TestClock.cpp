#include "core/TestClock.h"

namespace vemlo {

// Virtual time starts at an arbitrary fixed point, well away from the epoch.
TestClock::TestClock() : ticks_(std::chrono::duration_cast<Duration>(std::chrono::hours(1000)).count()) {}

Clock::TimePoint TestClock::now() const { return TimePoint(Duration(ticks_.load())); }

bool TestClock::waitUntil(std::mutex& mutex, std::condition_variable& cv, TimePoint deadline,
                          const std::function<bool()>& done) {
    // Registration and removal happen outside `mutex`: advance() holds the registry lock while it
    // takes a waiter's mutex, so the opposite order here would deadlock.
    std::list<Waiter>::iterator self;
    {
        std::lock_guard reg(registryMutex_);
        self = waiters_.insert(waiters_.end(), Waiter{&mutex, &cv});
        requested_.push_back(deadline - now());
    }
    registryChanged_.notify_all();
    bool result;
    {
        std::unique_lock lock(mutex);
        while (!(result = done()) && now() < deadline)
            cv.wait(lock);
    }
    {
        std::lock_guard reg(registryMutex_);
        waiters_.erase(self);
    }
    registryChanged_.notify_all();
    return result;
}

void TestClock::advance(Duration by) {
    std::lock_guard reg(registryMutex_);
    ticks_.fetch_add(by.count());
    for (const Waiter& w : waiters_) {
        // Taking the waiter's mutex orders this wake-up after its deadline check: no lost wake-up.
        { std::lock_guard sync(*w.mutex); }
        w.cv->notify_all();
    }
}

int TestClock::waiters() const {
    std::lock_guard reg(registryMutex_);
    return int(waiters_.size());
}

bool TestClock::waitForWaiters(int count, std::chrono::milliseconds realTimeout) {
    std::unique_lock reg(registryMutex_);
    return registryChanged_.wait_for(reg, realTimeout, [&] { return int(waiters_.size()) >= count; });
}

std::vector<Clock::Duration> TestClock::requestedWaits() const {
    std::lock_guard reg(registryMutex_);
    return requested_;
}

int TestClock::waitsStarted() const {
    std::lock_guard reg(registryMutex_);
    return int(requested_.size());
}

} // namespace vemlo

/*
 * Shares one steady clock per process. Its wait locks the mutex itself, so callers must not hold
 * it.
 */
#include "core/Clock.h"

namespace vemlo {

Clock& Clock::steady() {
    static SteadyClock clock;
    return clock;
}

bool SteadyClock::waitUntil(std::mutex& mutex, std::condition_variable& cv, TimePoint deadline,
                            const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return cv.wait_until(lock, deadline, done);
}

} // namespace vemlo

#include "core/AutoResetEvent.h"

namespace vemlo {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_one();
}

void AutoResetEvent::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool AutoResetEvent::isSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

void AutoResetEvent::wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
    set_ = false;
}

bool AutoResetEvent::waitUntil(Clock& clock, Clock::TimePoint deadline) {
    // The predicate consumes the flag under the lock, so only one of several waiters gets it.
    bool consumed = false;
    clock.waitUntil(mutex_, cv_, deadline, [&] {
        if (set_) {
            set_ = false;
            consumed = true;
        }
        return consumed;
    });
    return consumed;
}

bool AutoResetEvent::tryWait() {
    std::lock_guard lock(mutex_);
    const bool was = set_;
    set_ = false;
    return was;
}

} // namespace vemlo

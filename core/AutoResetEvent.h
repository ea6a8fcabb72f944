#pragma once
// Auto-reset event: set() lets exactly one wait through and clears itself on the way; setting an
// event that is already set has no further effect, so requests made while a cycle runs fold into
// one further cycle. Any thread may set or wait.
#include "core/Clock.h"

#include <condition_variable>
#include <mutex>

namespace vemlo {

class AutoResetEvent {
public:
    explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    void reset();
    bool isSet() const;

    // Waits without a time limit, then clears the event.
    void wait();
    // Waits until the event is set (clearing it: true) or `clock` reaches `deadline` (false).
    bool waitUntil(Clock& clock, Clock::TimePoint deadline);
    // Consumes the event when it is set, without waiting.
    bool tryWait();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool set_;
};

} // namespace vemlo

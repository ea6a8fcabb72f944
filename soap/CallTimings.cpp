/*
 * Holds the latest call timings in one process-wide deque, with a single mutex taken by add,
 * snapshot and clear; toText works only on the list it is given and needs no lock.
 */
#include "soap/CallTimings.h"

#include <QDateTime>

#include <deque>
#include <mutex>

namespace soap {

namespace {
// A function-local static is built on first use, so it is ready even for a call made during static
// initialisation.
std::mutex& ringMutex() {
    static std::mutex m;
    return m;
}
std::deque<CallTiming>& ring() {
    static std::deque<CallTiming> r;
    return r;
}
} // namespace

CallTimings& CallTimings::instance() {
    static CallTimings timings;
    return timings;
}

void CallTimings::add(CallTiming timing) {
    std::lock_guard lock(ringMutex());
    auto& r = ring();
    // Dropping the oldest before adding keeps the size at kCapacity or below.
    if (r.size() >= kCapacity)
        r.pop_front();
    r.push_back(std::move(timing));
}

std::vector<CallTiming> CallTimings::snapshot() const {
    std::lock_guard lock(ringMutex());
    // The copy is made under the lock, so callers can format it while other threads go on adding.
    return {ring().begin(), ring().end()};
}

void CallTimings::clear() {
    std::lock_guard lock(ringMutex());
    ring().clear();
}

std::string CallTimings::toText(const std::vector<CallTiming>& timings) {
    std::string text = "started\tinterface\toperation\tduration_ms\toutcome\n";
    for (const CallTiming& t : timings) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.started.time_since_epoch()).count();
        text += QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        text += '\t' + t.interfaceName + '\t' + t.operation + '\t' + std::to_string(t.duration.count()) + '\t' +
                t.outcome + '\n';
    }
    return text;
}

} // namespace soap

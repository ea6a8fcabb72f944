/*
 * Keeps two collections behind one mutex: pending faults, matched to calls in the order they were
 * added, and a bounded log of calls. A fault comes in through add, is matched and counted down by
 * take, and leaves when its count runs out or clear removes it. Readers get copies, so no
 * reference to the guarded data outlives the lock.
 */
#include "exchange/FaultBoard.h"

#include <algorithm>
#include <utility>

namespace exchange {

namespace {
constexpr std::size_t kMaxCalls = 10000; // the log keeps the latest calls only
const std::pair<FaultKind, const char*> kNames[] = {
    {FaultKind::Delay, "delay"},         {FaultKind::HttpStatus, "status"}, {FaultKind::HtmlPage, "html"},
    {FaultKind::Drop, "drop"},           {FaultKind::Truncate, "truncate"}, {FaultKind::CommitDrop, "commitDrop"},
    {FaultKind::SoapFault, "soapFault"}, {FaultKind::ErrCode, "errCode"},
};
} // namespace

const char* faultKindName(FaultKind k) {
    for (auto& [kind, name] : kNames)
        if (kind == k) return name;
    return "?";
}

std::optional<FaultKind> faultKindFromName(const std::string& name) {
    for (auto& [kind, n] : kNames)
        if (name == n) return kind;
    return std::nullopt;
}

void FaultBoard::add(Fault f) {
    f.delayMs = std::clamp(f.delayMs, 0, kMaxDelayMs);
    // A negative count becomes 0, which take treats as unlimited.
    f.remaining = std::max(0, f.remaining);
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(f));
}

void FaultBoard::clear(const std::string& operation) {
    std::lock_guard lock(mutex_);
    if (operation.empty()) faults_.clear();
    else std::erase_if(faults_, [&](const Fault& f) { return f.operation == operation; });
}

std::vector<Fault> FaultBoard::list() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::optional<Fault> FaultBoard::take(const std::string& operation) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        // The first match wins, so a "*" fault added before a named one hides it until it is used
        // up or cleared.
        if (it->operation != operation && it->operation != "*") continue;
        // Copied before the countdown, because erase invalidates the iterator. With remaining at
        // 2, the callers get copies showing 2 and then 1, and the second call erases the fault.
        Fault f = *it;
        if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

void FaultBoard::record(CallRecord r) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(r));
    if (calls_.size() > kMaxCalls) calls_.pop_front();
}

std::vector<CallRecord> FaultBoard::calls() const {
    std::lock_guard lock(mutex_);
    return {calls_.begin(), calls_.end()};
}

void FaultBoard::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

} // namespace exchange

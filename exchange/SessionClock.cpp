/*
 * Derives the state of a trading session from a time source. Everything rests on one number, the
 * session time: wall time since the start, plus shifts, minus frozen stretches. Reading compares
 * it with the configured lengths and changes nothing; the control calls move it or freeze it, and
 * a forced state or stage is laid over the result. Calls that touch the changing state take
 * mutex_, while the private helpers do not lock and leave that to their caller.
 */
#include "exchange/SessionClock.h"

#include "server/TradingCodes.h"

#include <cmath>

namespace exchange {

using namespace trading;

namespace {
constexpr std::size_t kLastPeriod = PeriodType::Count - 1; // index of the fourth period's lengths
}

// The two hours are added all year round, with no summer time.
double SessionClock::systemExchangeSeconds() {
    using namespace std::chrono;
    const double utc = duration<double>(system_clock::now().time_since_epoch()).count();
    return utc + 2 * 3600.0;
}

SessionClock::SessionClock(ClockConfig config, TimeSource source)
    : config_(std::move(config)), source_(std::move(source)) {
    if (!source_) source_ = &SessionClock::systemExchangeSeconds;
    const double wall = source_();
    if (config_.startSeconds) {
        start_ = *config_.startSeconds;
    } else if (config_.manual) {
        // Midnight of the current exchange day plus ten hours: a wall time of 264200 floors to
        // 259200 and starts the session at 295200.
        start_ = std::floor(wall / 86400.0) * 86400.0 + 10 * 3600.0;
    } else {
        start_ = std::floor(wall);
    }
    // The manual clock begins exactly at the start, so its first session time is 0.
    manualNow_ = start_;
}

double SessionClock::now() const { return config_.manual ? manualNow_ : source_(); }

// While frozen, t cancels out and the result stands still: with start 1000 and a freeze at 1400, t
// = 1500 gives 500 - 100 = 400, and t = 1600 gives 600 - 200 = 400.
double SessionClock::elapsed(double t) const {
    double e = t - start_ + shift_ - pausedTotal_;
    if (frozenSince_) e -= t - *frozenSince_;
    return e;
}

// Periods count from 1 and the arrays from 0. With the default lengths the periods begin at 60,
// 720, 1380 and 2040 seconds of session time.
double SessionClock::activeStart(int type) const {
    double t = config_.leadSeconds;
    for (int i = 1; i < type; ++i)
        t += config_.periodSeconds[std::size_t(i - 1)] + config_.pauseSeconds[std::size_t(i - 1)];
    return t;
}

double SessionClock::periodEnd(int type) const {
    return activeStart(type) + config_.periodSeconds[std::size_t(type - 1)];
}

// Adds the gap to shift_, so elapsed(t) equals sessionTime right afterwards, frozen or not. The
// jump may go backwards.
void SessionClock::jumpTo(double sessionTime, double t) {
    shift_ += sessionTime - elapsed(t);
}

ClockReading SessionClock::read() const {
    std::lock_guard lock(mutex_);
    // One time sample serves the whole reading, so its fields agree with each other.
    const double t = now();
    const double e = elapsed(t);
    ClockReading r;
    r.curTime = toDayCount(t);
    r.tradeTime = toDayCount(start_);
    r.sessionDate = std::floor(toDayCount(start_));

    // Where the timeline stands.
    int type = PeriodType::First;
    int state = PeriodState::NotActive;
    int stage = SessionStage::Registration;
    if (e >= config_.leadSeconds) {
        stage = SessionStage::Trading;
        // These values stand if the loop finds no match, that is, once the fourth period and its
        // pause are over.
        type = PeriodType::Fourth;
        state = PeriodState::Finished;
        // The end of a phase belongs to the next one. With the defaults, period 1 ends at 660 and
        // its pause at 720, so 659 is active, while 660 and 700 are in the pause.
        for (int i = PeriodType::First; i <= PeriodType::Fourth; ++i) {
            const double end = periodEnd(i);
            const double pauseEnd = end + config_.pauseSeconds[std::size_t(i - 1)];
            if (e < end) { type = i; state = PeriodState::Active; break; }
            if (e < pauseEnd && (i < PeriodType::Fourth || config_.pauseSeconds[kLastPeriod] > 0)) {
                type = i;
                state = PeriodState::Pause;
                break;
            }
        }
        if (state == PeriodState::Finished &&
            e >= periodEnd(PeriodType::Fourth) + config_.pauseSeconds[kLastPeriod] + config_.closingSeconds)
            stage = SessionStage::Finished;
    }
    // The forced state replaces the timeline's. If it is anything but not active, it also lifts
    // the stage out of registration. A forced stage is applied last and wins over both.
    if (forcedState_) {
        type = forcedPeriod_;
        state = *forcedState_;
        if (stage == SessionStage::Registration && state != PeriodState::NotActive) stage = SessionStage::Trading;
    }
    if (forcedStage_) stage = *forcedStage_;

    const double length = config_.periodSeconds[std::size_t(type - 1)];
    const double since = e - activeStart(type);  // seconds of the period already traded
    double remaining = 0;
    const bool held = state == PeriodState::Pause || state == PeriodState::Stopped;
    // The inner max covers a period that has not begun, the outer one a period already over. Held
    // after 200 of 600 seconds, a period keeps 400 remaining; in the timeline's own pause nothing
    // is left.
    if (state == PeriodState::Active || held) remaining = std::max(0.0, length - std::max(0.0, since));
    else if (state == PeriodState::NotActive) remaining = length;
    double beginWall = t - since;                // begin + length = end of the period
    if (state == PeriodState::NotActive) beginWall = t + (activeStart(type) - e);
    // A point p of the timeline falls at wall time t + (p - e), provided nothing holds or moves
    // the timeline from now on.
    r.periodOneStart = toDayCount(t + (activeStart(PeriodType::First) - e));
    r.sessionEnd = toDayCount(t + (periodEnd(PeriodType::Fourth) + config_.pauseSeconds[kLastPeriod] +
                                   config_.closingSeconds - e));
    r.stage = stage;
    r.periodType = type;
    r.periodState = state;
    r.timeLength = length / 86400.0;
    r.timeBegin = toDayCount(beginWall);
    r.timeRemaind = remaining / 86400.0;
    r.timePeriod = (length + config_.pauseSeconds[std::size_t(type - 1)]) / 86400.0;
    if (held) {
        // Paused at the moment the period stopped trading: its begin plus the time already traded.
        r.timePause = toDayCount(beginWall + std::min(length, std::max(0.0, since)));
    }
    return r;
}

// On the manual clock this moves the wall time itself, so curTime follows. On the real clock only
// the session time moves. Negative steps are ignored.
void SessionClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    if (seconds < 0) return;
    if (config_.manual) manualNow_ += seconds;
    else shift_ += seconds;
}

// A period or state out of range is ignored without notice.
void SessionClock::setPeriodState(int periodType, int state) {
    std::lock_guard lock(mutex_);
    if (periodType < PeriodType::First || periodType > PeriodType::Fourth || state < PeriodState::NotActive ||
        state > PeriodState::Finished)
        return;
    const double t = now();
    const double e = elapsed(t);
    const bool inActive = e >= activeStart(periodType) && e < periodEnd(periodType);
    // Moving the open stretch into pausedTotal_ leaves elapsed(t) unchanged, so inActive still
    // holds after it.
    if (frozenSince_) {  // close the frozen stretch before moving
        pausedTotal_ += t - *frozenSince_;
        frozenSince_.reset();
    }
    forcedState_.reset();
    switch (state) {
    // Returns before the freeze below, so time runs again: from where it stood if inside the
    // period, otherwise from the period's beginning.
    case PeriodState::Active:
        if (!inActive) jumpTo(activeStart(periodType), t);
        return;
    case PeriodState::Stopped:
    case PeriodState::Pause:
        if (!inActive) jumpTo(activeStart(periodType), t);
        break;
    case PeriodState::NotActive:
        jumpTo(activeStart(periodType), t);
        break;
    case PeriodState::Finished:
        jumpTo(periodEnd(periodType), t);
        break;
    }
    // Uses the same t as the jump, so the timeline stops exactly where it was put. Pausing period
    // 2 during the lead holds it at 720, with all 600 seconds remaining.
    frozenSince_ = t;
    forcedState_ = state;
    forcedPeriod_ = periodType;
}

bool SessionClock::setRemaining(double seconds) {
    // read() takes mutex_ itself and the mutex is not recursive, so the lock below may only come
    // after it.
    const ClockReading r = read();
    const bool running = r.periodState == PeriodState::Active || r.periodState == PeriodState::Pause ||
                         r.periodState == PeriodState::Stopped;
    const double length = config_.periodSeconds[std::size_t(r.periodType - 1)];
    if (!running || r.stage != SessionStage::Trading || seconds < 0 || seconds > length) return false;
    std::lock_guard lock(mutex_);
    // A held period keeps its hold: only the time already traded changes.
    jumpTo(activeStart(r.periodType) + (length - seconds), now());
    return true;
}

// Changes the reported stage only; the timeline runs on underneath. While a stage other than
// trading is forced, setRemaining returns false.
void SessionClock::setStage(std::optional<int> stage) {
    std::lock_guard lock(mutex_);
    forcedStage_ = stage;
}

} // namespace exchange

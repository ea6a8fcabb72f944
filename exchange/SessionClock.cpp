#include "exchange/SessionClock.h"

#include <cmath>

namespace exchange {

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
        start_ = std::floor(wall / 86400.0) * 86400.0 + 10 * 3600.0;
    } else {
        start_ = std::floor(wall);
    }
    manualNow_ = start_;
}

double SessionClock::now() const { return config_.manual ? manualNow_ : source_(); }

double SessionClock::elapsed(double t) const {
    double e = t - start_ + shift_ - pausedTotal_;
    if (frozenSince_) e -= t - *frozenSince_;
    return e;
}

double SessionClock::activeStart(int type) const {
    double t = config_.leadSeconds;
    for (int i = 1; i < type; ++i)
        t += config_.periodSeconds[std::size_t(i - 1)] + config_.pauseSeconds[std::size_t(i - 1)];
    return t;
}

double SessionClock::periodEnd(int type) const {
    return activeStart(type) + config_.periodSeconds[std::size_t(type - 1)];
}

void SessionClock::jumpTo(double sessionTime, double t) {
    shift_ += sessionTime - elapsed(t);
}

ClockReading SessionClock::read() const {
    std::lock_guard lock(mutex_);
    const double t = now();
    const double e = elapsed(t);
    ClockReading r;
    r.curTime = toDayCount(t);
    r.tradeTime = toDayCount(start_);
    r.sessionDate = std::floor(toDayCount(start_));

    // Where the timeline stands.
    int type = 1;
    int state = 0;
    int stage = 15;
    if (e >= config_.leadSeconds) {
        stage = 24;
        type = 4;
        state = 4;
        for (int i = 1; i <= 4; ++i) {
            const double end = periodEnd(i);
            const double pauseEnd = end + config_.pauseSeconds[std::size_t(i - 1)];
            if (e < end) { type = i; state = 3; break; }
            if (e < pauseEnd && (i < 4 || config_.pauseSeconds[3] > 0)) { type = i; state = 2; break; }
        }
        if (state == 4 && e >= periodEnd(4) + config_.pauseSeconds[3] + config_.closingSeconds) stage = 20;
    }
    if (forcedState_) {
        type = forcedPeriod_;
        state = *forcedState_;
        if (stage == 15 && state != 0) stage = 24;
    }
    if (forcedStage_) stage = *forcedStage_;

    const double length = config_.periodSeconds[std::size_t(type - 1)];
    const double since = e - activeStart(type);  // seconds of the period already traded
    double remaining = 0;
    if (state == 3 || state == 2 || state == 1) remaining = std::max(0.0, length - std::max(0.0, since));
    else if (state == 0) remaining = length;
    double beginWall = t - since;                // begin + length = end of the period
    if (state == 0) beginWall = t + (activeStart(type) - e);
    r.periodOneStart = toDayCount(t + (activeStart(1) - e));
    r.sessionEnd = toDayCount(t + (periodEnd(4) + config_.pauseSeconds[3] + config_.closingSeconds - e));
    r.stage = stage;
    r.periodType = type;
    r.periodState = state;
    r.timeLength = length / 86400.0;
    r.timeBegin = toDayCount(beginWall);
    r.timeRemaind = remaining / 86400.0;
    r.timePeriod = (length + config_.pauseSeconds[std::size_t(type - 1)]) / 86400.0;
    if (state == 2 || state == 1) {
        // Paused at the moment the period stopped trading: its begin plus the time already traded.
        r.timePause = toDayCount(beginWall + std::min(length, std::max(0.0, since)));
    }
    return r;
}

void SessionClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    if (seconds < 0) return;
    if (config_.manual) manualNow_ += seconds;
    else shift_ += seconds;
}

void SessionClock::setPeriodState(int periodType, int state) {
    std::lock_guard lock(mutex_);
    if (periodType < 1 || periodType > 4 || state < 0 || state > 4) return;
    const double t = now();
    const double e = elapsed(t);
    const bool inActive = e >= activeStart(periodType) && e < periodEnd(periodType);
    if (frozenSince_) {  // close the frozen stretch before moving
        pausedTotal_ += t - *frozenSince_;
        frozenSince_.reset();
    }
    forcedState_.reset();
    switch (state) {
    case 3:
        if (!inActive) jumpTo(activeStart(periodType), t);
        return;
    case 1:
    case 2:
        if (!inActive) jumpTo(activeStart(periodType), t);
        break;
    case 0:
        jumpTo(activeStart(periodType), t);
        break;
    case 4:
        jumpTo(periodEnd(periodType), t);
        break;
    }
    frozenSince_ = t;
    forcedState_ = state;
    forcedPeriod_ = periodType;
}

void SessionClock::setStage(std::optional<int> stage) {
    std::lock_guard lock(mutex_);
    forcedStage_ = stage;
}

} // namespace exchange

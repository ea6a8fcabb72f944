#pragma once
// The session clock of the stand-in exchange: runs the trading periods 1 to 4 of the live sessions
// through their states and the session through its stages.
//
// Timeline from the session start S (all lengths configurable):
//   lead          stage 15, period 1 not active (0)
//   period i      stage 24, period i active (3) for its length, then its pause (2) for the pause length
//   after 4       stage 24, period 4 finished (4) for the closing time, then stage 20
// A pause holds the period's remaining time. Tests can force a period state (the timeline then stands
// still until the period is set active again) and a stage, and move time on by hand.
#include "server/TradingCodes.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace exchange {

struct ClockConfig {
    std::array<int, 4> periodSeconds{600, 600, 600, 300};
    std::array<int, 4> pauseSeconds{60, 60, 60, 0};
    int leadSeconds = 60;
    int closingSeconds = 120;
    bool manual = false;
    // Exchange wall time (UTC + 2 h) in seconds since 1970 at which the session starts; empty = now for the
    // real clock, today 10:00 for the manual one.
    std::optional<double> startSeconds;
};

struct ClockReading {
    int stage = trading::SessionStage::Registration;
    int periodType = trading::PeriodType::First; // 1..4
    int periodState = trading::PeriodState::NotActive;
    // Day counts (days since 30.12.1899, exchange wall time) and durations in days.
    double curTime = 0;
    double timeBegin = 0;     // effective begin: moved on by the pauses, so begin + length = end
    double timeLength = 0;
    double timeRemaind = 0;
    double timePause = 0;     // when the current pause began; 0 unless paused or stopped
    double timePeriod = 0;    // length plus the following pause
    double tradeTime = 0;     // session start
    double sessionDate = 0;   // the session's day (whole day count)
    double periodOneStart = 0; // when period 1 becomes (or became) active
    double sessionEnd = 0;    // when the session reaches stage 20, as things stand
};

class SessionClock {
public:
    using TimeSource = std::function<double()>; // exchange wall time in seconds since 1970

    explicit SessionClock(ClockConfig config, TimeSource source = {});

    ClockReading read() const;
    bool manual() const { return config_.manual; }

    // Moves time on: the manual clock's reading, or the real clock's session timeline.
    void advance(double seconds);
    // Forces a period state; 3 resumes the timeline at (or in) that period.
    void setPeriodState(int periodType, int state);
    // Forces a stage for the live sessions; empty returns to the timeline's stage.
    void setStage(std::optional<int> stage);
    // Moves the timeline so that the current period has that many seconds left (0 to its length); false
    // when the period is not active, paused or stopped.
    bool setRemaining(double seconds);
    const ClockConfig& config() const { return config_; }

    static double systemExchangeSeconds(); // UTC + 2 h
    static double toDayCount(double exchangeSeconds) { return exchangeSeconds / 86400.0 + 25569.0; }

private:
    double now() const;
    double elapsed(double now) const;     // session time without the frozen stretches
    double activeStart(int type) const;   // session time at which period type becomes active
    double periodEnd(int type) const;     // end of its active phase
    void jumpTo(double sessionTime, double now);

    ClockConfig config_;
    TimeSource source_;
    mutable std::mutex mutex_;
    double start_ = 0;          // S in exchange seconds
    double manualNow_ = 0;
    double shift_ = 0;          // session time added by advance() on the real clock and by jumps
    double pausedTotal_ = 0;    // frozen stretches already closed
    std::optional<double> frozenSince_;
    std::optional<int> forcedState_;
    int forcedPeriod_ = trading::PeriodType::First;
    std::optional<int> forcedStage_;
};

} // namespace exchange

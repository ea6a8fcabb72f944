// The session clock under a manual time source: the periods' states and the session's stages, and times
// that agree with how the terminal derives the remaining time.
#include "exchange/SessionClock.h"

#include <gtest/gtest.h>

using namespace exchange;

namespace {

ClockConfig config() {
    ClockConfig c;
    c.manual = true;
    c.startSeconds = 1710496800.0; // 15.03.2024 10:00 exchange time
    c.leadSeconds = 30;
    c.periodSeconds = {100, 200, 300, 400};
    c.pauseSeconds = {10, 20, 30, 0};
    c.closingSeconds = 50;
    return c;
}

double secs(double days) { return days * 86400.0; }

// The terminal's own derivation of the remaining time from the record.
double clientRemaining(const ClockReading& r) {
    if (r.periodState == 3) return secs(r.timeBegin + r.timeLength - r.curTime);
    if (r.periodState == 2 && r.timePause > 0) return secs(r.timeLength - (r.timePause - r.timeBegin));
    return secs(r.timeRemaind);
}

} // namespace

TEST(SessionClock, RunsThePeriodsThroughTheirStatesAndTheSessionThroughItsStages) {
    SessionClock clock(config());
    const struct { double at; int stage, period, state; double remaining; } steps[] = {
        {0, 15, 1, 0, 100},    {29, 15, 1, 0, 100},  {30, 24, 1, 3, 100}, {80, 24, 1, 3, 50},
        {130, 24, 1, 2, 0},    {139, 24, 1, 2, 0},   {140, 24, 2, 3, 200}, {339, 24, 2, 3, 1},
        {340, 24, 2, 2, 0},    {360, 24, 3, 3, 300}, {690, 24, 4, 3, 400}, {1090, 24, 4, 4, 0},
        {1139, 24, 4, 4, 0},   {1140, 20, 4, 4, 0},  {5000, 20, 4, 4, 0},
    };
    double now = 0;
    for (const auto& s : steps) {
        clock.advance(s.at - now);
        now = s.at;
        const auto r = clock.read();
        EXPECT_EQ(r.stage, s.stage) << "at " << s.at;
        EXPECT_EQ(r.periodType, s.period) << "at " << s.at;
        EXPECT_EQ(r.periodState, s.state) << "at " << s.at;
        EXPECT_NEAR(secs(r.timeRemaind), s.remaining, 1e-3) << "at " << s.at;
        EXPECT_NEAR(clientRemaining(r), s.remaining, 1e-3) << "at " << s.at;
        EXPECT_NEAR(secs(r.curTime - SessionClock::toDayCount(*config().startSeconds)), s.at, 1e-3);
    }
}

TEST(SessionClock, AForcedPauseHoldsTheRemainingTimeAndResumingMovesTheBegin) {
    SessionClock clock(config());
    clock.advance(30 + 40); // 40 s into period 1
    const double beginBefore = clock.read().timeBegin;
    clock.setPeriodState(1, 2);
    clock.advance(500);
    auto r = clock.read();
    EXPECT_EQ(r.periodState, 2);
    EXPECT_NEAR(clientRemaining(r), 60, 1e-3);
    EXPECT_NEAR(secs(r.timeRemaind), 60, 1e-3);
    clock.setPeriodState(1, 3);
    clock.advance(10);
    r = clock.read();
    EXPECT_EQ(r.periodState, 3);
    EXPECT_NEAR(clientRemaining(r), 50, 1e-3);
    EXPECT_NEAR(secs(r.timeBegin - beginBefore), 500, 1e-3);
    clock.advance(50);
    EXPECT_EQ(clock.read().periodState, 2); // the period ran out after the pause
}

TEST(SessionClock, ForcedStatesAndStagesJumpAndHold) {
    SessionClock clock(config());
    clock.setPeriodState(3, 3);
    auto r = clock.read();
    EXPECT_EQ(r.periodType, 3);
    EXPECT_EQ(r.periodState, 3);
    EXPECT_EQ(r.stage, 24);
    EXPECT_NEAR(secs(r.timeRemaind), 300, 1e-3);

    clock.setPeriodState(2, 1); // stopped: time no longer runs the session
    clock.advance(1000);
    r = clock.read();
    EXPECT_EQ(r.periodType, 2);
    EXPECT_EQ(r.periodState, 1);
    EXPECT_NEAR(secs(r.timeRemaind), 200, 1e-3);

    clock.setPeriodState(4, 4);
    EXPECT_EQ(clock.read().periodState, 4);
    clock.setStage(20);
    EXPECT_EQ(clock.read().stage, 20);
    clock.setStage(std::nullopt);
    EXPECT_EQ(clock.read().stage, 24);
}

TEST(SessionClock, TheRealClockFollowsItsTimeSource) {
    double wall = 1710496800.0;
    ClockConfig c = config();
    c.manual = false;
    c.startSeconds.reset();
    SessionClock clock(c, [&] { return wall; });
    EXPECT_EQ(clock.read().periodState, 0);
    wall += 31;
    EXPECT_EQ(clock.read().periodState, 3);
    EXPECT_NEAR(secs(clock.read().curTime - SessionClock::toDayCount(wall)), 0, 1e-3);
    clock.advance(100); // moves the session on, not the wall clock
    EXPECT_EQ(clock.read().periodState, 2);
    EXPECT_NEAR(secs(clock.read().curTime - SessionClock::toDayCount(wall)), 0, 1e-3);
}

// The time left in the current period, set by hand: the timeline moves so, a hold stays a hold, and a
// period that is not running (or a time beyond its length) is refused and moves nothing.
TEST(SessionClock, TheTimeLeftIsSetWhereAPeriodRuns) {
    const struct {
        const char* what;
        int period, state; // 0: the lead, as the timeline stands
        double seconds;
        bool taken;
        int stateAfter;
        double remainingAfter; // seconds, as the terminal derives them
    } cases[] = {
        {"active", 2, 3, 50, true, 3, 50},
        {"active, the whole length", 2, 3, 200, true, 3, 200},
        {"active, none left", 2, 3, 0, true, 2, 0}, // the period ends and its pause begins
        {"held in a pause", 2, 2, 120, true, 2, 120},
        {"stopped", 3, 1, 10, true, 1, 10},
        {"more than the length", 2, 3, 201, false, 3, 200},
        {"negative", 2, 3, -1, false, 3, 200},
        {"before period 1", 0, 0, 50, false, 0, 100},
        {"finished", 4, 4, 10, false, 4, 0},
    };
    for (const auto& c : cases) {
        SessionClock clock(config());
        if (c.period) clock.setPeriodState(c.period, c.state);
        EXPECT_EQ(clock.setRemaining(c.seconds), c.taken) << c.what;
        const auto r = clock.read();
        EXPECT_EQ(r.periodState, c.stateAfter) << c.what;
        EXPECT_NEAR(clientRemaining(r), c.remainingAfter, 1e-3) << c.what;
        if (c.taken && c.stateAfter == 3) {
            clock.advance(5);
            EXPECT_NEAR(clientRemaining(clock.read()), c.remainingAfter - 5, 1e-3) << c.what << ": runs on";
        }
    }
}

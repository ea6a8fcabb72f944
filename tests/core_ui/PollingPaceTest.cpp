/*
 * Pins how the polling interval is spread by random draws and how it grows after slow polls. The
 * random source is an argument taking n, so fixed draws give exact results. NextTimerInterval
 * works on a const pace, while Grow changes the stored interval and returns whether it has passed
 * the limit.
 */
#include "core/PollingPace.h"

#include <gtest/gtest.h>

#include <vector>

using vemlo::TPollingPace;

namespace {

// The two ends of a draw from 0 to n - 1.
int lowest(int) { return 0; }
int highest(int n) { return n - 1; }

} // namespace

TEST(PollingPace, NextIntervalStaysWithinBoundsForTheExtremeDraws) {
    struct Case {
        int interval;
        int low;
        int high;
    };
    // The top for 15000 is 14999 + 1 + 1499 = 16499. Intervals 9 and 0 stay below the floor with
    // either draw, so both ends are 9000.
    for (const Case& c : {Case{15000, 9000, 16499}, Case{60000, 9000, 65999}, Case{20000, 9000, 21999},
                          Case{9, 9000, 9000}, Case{0, 9000, 9000}}) {
        SCOPED_TRACE(c.interval);
        const TPollingPace pace(c.interval);
        EXPECT_EQ(pace.NextTimerInterval(lowest), c.low);
        EXPECT_EQ(pace.NextTimerInterval(highest), c.high);
    }
}

TEST(PollingPace, NextIntervalIsTheSumOfTwoDrawsPlusOne) {
    std::vector<int> asked;
    // Handed out in order, one per draw. The recorded arguments show that the full interval is
    // drawn first, then its tenth.
    std::vector<int> answers{12000, 700};
    const auto source = [&](int n) {
        asked.push_back(n);
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    const TPollingPace pace(15000);
    EXPECT_EQ(pace.NextTimerInterval(source), 12000 + 1 + 700);
    EXPECT_EQ(asked, (std::vector<int>{15000, 1500}));
}

TEST(PollingPace, SmallDrawsAreRaisedToTheFloor) {
    const TPollingPace pace(15000);
    // The sums are 8999, 9000 and 9001, so the floor changes just the first.
    EXPECT_EQ(pace.NextTimerInterval([](int n) { return n == 15000 ? 8000 : 998; }), 9000);
    EXPECT_EQ(pace.NextTimerInterval([](int n) { return n == 15000 ? 8000 : 999; }), 9000);
    EXPECT_EQ(pace.NextTimerInterval([](int n) { return n == 15000 ? 8000 : 1000; }), 9001);
}

TEST(PollingPace, DefaultSourceNeverLeavesTheBounds) {
    const TPollingPace pace(15000);
    const auto random = vemlo::defaultRandomSource();
    for (int i = 0; i < 2000; ++i) {
        const int next = pace.NextTimerInterval(random);
        ASSERT_GE(next, 9000);
        ASSERT_LE(next, 16499);
    }
    // A range of 0 must be accepted, since an interval below 10 has a tenth of 0.
    EXPECT_EQ(random(0), 0);
}

TEST(PollingPace, SlowPollsGrowTheIntervalByATenthUntilItIsTooLong) {
    TPollingPace pace(20000);
    EXPECT_FALSE(pace.Grow());
    EXPECT_EQ(pace.Interval(), 22000);
    EXPECT_FALSE(pace.Grow());
    EXPECT_EQ(pace.Interval(), 24200);
    // 24200 + 2420 = 26620 is above 25000. The grown value is stored even when the answer is true.
    EXPECT_TRUE(pace.Grow());
    EXPECT_EQ(pace.Interval(), 26620);
}

TEST(PollingPace, ExactlyTheLimitIsNotTooLong) {
    TPollingPace pace(22728); // + 2272 = 25000
    EXPECT_FALSE(pace.Grow());
    EXPECT_EQ(pace.Interval(), 25000);
}

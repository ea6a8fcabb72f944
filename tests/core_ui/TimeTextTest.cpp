#include "core/TimeText.h"

#include <gtest/gtest.h>

using namespace vemlo;

TEST(TimeText, HoursBelowTenGetALeadingZero) {
    struct Case {
        QTime time;
        const char* text;
    };
    for (const Case& c : {Case{QTime(9, 5, 7), "09:05:07"}, Case{QTime(0, 0, 0), "00:00:00"},
                          Case{QTime(13, 0, 59), "13:00:59"}, Case{QTime(23, 59, 59), "23:59:59"}}) {
        EXPECT_EQ(TimeText(c.time), QString::fromLatin1(c.text));
    }
}

TEST(TimeText, DayCountsShowTheirTimeOfDay) {
    EXPECT_EQ(TimeTextOfDays(46000.0 + (9 * 3600 + 5 * 60 + 7) / 86400.0), QStringLiteral("09:05:07"));
    EXPECT_EQ(TimeTextOfDays(90 / 86400.0), QStringLiteral("00:01:30"));
    EXPECT_EQ(TimeTextOfDays(0), QStringLiteral("00:00:00"));
}

TEST(TimeText, CountDownTakesOneSecondAndStopsAtZero) {
    EXPECT_DOUBLE_EQ(CountDownOneSecond(10 / 86400.0), 9 / 86400.0);
    EXPECT_EQ(CountDownOneSecond(0.5 / 86400.0), 0.0);
    EXPECT_EQ(CountDownOneSecond(1 / 86400.0), 0.0);
    EXPECT_EQ(CountDownOneSecond(0), 0.0);
}

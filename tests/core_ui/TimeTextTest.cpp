/*
 * Checks the HH:mm:ss text of clock times and day counts, and the one-second countdown. A day
 * count is a double in which 1.0 is a day and the fraction is the time of day, so a second is 1 /
 * 86400.0. The direct conversion is held against the route through fromDayCount and QTime, which
 * serves as the reference.
 */
#include "core/TimeText.h"
#include "data/DayCount.h"

#include <cmath>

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

// Written by hand for speed: the same text as the day count's date-time formatted by Qt, around the
// second's edges, before the epoch and for values that are no clock reading.
TEST(TimeText, DayCountsReadAsTheirDateTimeFormatted) {
    const double second = 1 / 86400.0;
    // 0.9994 and 0.9996 of a second lie on either side of the point where rounding to milliseconds
    // reaches the next second; the values just under 1.0 do the same at midnight.
    for (const double days : {0.0, 46000.0 + 0.9994 * second, 46000.0 + 0.9996 * second, 1.0 - 0.0004 * second,
                              1.0 - 0.0006 * second, -0.25, -1.0 - 61 * second, -30000.5, 46742.999999,
                              12.0 + 23 * 3600 * second + 59 * 60 * second + 59 * second}) {
        SCOPED_TRACE(days);
        EXPECT_EQ(TimeTextOfDays(days), fromDayCount(days).time().toString(QStringLiteral("HH:mm:ss")));
    }
    // No fixed text is expected here, just agreement between both routes.
    for (const double odd : {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300})
        EXPECT_EQ(TimeTextOfDays(odd), TimeText(fromDayCount(odd).time()));
    EXPECT_EQ(TimeText(QTime()), QStringLiteral("0"));
    EXPECT_EQ(TimeTextOfDays(90 * second, u"12/"), QStringLiteral("12/00:01:30")) << "after a text";
    // The leading text is kept even when the time itself reads as 0.
    EXPECT_EQ(TimeTextOfDays(std::nan(""), u"3/"), QStringLiteral("3/0"));
}

TEST(TimeText, CountDownTakesOneSecondAndStopsAtZero) {
    EXPECT_DOUBLE_EQ(CountDownOneSecond(10 / 86400.0), 9 / 86400.0);
    // Half a second minus one would be negative, so the result is held at exactly zero.
    EXPECT_EQ(CountDownOneSecond(0.5 / 86400.0), 0.0);
    EXPECT_EQ(CountDownOneSecond(1 / 86400.0), 0.0);
    EXPECT_EQ(CountDownOneSecond(0), 0.0);
}

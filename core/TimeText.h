#pragma once
// Clock and countdown texts of the top frame and of the demands list (Qt Core only, in vemlo_core).
#include <QString>
#include <QTime>

namespace vemlo {

// Long time format (hours without a leading zero); a text shorter than 8 characters gets a "0" in
// front, so 9:05:07 reads 09:05:07.
QString TimeText(const QTime& time);
// The time of day of a day count (date-times and durations alike), after `before` in the same text.
QString TimeTextOfDays(double days, QStringView before = {});
// The remaining time after one more second, never below zero (days).
double CountDownOneSecond(double remainingDays);

} // namespace vemlo

#include "core/TimeText.h"

#include "data/DayCount.h"

#include <algorithm>
#include <cmath>

namespace vemlo {

namespace {

// "HH:mm:ss" written by hand: the countdown writes one per demand row and tick, and a formatted
// QTime::toString costs about a microsecond.
QString clockText(int secondsOfDay, QStringView before = {}) {
    const int h = secondsOfDay / 3600, m = secondsOfDay / 60 % 60, s = secondsOfDay % 60;
    const char16_t clock[8] = {char16_t(u'0' + h / 10), char16_t(u'0' + h % 10), u':',
                               char16_t(u'0' + m / 10), char16_t(u'0' + m % 10), u':',
                               char16_t(u'0' + s / 10), char16_t(u'0' + s % 10)};
    QString text(before.size() + 8, Qt::Uninitialized);
    std::copy(before.begin(), before.end(), text.begin());
    std::copy(std::begin(clock), std::end(clock), text.begin() + before.size());
    return text;
}

} // namespace

QString TimeText(const QTime& time) {
    if (!time.isValid())
        return QStringLiteral("0"); // as the formatted text of an invalid time ("") with its "0"
    return clockText(time.hour() * 3600 + time.minute() * 60 + time.second());
}

QString TimeTextOfDays(double days, QStringView before) {
    // The time of day of fromDayCount(days), seconds cut: milliseconds rounded, days before the epoch
    // counted back from midnight.
    if (!std::isfinite(days) || std::fabs(days) > 1e8) // no clock reading: as the date-time gives it
        return before.toString() + TimeText(fromDayCount(days).time());
    constexpr qint64 msPerDay = 86400000;
    const qint64 ms = qint64(std::llround(days * double(msPerDay)));
    return clockText(int((ms % msPerDay + msPerDay) % msPerDay / 1000), before);
}

double CountDownOneSecond(double remainingDays) {
    return std::max(0.0, remainingDays - 1.0 / 86400.0);
}

} // namespace vemlo

#include "core/TimeText.h"

#include "data/DayCount.h"

#include <algorithm>

namespace vemlo {

QString TimeText(const QTime& time) {
    QString text = time.toString(QStringLiteral("H:mm:ss"));
    if (text.size() < 8)
        text.prepend(QLatin1Char('0'));
    return text;
}

QString TimeTextOfDays(double days) {
    return TimeText(fromDayCount(days).time());
}

double CountDownOneSecond(double remainingDays) {
    return std::max(0.0, remainingDays - 1.0 / 86400.0);
}

} // namespace vemlo

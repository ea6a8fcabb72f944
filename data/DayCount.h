#pragma once
// Date-times on the wire and in records are day counts from 30 December 1899 (time of day as the
// fraction). One pair of conversions for the whole program.
#include <QDateTime>

#include <cmath>

namespace vemlo {

inline const QDateTime& dayCountEpoch() {
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    return epoch;
}

// The clock reading is taken as is (its zone's wall time), as the exchange sends local wall times.
inline double toDayCount(const QDateTime& dt) {
    const QDateTime wall(dt.date(), dt.time(), Qt::UTC);
    return double(dayCountEpoch().msecsTo(wall)) / 86400000.0;
}

// A date as the day count of its midnight.
inline double toDayCount(QDate date) {
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    return double(date.toJulianDay() - epoch);
}

// Wall time as a UTC-tagged QDateTime; rounding to the millisecond.
inline QDateTime fromDayCount(double days) {
    return dayCountEpoch().addMSecs(qint64(std::llround(days * 86400000.0)));
}

} // namespace vemlo

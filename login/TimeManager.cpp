/*
 * Turns day counts into the text sent to the service and reads texts back into day counts. Both
 * directions go through Qt's date and time types, which decide what is valid: formatting clamps a
 * bad value, parsing throws. Parsing works from the outside in, splitting at the space, then at
 * dashes and colons, and passes the pieces through one strict digit reader.
 */
#include "login/TimeManager.h"

#include "data/DayCount.h"

#include <QStringList>

namespace login {
namespace {

// The digit test comes before toInt, so a sign, a blank or a letter throws. With at most four
// digits the result is 0 to 9999 and cannot overflow.
int toNumber(const QString& part) {
    if (part.isEmpty() || part.size() > 4)
        throw std::runtime_error("bad date-time number");
    for (QChar c : part)
        if (c < u'0' || c > u'9')
            throw std::runtime_error("bad date-time number");
    return part.toInt();
}

} // namespace

QString TTimeManager::FormatSigningTime(double dayCount) {
    const QDateTime dt = vemlo::fromDayCount(dayCount);
    const QDate d = dt.date();
    const QTime t = dt.time();
    if (!dt.isValid() || d.year() < 2000)
        return QStringLiteral("2000-1-1T0:0:0Z");
    if (d.year() >= 2128)
        return QStringLiteral("2127-12-31T23:59:59Z");
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(d.year()).arg(d.month()).arg(d.day()).arg(t.hour()).arg(t.minute()).arg(t.second());
}

double TTimeManager::ParseDateTime(const QString& text, DateOrder order) {
    if (text.isEmpty())
        return 0;
    QString s = text;
    const qsizetype tPos = s.indexOf(u'T');
    // From here "2024-05-06T07:08" and "2024-05-06 07:08" take the same path.
    if (tPos >= 0)
        s[tPos] = u' ';
    if (s.endsWith(u'Z'))
        s.chop(1);
    const QStringList halves = s.split(u' ');
    if (halves.size() > 2)
        throw std::runtime_error("bad date-time");
    const QStringList dateParts = halves[0].split(u'-');
    if (dateParts.size() != 3)
        throw std::runtime_error("bad date");
    int year, month, day;
    if (order == DateOrder::YearMonthDay) {
        year = toNumber(dateParts[0]);
        month = toNumber(dateParts[1]);
        day = toNumber(dateParts[2]);
    } else {
        day = toNumber(dateParts[0]);
        month = toNumber(dateParts[1]);
        year = toNumber(dateParts[2]);
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        throw std::runtime_error("bad date");
    QTime time(0, 0);
    if (halves.size() == 2) {
        const QStringList timeParts = halves[1].split(u':');
        if (timeParts.size() < 2 || timeParts.size() > 3)
            throw std::runtime_error("bad time");
        time = QTime(toNumber(timeParts[0]), toNumber(timeParts[1]),
                     timeParts.size() == 3 ? toNumber(timeParts[2]) : 0);
        // QTime rejects out-of-range parts, so 24:00 throws, while 23:59 passes with seconds 0.
        if (!time.isValid())
            throw std::runtime_error("bad time");
    }
    return vemlo::toDayCount(QDateTime(date, time, Qt::UTC));
}

} // namespace login

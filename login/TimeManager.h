#pragma once
// Date-time texts of the crypto service: the signing time sent with a request, and the dates read from
// its certificate descriptions. Date-times are day counts (data/DayCount.h).
#include <QString>

#include <stdexcept>

namespace login {

class TTimeManager {
public:
    enum class DateOrder { YearMonthDay, DayMonthYear };

    // year-month-dayThour:minute:secondZ without leading zeros; clamped to 2000-1-1T0:0:0Z ..
    // 2127-12-31T23:59:59Z, the range the service accepts.
    static QString FormatSigningTime(double dayCount);

    // Empty text gives 0. Otherwise "T" separates date and time, a final "Z" is dropped, the date parts
    // are separated by "-" in the given order and the time is hh:nn[:ss]. Throws std::runtime_error on
    // anything else.
    static double ParseDateTime(const QString& text, DateOrder order);
};

} // namespace login

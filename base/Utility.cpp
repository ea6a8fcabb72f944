/*
 * Turns amounts into rounded values and locale texts, and reads such texts back. A currency code
 * leads to its entry in the shared CurrencyList, the entry gives the decimals, and the decimals
 * drive both the rounding and the choice of display mask. Display text is built in integers: a
 * value becomes a 64-bit count of small units, which is then rescaled, grouped and signed. The VAT
 * functions parse the rate text, round the cost, apply the rate and round again. The remaining
 * functions check result codes, parse versions or pass host questions to the platform layer.
 */
#include "base/Utility.h"

#include "base/Globals.h"
#include "data/DayCount.h"
#include "platform/Folders.h"
#include "platform/Network.h"
#include "platform/VersionInfo.h"
#include "soap/Errors.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kEntry = 4; // strings per CurrencyList entry

// Omit governs writing and Reject governs reading, so a number written through this locale can be
// read back through it, while a text with group separators fails to parse.
QLocale systemNumbers() {
    QLocale loc = QLocale::system();
    loc.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return loc;
}

// 10^n; the money routines ask for small powers in their loops, so those come from a table.
long double pow10(int n) {
    // Built once, on the first call. It ends at 10^27, the last power of ten that an 80-bit long
    // double holds exactly.
    static const auto table = [] {
        std::array<long double, 28> t{};
        long double v = 1;
        for (long double& x : t) {
            x = v;
            v *= 10;
        }
        return t;
    }();
    if (n >= 0 && n < int(table.size()))
        return table[std::size_t(n)];
    return std::pow(10.0L, static_cast<long double>(n));
}

// First entry (in steps of four strings) whose letter code is code; -1 when none.
int currencyEntryStart(const QString& code) {
    // Only the code element has to be present, so a truncated last entry can still match; a caller
    // that wants a later element must check the list size itself, as CurrencyDecimals does.
    for (qsizetype i = 0; i + 1 < CurrencyList.size(); i += kEntry) {
        if (CurrencyList.at(i + 1).compare(code, Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return -1;
}

// Index of the first string of the last complete entry marked as the national currency; -1 when none.
int nationalEntryStart() {
    int found = -1;
    // There is no early exit, so a later marked entry replaces an earlier one. The bound admits
    // only complete entries, which lets callers read any of the four strings from the result.
    for (qsizetype i = 0; i + kEntry <= CurrencyList.size(); i += kEntry) {
        bool ok = false;
        if (CurrencyList.at(i + 3).trimmed().toInt(&ok) == 1 && ok)
            found = int(i);
    }
    return found;
}

// Half away from zero to n decimals, as an integer count of 10^-n units; false when it does not fit.
bool unitsHalfAway(long double value, int n, std::int64_t& units) {
    const long double scaled = std::round(value * pow10(n));
    // The limit lies below the int64 maximum of about 9.22e18, so the cast cannot overflow. NaN
    // and infinity also end here.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18L)
        return false;
    units = static_cast<std::int64_t>(scaled);
    return true;
}

QString groupedDigits(std::uint64_t n, int minDigits, bool grouped) {
    QString digits = QString::number(n);
    if (digits.size() < minDigits)
        digits = QString(minDigits - digits.size(), QLatin1Char('0')) + digits;
    if (!grouped)
        return digits;
    QString out;
    const qsizetype len = digits.size();
    for (qsizetype i = 0; i < len; ++i) {
        // Counts from the right: with 7 digits a blank goes before indexes 1 and 4, giving "1 234
        // 567". Padding zeros were added earlier and are grouped like other digits.
        if (i > 0 && (len - i) % 3 == 0)
            out += QLatin1Char(' ');
        out += digits.at(i);
    }
    return out;
}

} // namespace

void CheckError(int ErrCode, const QString& ErrMsg) {
    if (ErrCode != 0)
        throw soap::GeneralError(ErrMsg);
}

void CheckError(int ErrCode, const std::string& ErrMsg) {
    if (ErrCode != 0)
        throw soap::GeneralError(ErrMsg);
}

// A null message counts as an empty one, so the exception is still raised for a non-zero code.
void CheckError(int ErrCode, const char* ErrMsg) {
    CheckError(ErrCode, QString::fromUtf8(ErrMsg ? ErrMsg : ""));
}

// 1/12 of a day is two hours. The offset is fixed, so neither daylight saving nor the computer's
// time zone shifts the result.
double ExchangeNow() {
    return vemlo::toDayCount(QDateTime::currentDateTimeUtc()) + 1.0 / 12.0;
}

int CurrencyDecimals(const QString& code) {
    const int start = currencyEntryStart(code);
    if (start < 0)
        throw soap::GeneralError(QStringLiteral("Валюта «%1» отсутствует в списке валют").arg(code));
    // currencyEntryStart guarantees the code element only, so the decimals element needs its own
    // bounds check.
    if (start + 2 >= CurrencyList.size())
        throw soap::GeneralError(QStringLiteral("Для валюты «%1» не задано число знаков после запятой").arg(code));
    const QString text = CurrencyList.at(start + 2);
    bool ok = false;
    const int decimals = text.trimmed().toInt(&ok);
    if (!ok)
        throw soap::GeneralError(
            QStringLiteral("Неверное число знаков после запятой у валюты «%1»: «%2»").arg(code, text));
    return decimals;
}

// Only zero or non-zero matters here: the mask shows two decimals for any non-zero count, whereas
// RoundToCurrency uses the count itself.
QString CurrencyFormatMask(const QString& code) {
    return CurrencyDecimals(code) != 0 ? QStringLiteral("### ### ### ### ### ##0.00")
                                       : QStringLiteral("### ### ### ### ### ##0");
}

long double RoundToCurrency(const QString& code, long double x) {
    return RoundToDecimals(CurrencyDecimals(code), x);
}

long double RoundToDecimals(int d, long double x) {
    // p = x to d + 4 decimals, kept as the integer p * 10^(d+4), so that p / s = that integer / 10^4 is
    // exact at the halves; nearbyint rounds ties to even in the default rounding mode.
    const long double p = std::nearbyint(x * pow10(d + 4));
    const long double ps = p / 10000.0L;
    // Adding half and truncating rounds away from zero on either side. With d = 2, 2.675 gives p =
    // 2675000 and ps = 267.5, so t = 268 and the result is 2.68; -2.675 gives -2.68.
    const long double t = x < 0 ? std::trunc(ps - 0.5L) : std::trunc(ps + 0.5L);
    // Adding +0 turns the -0 of a small negative x into 0, which would otherwise print as "-0".
    return t / pow10(d) + 0.0L;
}

int NationalCurrencyIndex() {
    if (CurrencyList.size() < kEntry)
        return -1;
    const int start = nationalEntryStart();
    return start < 0 ? -1 : start / kEntry;
}

QString NationalCurrencyCode() {
    const int start = nationalEntryStart();
    return start < 0 ? QString() : CurrencyList.at(start + 1).toUpper();
}

QString GetLocalIPAddress() {
    return platform::localIPv4Address();
}

QString GetTempFolder() {
    return platform::tempFolder();
}

QString GetMyDocumentsFolder() {
    const QString folder = platform::documentsFolder();
    if (folder.isEmpty())
        throw soap::GeneralError(std::string("SHGetPathFromIDList failed : invalid pidl"));
    return folder;
}

QString GetFileVersionString(const QString& fileName) {
    return platform::fileVersionString(fileName);
}

int VersionNumber(const QString& versionText) {
    const QStringList parts = versionText.split(QLatin1Char('.'));
    // Three parts are required although only two are used: "3.7" yields 0 and "3.7.0" yields 307.
    if (parts.size() < 3)
        return 0;
    bool okMajor = false;
    bool okMinor = false;
    const int major = parts.at(0).trimmed().toInt(&okMajor);
    const int minor = parts.at(1).trimmed().toInt(&okMinor);
    if (!okMajor || !okMinor)
        return 0;
    return major * 100 + minor;
}

QString ActAmountText(const QString& act, const QString& code, bool formatted, double price, double lot) {
    bool ok = false;
    const long double rate = ParseSystemFloat(act, &ok);
    // Tested before the currency is looked up, so a rate that is not a number gives "-" even for
    // an unknown code.
    if (!ok)
        return QStringLiteral("-");
    // The cost is rounded before the rate is applied. With two decimals, 3.335 * 3 = 10.005
    // becomes 10.01, and 20 % of that is 2.002, shown as 2.00.
    const long double c = RoundToCurrency(code, static_cast<long double>(price) * lot);
    const long double v = RoundToCurrency(code, c * rate / 100);
    return formatted ? CurrencyValueText(code, v) : ShortestFloatText(v);
}

QString CostWithActText(const QString& act, const QString& code, bool formatted, double price, double lot) {
    const long double rate = ParseSystemFloat(act);
    const long double e = static_cast<long double>(price) * lot;
    const long double r = RoundToCurrency(code, e);
    // Starts from the rounded cost, as ActAmountText does: 10.01 at 20 % is 12.012, which rounds
    // to 12.01.
    const long double v = RoundToCurrency(code, r + rate * r / 100);
    return formatted ? CurrencyValueText(code, v) : ShortestFloatText(v);
}

long double SumColumnWithAct(const QString& field, vemlo::MemTable& dataSet, const QString& act,
                             const QString& code) {
    enum class Kind { CostWithAct, Offer, Plain };
    auto is = [&field](const char* name) { return field.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
    const Kind kind = (is("StartPrice") || is("CurPrice") || is("CurPriceAlter")) ? Kind::CostWithAct
                      : is("PriceOffer")                                          ? Kind::Offer
                                                                                  : Kind::Plain;
    const int value = dataSet.fieldIndex(field);
    // The quantity is read only where the sum uses it.
    const int quantity =
        kind == Kind::Plain ? -1 : dataSet.fieldIndex(is("CurPriceAlter") ? QStringLiteral("LotValueAlter")
                                                                           : QStringLiteral("LotValue"));
    const long double rate = ParseSystemFloat(act);

    long double total = 0;
    // Each row is rounded before it is added, so the total matches the sum of the rounded rows:
    // two plain values of 0.335 at two decimals give 0.34 + 0.34 = 0.68, not 0.67. The currency is
    // looked up per row, so an empty table returns 0 even for an unknown code.
    for (dataSet.first(); !dataSet.eof(); dataSet.next()) {
        QString text = dataSet.asString(value);
        // Column texts may carry digit grouping, which ParseSystemFloat rejects; isSpace also
        // matches the non-breaking space.
        text.removeIf([](QChar c) { return c.isSpace(); });
        const long double a = ParseSystemFloat(text);
        switch (kind) {
        case Kind::CostWithAct: {
            const long double r = RoundToCurrency(code, a * static_cast<long double>(dataSet.asFloat(quantity)));
            total += RoundToCurrency(code, r + r * rate / 100);
            break;
        }
        case Kind::Offer:
            total += RoundToCurrency(code, a * static_cast<long double>(dataSet.asFloat(quantity)));
            break;
        case Kind::Plain:
            total += RoundToCurrency(code, a);
            break;
        }
    }
    return total;
}

namespace {

struct Mask {
    int decimals = 0;
    int minDigits = 1;
    bool grouped = false;
};

// Only zeros, '#' after the point and blanks count: "### ### ##0.00" gives 2 decimals, 1 minimum
// digit and grouping. The number of '#' before the point does not limit the digits printed.
Mask parseMask(const QString& mask) {
    const qsizetype dot = mask.indexOf(QLatin1Char('.'));
    const QString integerPart = dot < 0 ? mask : mask.left(dot);
    const QString fraction = dot < 0 ? QString() : mask.mid(dot + 1);
    Mask m;
    m.decimals = int(fraction.count(QLatin1Char('0')) + fraction.count(QLatin1Char('#')));
    m.minDigits = std::max(1, int(integerPart.count(QLatin1Char('0'))));
    m.grouped = integerPart.contains(QLatin1Char(' '));
    return m;
}

// units counts 10^-unitDecimals; rescaled to the mask's decimals in integers (half away from zero),
// so a value already rounded to 4 decimals is not disturbed by binary noise on the second rounding.
QString formatUnits(std::int64_t units, int unitDecimals, const Mask& m) {
    const bool negative = units < 0;
    // Negating units + 1 and adding the 1 back as unsigned avoids overflow for the smallest int64.
    std::uint64_t magnitude = negative ? std::uint64_t(-(units + 1)) + 1 : std::uint64_t(units);
    if (unitDecimals > m.decimals) {
        const std::uint64_t div = std::uint64_t(std::llround(pow10(unitDecimals - m.decimals)));
        const std::uint64_t rest = magnitude % div;
        // For 1234.565 held as 12345650 units of 10^-4 and a two-decimal mask, div is 100 and rest
        // is 50, so 123456 goes up to 123457 and prints as 1 234 and 57 hundredths.
        magnitude = magnitude / div + (rest * 2 >= div ? 1 : 0);
    } else if (unitDecimals < m.decimals) {
        magnitude *= std::uint64_t(std::llround(pow10(m.decimals - unitDecimals)));
    }
    const std::uint64_t scale = std::uint64_t(std::llround(pow10(m.decimals)));
    QString out = groupedDigits(magnitude / scale, m.minDigits, m.grouped);
    if (m.decimals > 0) {
        const QString frac = QString::number(magnitude % scale);
        // The remainder has lost its leading zeros: 5 hundredths must print as "05".
        out += QLocale::system().decimalPoint() + QString(m.decimals - frac.size(), QLatin1Char('0')) + frac;
    }
    // Tested after rescaling, so -0.004 at two decimals prints as zero without a minus sign.
    if (negative && magnitude != 0)
        out.prepend(QLatin1Char('-'));
    return out;
}

// Beyond 9e18 units: plain digits, no grouping (never a real amount).
QString formatHuge(long double value, int decimals) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*Lf", decimals, value);
    QString s = QString::fromLatin1(buf);
    s.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
    return s;
}

} // namespace

QString FormatFloatMask(const QString& mask, long double value) {
    const Mask m = parseMask(mask);
    std::int64_t units = 0;
    if (!unitsHalfAway(value, m.decimals, units))
        return formatHuge(value, m.decimals);
    return formatUnits(units, m.decimals, m);
}

QString CurrencyValueText(const QString& code, long double value) {
    const Mask m = parseMask(CurrencyFormatMask(code));
    std::int64_t units = 0;
    // At four decimals the integer path covers magnitudes below 9e14; larger ones go to
    // formatHuge.
    if (!unitsHalfAway(value, 4, units))
        return formatHuge(value, m.decimals);
    return formatUnits(units, 4, m);
}

QString CurrencyValueMaskText(const QString& code, long double value) {
    QString text = CurrencyValueText(code, value);
    const QString mask = CurrencyFormatMask(code);
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative)
        text.remove(0, 1);
    const QChar point = QLocale::system().decimalPoint().front();
    // Without a point indexOf gives -1, and left(-1) returns the whole mask, so masks without
    // decimals are counted correctly too.
    const qsizetype maskBlanks = mask.left(mask.indexOf(QLatin1Char('.'))).count(QLatin1Char(' '));
    const qsizetype pointAt = text.indexOf(point);
    const qsizetype usedBlanks = text.left(pointAt < 0 ? text.size() : pointAt).count(QLatin1Char(' '));
    // The two-decimal mask has 5 blanks before its point and "1 234,50" uses 1, so 4 go in front.
    // The sign was taken off first so that it can precede them.
    text.prepend(QString(std::max<qsizetype>(0, maskBlanks - usedBlanks), QLatin1Char(' ')));
    return negative ? QLatin1Char('-') + text : text;
}

QString ShortestFloatText(long double value) {
    const double d = static_cast<double>(value);
    // Zero must leave before log10, which would give minus infinity; negative zero also becomes
    // "0" here.
    if (d == 0.0)
        return QStringLiteral("0");
    const QLocale loc = systemNumbers();
    if (!std::isfinite(d))
        return loc.toString(d);
    const double exponent = std::floor(std::log10(std::fabs(d)));
    const char format = (exponent < -4 || exponent >= 15) ? 'e' : 'f';
    return loc.toString(d, format, QLocale::FloatingPointShortest);
}

double ParseSystemFloat(const QString& text, bool* ok) {
    bool parsed = false;
    const double v = systemNumbers().toDouble(text.trimmed(), &parsed);
    if (ok)
        *ok = parsed;
    // A failed conversion can still return a non-zero value, such as infinity on overflow, so 0 is
    // returned explicitly.
    return parsed ? v : 0.0;
}

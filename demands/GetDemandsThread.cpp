#include "demands/GetDemandsThread.h"

#include "core/TimeText.h"
#include "demands/DemandTables.h"
#include "demands/Utf8Text.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <QDate>

#include <algorithm>
#include <charconv>

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;
using demands::text;

namespace demands {

namespace {


QVariant dateTimeField(std::string_view s) { return readDateTime(s); }

QVariant vatField(std::string_view s) { return s == "-" ? noVatText() : text(s); }

constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr FieldType D = FieldType::DateTime;
constexpr Read L = Read::Lenient;

} // namespace

QString noVatText() { return QStringLiteral("Без НДС"); }

namespace {

// Reads 1..maxDigits decimal digits at pos; false when there is none.
bool digits(std::string_view s, std::size_t& pos, int maxDigits, int& value) {
    value = 0;
    int n = 0;
    while (pos < s.size() && n < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    return n > 0;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

// Read by hand: a page carries three of them per row, and QDateTime::fromString costs tens of
// microseconds each.
double readDateTime(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    std::size_t pos = 0;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!digits(s, pos, 2, day) || !expect(s, pos, '.') || !digits(s, pos, 2, month) || !expect(s, pos, '.'))
        return 0;
    const std::size_t yearStart = pos;
    if (!digits(s, pos, 4, year) || pos - yearStart != 4)
        return 0;
    if (pos < s.size()) {
        if (!expect(s, pos, ' ') || !digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute))
            return 0;
        if (pos < s.size() && (!expect(s, pos, ':') || !digits(s, pos, 2, second)))
            return 0;
        if (pos != s.size() || hour > 23 || minute > 59 || second > 59)
            return 0;
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return 0;
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    return double(date.toJulianDay() - epoch) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Built in one text: every row of a page gets one at each parse and at each tick of the countdown.
QString remainingTimeText(qint64 buyCount, double remainingDays) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, buyCount).ptr;
    char16_t before[25];
    char16_t* out = std::copy(static_cast<const char*>(digits), end, before);
    *out++ = u'/';
    return vemlo::TimeTextOfDays(std::max(0.0, remainingDays), QStringView(before, out - before));
}

// Integers and numbers that do not read are 0; so are date-times.
const Column kDemandsLayout[25] = {
    {0, "IdGood", I, 0, L, 0},
    {1, "IdDemand", I, 0, L, 0},
    {2, "IdStatus", I, 0, L, 0},
    {3, "DatePost", D, 0, L, 0.0, false, dateTimeField},
    {4, "DateRas", D, 0, L, 0.0, false, dateTimeField},
    {5, "NumLot", I, 0, L, 0},
    {6, "NameGood", S, 400}, // the first part; the whole name of a combined lot
    {10, "Sort", S, 50},
    {11, "PrCorrect", I, 0, L, 0},
    {12, "BaseGood", I, 0, L, 0},
    {13, "DeliveryCondition", S, 299},
    {14, "LotValue", F, 0, L, 0.0},
    {15, "IdTrader", I, 0, L, 0},
    {16, "Valuta", S},
    {17, "EdIzm", S},
    {18, "CrossDemandCount", I, 0, L, 0},
    {19, "BuyCount", I, 0, L, 0},
    {20, "IdTraderBuy", I, 0, L, 0},
    {21, "AlterDemand", I, 0, L, 0},
    {23, "IdUslPost", S},
    {24, "Price", F, 0, L, 0.0}, // the lot's current value with VAT, in both fields
    {24, "Cost", F, 0, L, 0.0},
    {25, "PriceWithAct", S, 0, L, {}, false, vatField},
    {26, "GoodPrice", S, 32},
    {31, "Premium", S},
};

} // namespace demands

namespace {
std::string likePattern(const QString& value) { return ("%" + value + "%").toStdString(); }
} // namespace

void TDemandsFilter::SetSearch(int filterNumLot, const QString& filterNameGood, const QString& filterSort,
                               const QString& filterUslPost, const QString& filterUnit,
                               const QString& filterCurrency, double filterLotValue, double filterPrice,
                               int filterOrderBy) {
    FrameNum = 1;
    FilterNumLot = filterNumLot;
    FilterLotValue = filterLotValue;
    FilterPrice = filterPrice;
    FilterOrderBy = filterOrderBy;
    FilterNameGood = likePattern(filterNameGood);
    FilterSort = likePattern(filterSort);
    FilterUslPost = likePattern(filterUslPost);
    FilterUnit = likePattern(filterUnit);
    FilterCurrency = likePattern(filterCurrency);
}

void TDemandsFilter::CorrectFrameNum(int demandsCount, int pageRowCount) {
    const qint64 rowsPerPage = std::max(1, pageRowCount);
    const qint64 pages = (qint64(std::max(0, demandsCount)) + rowsPerPage - 1) / rowsPerPage;
    if (pages < FrameNum)
        FrameNum = int(pages);
    if (demandsCount == 0)
        FrameNum = 1;
}

TGetDemandsDataModuleThread::TGetDemandsDataModuleThread()
    : cdsDemandsThread(demands::demandsStructure()), cdsDatePostThread(demands::datePostStructure()) {}

namespace {

// The fields GetAllDemands reads and writes, resolved once: the structures never change.
struct PageFields {
    int name, sort, base, datePost, dateRas, buy, buyer, alter, time, image, numLot, idGood, price, lot;
    int dNumLot, dIdGood, dName, dSort, dPrice, dLot;
};

const PageFields& pageFields() {
    static const PageFields f = [] {
        const MemTable& p = demands::demandsStructure();
        const MemTable& d = demands::datePostStructure();
        auto pf = [&p](const char* n) { return p.fieldIndex(QString::fromLatin1(n)); };
        auto df = [&d](const char* n) { return d.fieldIndex(QString::fromLatin1(n)); };
        return PageFields{pf("NameGood"), pf("Sort"),     pf("BaseGood"),  pf("DatePost"), pf("DateRas"),
                          pf("BuyCount"), pf("IdTraderBuy"), pf("AlterDemand"), pf("Time"), pf("IdImage"),
                          pf("NumLot"),   pf("IdGood"),   pf("Price"),     pf("LotValue"), df("NumLot"),
                          df("IdGood"),   df("NameGood"), df("Sort"),      df("Price"),    df("LotValue")};
    }();
    return f;
}

} // namespace

void TGetDemandsDataModuleThread::GetAllDemands(std::string_view demandsString, int idTrader, int idState,
                                                double timeLifeDemand, int& demandsCount) {
    MemTable page(demands::demandsStructure());
    MemTable datePost(demands::datePostStructure());
    int count = 0;

    const std::size_t rows = textframe::rowCountHint(demandsString);
    datePost.reserve(int(rows)); // a counted row at most per row of the list
    const PageFields& pf = pageFields();
    const bool counting = idState == trading::PeriodState::Active || idState == trading::PeriodState::Pause;
    std::string name; // a single good's whole name, as bytes
    std::string lastName; // the last such name decoded, and its text
    QString lastNameValue;
    bool hasLastName = false;
    std::string_view nowText; // the server's clock as the last row gave it, and read
    double now = 0;
    bool hasNow = false;

    // The derived columns, on each row as the layout has filled it (the layout has checked that the row
    // reaches column 31).
    auto derive = [&](std::size_t, std::span<const std::string_view> row, MemTable& t) {
        const vemlo::RowView v = t.current();
        if (v.asInteger(pf.base) < 1) {
            // The parts joined as bytes and decoded once; the blanks end any broken character, so this
            // is the name's text and the parts' texts joined, cut to the field's size.
            name.assign(row[6]);
            for (const std::size_t part : {8, 9, 30})
                name.append(1, ' ').append(demands::decodedBytes(row[part]));
            if (hasLastName && name == lastName) {
                t.setString(pf.name, lastNameValue); // the row before's good: its text shared
            } else {
                t.setStringUtf8(pf.name, name);
                lastNameValue = v.asString(pf.name);
                lastName.swap(name);
                hasLastName = true;
            }
        } else {
            t.setString(pf.sort, QStringLiteral("сборный"));
        }

        const double posted = v.asDateTime(pf.datePost);
        const qint64 buys = v.asInteger(pf.buy);
        if (posted != 0 && counting) {
            // Active: the server's clock of this answer; paused: the moment the pause stopped the count.
            if (idState == trading::PeriodState::Active && (!hasNow || row[22] != nowText)) {
                nowText = row[22]; // the same moment on every row of one answer
                now = demands::readDateTime(nowText);
                hasNow = true;
            }
            const double until = idState == trading::PeriodState::Active ? now : v.asDateTime(pf.dateRas);
            t.setString(pf.time, demands::remainingTimeText(buys, timeLifeDemand - (until - posted)));
            datePost.append();
            // The layout leaves none of these null (lenient numbers fall back to 0).
            datePost.setInteger(pf.dNumLot, v.asInteger(pf.numLot));
            datePost.setInteger(pf.dIdGood, v.asInteger(pf.idGood));
            datePost.setString(pf.dName, v.asString(pf.name));
            datePost.setString(pf.dSort, v.asString(pf.sort));
            datePost.setFloat(pf.dPrice, v.asFloat(pf.price));
            datePost.setFloat(pf.dLot, v.asFloat(pf.lot));
            datePost.post();
        }

        if (v.asInteger(pf.alter) > 0 && buys == 0)
            t.setInteger(pf.image, demands::image::AlterQueued);
        else if (buys > 0)
            t.setInteger(pf.image, v.asInteger(pf.buyer) == idTrader ? demands::image::OwnBidLeads
                                                               : demands::image::OtherBidLeads);
        count = textfield::tryInt(row[27]).value_or(0); // every row carries the total; the last one wins
    };
    // A bad row: its row, column and field.
    textlayout::applyLayout(demandsString, demands::kDemandsLayout, page, derive, rows);
    datePost.first();

    cdsDemandsThread = std::move(page);
    cdsDatePostThread = std::move(datePost);
    demandsCount = count;
}

TGetDemandsThread::TGetDemandsThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                     InputSource input, TCallBackGetDemandsProcedure result,
                                     TCallBackGetDemandsIsRunningProcedure running,
                                     TCallBackErrorThreadProcedure error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ true, /*retryErrCode37*/ false, clock}) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

TGetDemandsThread::~TGetDemandsThread() { stop(); }

TDemandsPage TGetDemandsThread::work(const TDemandsInput& in) {
    return demands::fetchDemandsPage(server(), [this](int code, const std::string& msg) { checkError(code, msg); },
                                     in, FLocalHeader.ID_Trader);
}

TDemandsPage demands::fetchDemandsPage(IBrovServer& server, const CheckCall& checkError, const TDemandsInput& in,
                                       int idTrader) {
    const TDemandsFilter& f = in.Filter;
    std::string response, errMsg;
    int errCode = 0;
    if (f.IdTrader == 0) {
        server.GetFilterDemands(in.PageRowCount, f.FrameNum, f.FilterNumLot, f.FilterOrderBy, f.DemandsType,
                                  f.FilterLotValue, f.FilterPrice, f.FilterNameGood, f.FilterSort,
                                  f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response, errMsg, errCode);
        checkError(errCode, errMsg);
    } else if (in.TradeDirection == trading::Direction::Seller) {
        server.GetOwnFilterDemands(in.PageRowCount, f.IdTrader, f.FrameNum, f.FilterNumLot, f.FilterOrderBy,
                                     f.FilterLotValue, f.FilterPrice, f.FilterNameGood, f.FilterSort,
                                     f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response, errMsg, errCode);
        checkError(errCode, errMsg);
    } else if (in.TradeDirection == trading::Direction::Buyer || in.ThirdPeriod) {
        // The other side of the trader's own bids: sellers' lots in an ordinary session, buyers' in type 12.
        const int naprav = in.SessionType == trading::SessionType::Ordinary ? trading::Direction::Seller
                                                                            : trading::Direction::Buyer;
        server.GetOwnBuyFilterDemands(in.PageRowCount, naprav, f.IdTrader, f.FrameNum, f.FilterNumLot,
                                        f.FilterOrderBy, f.FilterLotValue, f.FilterPrice, f.FilterNameGood,
                                        f.FilterSort, f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response,
                                        errMsg, errCode);
        checkError(errCode, errMsg);
    } // in periods 1 and 2 any other direction has no own demands: an empty page, no call

    TGetDemandsDataModuleThread d;
    TDemandsPage page;
    // The third period counts nothing down: its page is read as in a period that is not running.
    d.GetAllDemands(response, idTrader, in.ThirdPeriod ? trading::PeriodState::NotActive : in.PeriodState,
                    in.TimeLifeDemand, page.DemandsCount);
    page.Demands = std::move(d.cdsDemandsThread);
    page.DatePost = std::move(d.cdsDatePostThread);
    return page;
}

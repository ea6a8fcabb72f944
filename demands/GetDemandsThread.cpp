#include "demands/GetDemandsThread.h"

#include "core/TimeText.h"
#include "data/DayCount.h"
#include "demands/DemandTables.h"
#include "demands/Utf8Text.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <QDateTime>

#include <algorithm>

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

double readDateTime(std::string_view s) {
    const QString t = text(s).trimmed();
    if (t.isEmpty())
        return 0;
    for (const char* format : {"dd.MM.yyyy hh:mm:ss", "d.M.yyyy h:mm:ss", "dd.MM.yyyy hh:mm", "d.M.yyyy h:mm"}) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(format));
        if (dt.isValid())
            return vemlo::toDayCount(dt);
    }
    if (const auto d = textfield::tryDate(s))
        return vemlo::toDayCount(QDateTime(*d, QTime(0, 0), Qt::UTC));
    return 0;
}

QString remainingTimeText(qint64 buyCount, double remainingDays) {
    return QString::number(buyCount) + QLatin1Char('/') + vemlo::TimeTextOfDays(std::max(0.0, remainingDays));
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

TGetDemandsDataModuleThread::TGetDemandsDataModuleThread() {
    demands::defineDemands(cdsDemandsThread);
    demands::defineDatePost(cdsDatePostThread);
}

void TGetDemandsDataModuleThread::GetAllDemands(std::string_view demandsString, int idTrader, int idState,
                                                double timeLifeDemand, int& demandsCount) {
    MemTable page;
    MemTable datePost;
    demands::defineDemands(page);
    demands::defineDatePost(datePost);
    int count = 0;

    const TextTable rows(demandsString);
    textlayout::applyLayout(rows, demands::kDemandsLayout, page); // the row, column and field of a bad row

    const int fName = page.fieldIndex(QStringLiteral("NameGood"));
    const int fSort = page.fieldIndex(QStringLiteral("Sort"));
    const int fBase = page.fieldIndex(QStringLiteral("BaseGood"));
    const int fDatePost = page.fieldIndex(QStringLiteral("DatePost"));
    const int fDateRas = page.fieldIndex(QStringLiteral("DateRas"));
    const int fBuy = page.fieldIndex(QStringLiteral("BuyCount"));
    const int fBuyer = page.fieldIndex(QStringLiteral("IdTraderBuy"));
    const int fAlter = page.fieldIndex(QStringLiteral("AlterDemand"));
    const int fTime = page.fieldIndex(QStringLiteral("Time"));
    const int fImage = page.fieldIndex(QStringLiteral("IdImage"));
    const int fNumLot = page.fieldIndex(QStringLiteral("NumLot"));
    const int fIdGood = page.fieldIndex(QStringLiteral("IdGood"));
    const int fPrice = page.fieldIndex(QStringLiteral("Price"));
    const int fLot = page.fieldIndex(QStringLiteral("LotValue"));
    const int dNumLot = datePost.fieldIndex(QStringLiteral("NumLot"));
    const int dIdGood = datePost.fieldIndex(QStringLiteral("IdGood"));
    const int dName = datePost.fieldIndex(QStringLiteral("NameGood"));
    const int dSort = datePost.fieldIndex(QStringLiteral("Sort"));
    const int dPrice = datePost.fieldIndex(QStringLiteral("Price"));
    const int dLot = datePost.fieldIndex(QStringLiteral("LotValue"));
    const bool counting = idState == trading::PeriodState::Active || idState == trading::PeriodState::Pause;
    const QLatin1Char blank(' ');

    for (std::size_t r = 0; r < rows.rowCount(); ++r) {
        const auto row = rows.row(r); // applyLayout has checked that the row reaches column 31
        page.moveTo(int(r));
        page.edit();
        if (page.asInteger(fBase) < 1) {
            page.setValue(fName, page.asString(fName) + blank + text(row[8]) + blank + text(row[9]) + blank +
                                     text(row[30]));
        } else {
            page.setValue(fSort, QStringLiteral("сборный"));
        }

        const double posted = page.asDateTime(fDatePost);
        const qint64 buys = page.asInteger(fBuy);
        if (posted != 0 && counting) {
            // Active: the server's clock of this answer; paused: the moment the pause stopped the count.
            const double until = idState == trading::PeriodState::Active ? demands::readDateTime(row[22])
                                                                         : page.asDateTime(fDateRas);
            page.setValue(fTime, demands::remainingTimeText(buys, timeLifeDemand - (until - posted)));
            datePost.append();
            datePost.setValue(dNumLot, page.value(fNumLot));
            datePost.setValue(dIdGood, page.value(fIdGood));
            datePost.setValue(dName, page.value(fName));
            datePost.setValue(dSort, page.value(fSort));
            datePost.setValue(dPrice, page.value(fPrice));
            datePost.setValue(dLot, page.value(fLot));
            datePost.post();
        }

        if (page.asInteger(fAlter) > 0 && buys == 0)
            page.setValue(fImage, demands::image::AlterQueued);
        else if (buys > 0)
            page.setValue(fImage, page.asInteger(fBuyer) == idTrader ? demands::image::OwnBidLeads
                                                                      : demands::image::OtherBidLeads);
        count = textfield::tryInt(row[27]).value_or(0); // every row carries the total; the last one wins
        page.post();
    }
    page.first();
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
    const TDemandsFilter& f = in.Filter;
    std::string response, errMsg;
    int errCode = 0;
    if (f.IdTrader == 0) {
        server().GetFilterDemands(in.PageRowCount, f.FrameNum, f.FilterNumLot, f.FilterOrderBy, f.DemandsType,
                                  f.FilterLotValue, f.FilterPrice, f.FilterNameGood, f.FilterSort,
                                  f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response, errMsg, errCode);
        checkError(errCode, errMsg);
    } else if (in.TradeDirection == trading::Direction::Seller) {
        server().GetOwnFilterDemands(in.PageRowCount, f.IdTrader, f.FrameNum, f.FilterNumLot, f.FilterOrderBy,
                                     f.FilterLotValue, f.FilterPrice, f.FilterNameGood, f.FilterSort,
                                     f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response, errMsg, errCode);
        checkError(errCode, errMsg);
    } else if (in.TradeDirection == trading::Direction::Buyer) {
        // The other side of the trader's own bids: sellers' lots in an ordinary session, buyers' in type 12.
        const int naprav = in.SessionType == trading::SessionType::Ordinary ? trading::Direction::Seller
                                                                            : trading::Direction::Buyer;
        server().GetOwnBuyFilterDemands(in.PageRowCount, naprav, f.IdTrader, f.FrameNum, f.FilterNumLot,
                                        f.FilterOrderBy, f.FilterLotValue, f.FilterPrice, f.FilterNameGood,
                                        f.FilterSort, f.FilterUslPost, f.FilterUnit, f.FilterCurrency, response,
                                        errMsg, errCode);
        checkError(errCode, errMsg);
    } // any other direction has no own demands: an empty page, no call

    TGetDemandsDataModuleThread d;
    TDemandsPage page;
    d.GetAllDemands(response, FLocalHeader.ID_Trader, in.PeriodState, in.TimeLifeDemand, page.DemandsCount);
    page.Demands = std::move(d.cdsDemandsThread);
    page.DatePost = std::move(d.cdsDatePostThread);
    return page;
}

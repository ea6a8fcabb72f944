/*
 * Keeps the session's deals list and its units up to date on a polling worker, with the number of
 * deals and the totals. Each cycle reads the units, then the number and totals in the chosen unit,
 * and reads the list itself only if that number differs from the one the caller holds. The parsed
 * tables live in the worker between cycles, so a cycle that skips the list still hands over the
 * last one.
 */
#include "deals/GetDealsThread.h"

#include "server/TextTable.h"

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;

namespace deals {

namespace {

// The length is passed explicitly because a view into the response need not end with a zero byte.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The server's "-" in the VAT column.
QVariant vatField(std::string_view s) { return s == "-" ? QStringLiteral("Без НДС") : text(s); }

constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr FieldType W = FieldType::WideString;
constexpr Read L = Read::Lenient;

const QString kNumLot = QStringLiteral("NumLot");
const QString kIdDeal = QStringLiteral("IdDeal");

} // namespace

// Integers and numbers that do not read are 0.
const Column kDealsLayout[16] = {
    {0, "IdDeal", I, 0, L, 0},
    {1, "NumLot", I, 0, L, 0},
    {2, "RegNumber", S},
    {3, "LotValue", F, 0, L, 0.0},
    {4, "PriceReal", F, 0, L, 0.0},
    {5, "IdTraderBuy", I, 0, L, 0},
    {6, "IdTraderSale", I, 0, L, 0},
    {7, "NameGood", S, 400}, // the first part; the whole name of a combined lot
    {8, "CodeTNVED", S},
    {9, "SumDeal", F, 0, L, 0.0},
    {10, "EdIzm", S},
    {11, "Valuta", S},
    {12, "BaseGood", I, 0, L, 0},
    {18, "PriceWithAct", S, 0, L, {}, false, vatField},
    {19, "GoodPrice", S, 32},
    {21, "Premium", S},
};

const Column kDealUnitsLayout[2] = {
    {0, "UnitID", W, 4},
    {1, "UnitName", W, 15},
};

// Sort is not in the layout, since its source column depends on the kind of lot; GetAllDeals fills
// it after the plain columns.
void defineDeals(MemTable& table) {
    textlayout::defineFields(kDealsLayout, table);
    table.addString(QStringLiteral("Sort"), 50);
    table.addString(QStringLiteral("standart")); // never filled
    table.setIndex({{kNumLot}, {kIdDeal}});
}

void defineDealUnits(MemTable& table) { textlayout::defineFields(kDealUnitsLayout, table); }

} // namespace deals

TGetDealsDataModuleThread::TGetDealsDataModuleThread() {
    deals::defineDeals(cdsDealsThread);
    deals::defineDealUnits(cdsDealUnitsThread);
}

// The answer is parsed into a local table that replaces the member only when all rows have been
// read, so a bad row leaves the previous list in place.
void TGetDealsDataModuleThread::GetAllDeals(std::string_view dealsString) {
    MemTable list;
    deals::defineDeals(list);
    const int fName = list.fieldIndex(QStringLiteral("NameGood"));
    const int fSort = list.fieldIndex(QStringLiteral("Sort"));
    const int fBase = list.fieldIndex(QStringLiteral("BaseGood"));
    std::string name;
    // A single good's name is its four parts joined as they come (empty parts leave their blanks); the sort
    // of a combined lot and of a single good come from different columns.
    auto derive = [&](std::size_t, std::span<const std::string_view> row, MemTable& t) {
        // Below 1 means a single good. Its name is built from columns 7, 16, 15 and 20 in that
        // order and overwrites the first part stored by the layout: "A", "B", "", "D" gives "A B
        // D". The columns read here all lie before column 21, which each row must reach, so they
        // need no size check.
        if (t.current().asInteger(fBase) < 1) {
            name.assign(row[7]);
            for (const std::size_t part : {16, 15, 20})
                name.append(1, ' ').append(row[part]);
            t.setStringUtf8(fName, name);
            t.setStringUtf8(fSort, row[14]);
        } else {
            t.setStringUtf8(fSort, row[13]);
        }
    };
    textlayout::applyLayout(TextTable(dealsString), deals::kDealsLayout, list, derive);
    cdsDealsThread = std::move(list);
    cdsDealsThread.first();
}

// Replaced whole in the same way as the deals, so units no longer in the answer disappear.
void TGetDealsDataModuleThread::GetDealUnits(std::string_view dealUnitsString) {
    MemTable units;
    deals::defineDealUnits(units);
    textlayout::applyLayout(TextTable(dealUnitsString), deals::kDealUnitsLayout, units);
    cdsDealUnitsThread = std::move(units);
    cdsDealUnitsThread.first();
}

TGetDealsThread::TGetDealsThread(const TAppSettings& settings, const TTraderHeader& soapHeader, InputSource input,
                                 TCallBackGetDealsProcedure result, TCallBackGetDealsIsRunningProcedure running,
                                 TCallBackErrorThreadProcedure error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ true, /*retryErrCode37*/ false, clock}) {
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    // Started last, when both callbacks are in place.
    start();
}

// The thread must end before FTables, which work() uses, is destroyed.
TGetDealsThread::~TGetDealsThread() { stop(); }

TDealsResult TGetDealsThread::work(const TDealsInput& in) {
    std::string response, errMsg;
    int errCode = 0;
    server().GetDealsEdIzmList(in.DealsType, response, errMsg, errCode);
    checkError(errCode, errMsg);
    FTables.GetDealUnits(response);

    // With one unit there is nothing to choose: the totals are asked in it.
    std::string unit = in.DealsUnit;
    // Field 0 is UnitID, the first column of the units layout. With no units or several, the
    // caller's choice is sent as it is, even when empty.
    if (FTables.cdsDealUnitsThread.rowCount() == 1)
        unit = FTables.cdsDealUnitsThread.rowAt(0).asString(0).toStdString();

    TDealsResult out;
    errMsg.clear();
    errCode = 0;
    server().GetDealsCount(in.DealsType, unit, in.DealsCurrency, out.DealsCount, out.SumDeal, out.SumLotValue, errMsg,
                           errCode);
    checkError(errCode, errMsg);

    // The comparison is with the caller's count, not with the rows kept here: 12 held and 12
    // counted skips the list, 0 held and 12 counted reads it. A change that leaves the number the
    // same does not cause a reading.
    if (out.DealsCount != in.DealsCount) {
        response.clear();
        errMsg.clear();
        errCode = 0;
        server().GetDealsList(in.DealsType, response, errMsg, errCode);
        checkError(errCode, errMsg);
        FTables.GetAllDeals(response);
    }
    // Copied rather than moved, because the next cycle may skip the list and has to hand over
    // these rows again.
    out.Deals = FTables.cdsDealsThread;
    out.DealUnits = FTables.cdsDealUnitsThread;
    return out;
}

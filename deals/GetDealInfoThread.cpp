/*
 * Turns one deal's record and the goods answer of its lot into two in-memory tables, a single deal
 * row and a list of goods, on a polling worker. The worker asks for the record first, because the
 * goods are requested by the id found in it, then builds both tables in a local parser object and
 * moves them into the result. The deal row must be posted before the goods are parsed: the goods
 * take their VAT, currency and texts from that row, and their totals are then written back over
 * it.
 */
#include "deals/GetDealInfoThread.h"

#include "base/Utility.h"
#include "server/TextTable.h"

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;

namespace {
// The bytes are decoded as UTF-8, as fromStdString does.
QString text(const std::string& s) { return QString::fromStdString(s); }
} // namespace

namespace deals {

namespace {

constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr Read L = Read::Lenient;

} // namespace

// Unit prices without VAT: column 3 the start price, 5 the deal's price; column 18 the quantity.
const Column kCombinedDealsLayout[8] = {
    {0, "IdGood", I, 0, L, 0},
    {1, "AddGood", I, 0, L, 0},
    {2, "CodeTNVED", S},
    {3, "StartPrice", F, 0, L, 0.0},
    {5, "CurPrice", F, 0, L, 0.0},
    {7, "Sort", S, 50},
    {18, "LotValue", F, 0, L, 0.0},
    {19, "NameGood", S, 400},
};

// Values are set and read by these names as strings, so a field renamed here must be renamed in
// GetDealInfo and GetCombinedDeals too. SumAct and OKRB get no value from the record; they are set
// only once the goods have been parsed, and stay unset for a lot without goods.
void defineDealInfo(MemTable& t) {
    t.addInteger(QStringLiteral("NumDeal"));
    t.addString(QStringLiteral("RegNumber"));
    t.addFloat(QStringLiteral("LotValue"));
    t.addFloat(QStringLiteral("PriceReal"));
    t.addString(QStringLiteral("AddInformation"), 4000);
    t.addString(QStringLiteral("Standart"), 200);
    t.addString(QStringLiteral("Location"), 200);
    t.addString(QStringLiteral("NameGood"), 400);
    t.addString(QStringLiteral("CodeTNVED"));
    t.addString(QStringLiteral("Marka"), 100);
    t.addString(QStringLiteral("DeliveryCondition"), 400);
    t.addString(QStringLiteral("SizeGood"), 120);
    t.addString(QStringLiteral("DeliveryPeriod"), 300);
    t.addString(QStringLiteral("UslOpl"), 600);
    t.addFloat(QStringLiteral("SumDeal"));
    t.addString(QStringLiteral("EdIzm"));
    t.addString(QStringLiteral("Valuta"));
    t.addFloat(QStringLiteral("PriceWithAct")); // never filled
    t.addString(QStringLiteral("CodeEdIzm"));   // never filled
    t.addString(QStringLiteral("PriceEdIzm"));  // never filled
    t.addInteger(QStringLiteral("BaseGood"));
    t.addString(QStringLiteral("Wood"), 50);
    t.addString(QStringLiteral("Diameter"), 200);
    t.addString(QStringLiteral("CombinedSort"), 200);
    t.addString(QStringLiteral("Sort"), 50);
    t.addInteger(QStringLiteral("IdGood")); // never filled
    t.addString(QStringLiteral("IdUslPost"));
    t.addFloat(QStringLiteral("PriceStep"));
    t.addString(QStringLiteral("NameFund"), 250);
    t.addInteger(QStringLiteral("Act"));
    t.addString(QStringLiteral("ActValue"), 16);
    t.addString(QStringLiteral("SumAct"), 32);
    t.addString(QStringLiteral("Kotirovka"));
    t.addString(QStringLiteral("ValKotirovka"));
    t.addString(QStringLiteral("Premium"));
    t.addString(QStringLiteral("oksmt_made"));
    t.addString(QStringLiteral("OKRB"));
}

// Used both for the member table and for the local one that replaces it in GetCombinedDeals, so
// the two always have the same fields. The layout fills only part of them; NumLot, the VAT amounts
// and the texts taken from the deal are added row by row.
void defineCombinedDeals(MemTable& t) {
    t.addInteger(QStringLiteral("AddGood"));
    t.addInteger(QStringLiteral("IdGood"));
    t.addInteger(QStringLiteral("NumLot"));
    t.addString(QStringLiteral("NameGood"), 400);
    t.addString(QStringLiteral("Description"), 400);
    t.addString(QStringLiteral("CodeTNVED"));
    t.addString(QStringLiteral("Sort"), 50);
    t.addFloat(QStringLiteral("StartPrice"));
    t.addFloat(QStringLiteral("CurPrice"));
    t.addFloat(QStringLiteral("LotValue"));
    t.addString(QStringLiteral("SumAct"), 32);
    t.addString(QStringLiteral("CostWithAct"), 32);
    // As wide as the deal's fields they are copied from (Wood, Marka, Standart), so nothing is cut.
    t.addString(QStringLiteral("Marka"), 50);
    t.addString(QStringLiteral("sizeGood"), 100);
    t.addString(QStringLiteral("standart"), 200);
}

} // namespace deals

TGetDealInfoDataModuleThread::TGetDealInfoDataModuleThread() {
    deals::defineDealInfo(cdsDealInfoThread);
    deals::defineCombinedDeals(cdsCombinedDealsThread);
}

// Clearing the goods as well keeps those of an earlier deal from standing beside the new row when
// the goods answer turns out empty.
void TGetDealInfoDataModuleThread::GetDealInfo(const TDealInfo& d) {
    cdsDealInfoThread.clear();
    cdsCombinedDealsThread.clear();
    MemTable& t = cdsDealInfoThread;
    t.append();
    auto set = [&](const char* field, const QVariant& v) { t.setValue(QString::fromLatin1(field), v); };
    set("NumDeal", d.p_NUM_DEAL);
    set("RegNumber", text(d.p_REG_NUMBER));
    set("LotValue", d.p_LOT_VALUE);
    set("Act", d.p_ACT);
    set("ActValue", text(d.p_ACT_Value));
    set("PriceReal", d.p_PRICE);
    set("AddInformation", text(d.p_ADD_INFORMATION));
    set("Standart", text(d.p_STANDART));
    set("Location", text(d.p_LOCATION));
    // Below 1 the deal is for a single good, whose name is joined from four parts with one blank
    // between them. An empty part keeps its blank: "A", "", "B", "C" gives "A  B C" with two
    // blanks after A. A combined lot keeps its own name and takes the combined sort instead.
    if (d.p_COMBINED_LOT < 1) {
        set("NameGood", text(d.p_NAME_GOOD + " " + d.p_WOOD + " " + d.p_MARKA + " " + d.p_STANDART));
        set("Sort", text(d.p_SORT));
    } else {
        set("NameGood", text(d.p_NAME_GOOD));
        set("Sort", text(d.p_COMBINED_SORT));
    }
    set("CodeTNVED", text(d.p_CODE_TNVED));
    set("Marka", text(d.p_MARKA));
    set("DeliveryCondition", text(d.p_DELIVERY_CONDITION));
    set("SizeGood", text(d.p_SIZE_GOOD));
    set("DeliveryPeriod", text(d.p_DELIVERY_PERIOD));
    set("UslOpl", text(d.p_USL_OPL));
    set("SumDeal", d.p_SUM_DEAL);
    set("EdIzm", text(d.p_NAME_ED_IZM));
    set("Valuta", text(d.p_VALUTA));
    set("BaseGood", d.p_COMBINED_LOT);
    set("Wood", text(d.p_WOOD));
    set("Diameter", text(d.p_DIAMETER));
    set("CombinedSort", text(d.p_COMBINED_SORT));
    set("IdUslPost", text(d.p_INCOTERM_DELIVERY));
    set("PriceStep", d.p_PRICE_STEP);
    set("NameFund", text(d.p_Name_Fund));
    set("Kotirovka", ShortestFloatText(d.p_PRICE_QUOTA));
    set("ValKotirovka", text(d.p_NAME_VAL_QUOTA));
    set("Premium", ShortestFloatText(d.p_RATE_BONUS_DISCOUNT));
    set("oksmt_made", text(d.p_OKSMT_MADE));
    t.post();
}

// Needs the row posted by GetDealInfo. The goods are parsed into a local table, each one completed
// by derive straight after its plain columns, then summed, and the sums replace the record's
// figures in a copy of the deal row.
void TGetDealInfoDataModuleThread::GetCombinedDeals(std::string_view combinedDeals, double, double) {
    const TextTable rows(combinedDeals);
    // Without goods the deal row keeps the price and sum that came with the record, and the goods
    // table stays as GetDealInfo left it, empty.
    if (rows.rowCount() == 0)
        return;
    // Work goes on in copies. The members are replaced only by the two moves at the end, so an
    // exception from the parsing in between cannot leave new goods beside an old deal row or the
    // reverse.
    MemTable deal = cdsDealInfoThread;
    MemTable goods;
    deals::defineCombinedDeals(goods);
    deal.first();
    const QString act = deal.asString(QStringLiteral("ActValue"));
    const QString code = deal.asString(QStringLiteral("Valuta"));
    const QString wood = deal.asString(QStringLiteral("Wood"));
    const QString marka = deal.asString(QStringLiteral("Marka"));
    const QString standart = deal.asString(QStringLiteral("Standart"));
    const QString premium = deal.asString(QStringLiteral("Premium"));
    // Field positions are looked up once here, so that the per-row code below does not search by
    // name for every good.
    const int fNumLot = goods.fieldIndex(QStringLiteral("NumLot"));
    const int fMarka = goods.fieldIndex(QStringLiteral("Marka"));
    const int fSize = goods.fieldIndex(QStringLiteral("sizeGood"));
    const int fStandart = goods.fieldIndex(QStringLiteral("standart"));
    const int fDescription = goods.fieldIndex(QStringLiteral("Description"));
    const int fSumAct = goods.fieldIndex(QStringLiteral("SumAct"));
    const int fCost = goods.fieldIndex(QStringLiteral("CostWithAct"));
    const int fPrice = goods.fieldIndex(QStringLiteral("CurPrice"));
    const int fLot = goods.fieldIndex(QStringLiteral("LotValue"));
    // Declared outside derive because it outlives the rows: each row overwrites it, so the deal's
    // OKRB ends as the value of the last good.
    QString okrb;
    // Every good takes the deal's grade, size, standard and premium; its VAT and cost are computed here.
    auto derive = [&](std::size_t r, std::span<const std::string_view> row, MemTable& t) {
        // Column 25 lies beyond the columns a row must have, so its presence is tested before it
        // is read. A row of 20 columns is accepted and leaves the text empty.
        if (row.size() > 25)
            okrb = QString::fromUtf8(row[25].data(), qsizetype(row[25].size()));
        else
            okrb.clear();
        // Rows are counted from 0 but goods are numbered from 1: the first row gets NumLot 1.
        t.setInteger(fNumLot, qint64(r) + 1);
        // The names on the two sides differ on purpose of this mapping: the deal's Wood goes to
        // Marka, its Marka to sizeGood, and its Premium to Description.
        t.setString(fMarka, wood);
        t.setString(fSize, marka);
        t.setString(fStandart, standart);
        t.setString(fDescription, premium);
        // Price and quantity are read back from the current row, which works because the layout
        // has already stored its columns when derive runs.
        const double price = t.current().asFloat(fPrice);
        const double lot = t.current().asFloat(fLot);
        t.setString(fSumAct, ActAmountText(act, code, true, price, lot));
        t.setString(fCost, CostWithActText(act, code, true, price, lot));
    };
    textlayout::applyLayout(rows, deals::kCombinedDealsLayout, goods, derive);

    // The lot's totals over its goods (the goods' texts with their blanks removed, each rounded).
    bool actIsNumber = false;
    // Only the flag matters here; the parsed value is dropped. When the deal's VAT text is not a
    // number, the VAT total is shown as "-" rather than as a sum.
    ParseSystemFloat(act, &actIsNumber);
    const double cost = double(SumColumnWithAct(QStringLiteral("CostWithAct"), goods, act, code));
    const QString sumAct =
        actIsNumber ? CurrencyValueText(code, SumColumnWithAct(QStringLiteral("SumAct"), goods, act, code)).trimmed()
                    : QStringLiteral("-");
    // Each good's price times quantity is rounded to the currency's decimals before it is added,
    // so the total agrees with the rounded lines. With two decimals, two goods of 0.333 by 1 give
    // 0.33 + 0.33 = 0.66, while rounding the plain sum 0.666 would give 0.67.
    long double value = 0;
    const int dec = CurrencyDecimals(code);
    for (int i = 0; i < goods.rowCount(); ++i) {
        const vemlo::RowView g = goods.rowAt(i);
        value += RoundToDecimals(dec, (long double)g.asFloat(fPrice) * g.asFloat(fLot));
    }
    // From here PriceReal no longer holds the unit price of the record but the value of all goods
    // without VAT, and SumDeal holds their cost with VAT. Code that needs the unit price must take
    // it before this step or from the goods.
    deal.edit();
    deal.setValue(QStringLiteral("OKRB"), okrb);
    deal.setValue(QStringLiteral("PriceReal"), double(value));
    deal.setValue(QStringLiteral("SumAct"), sumAct);
    deal.setValue(QStringLiteral("SumDeal"), cost);
    deal.post();
    goods.first();
    cdsDealInfoThread = std::move(deal);
    cdsCombinedDealsThread = std::move(goods);
}

TGetDealInfoThread::TGetDealInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                       InputSource input, TCallBackGetDealInfoProcedure result,
                                       TCallBackGetDealInfoIsRunningProcedure running,
                                       TCallBackErrorThreadProcedure error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}) {
    // Both callbacks are set before start(), so the first cycle already has somewhere to report
    // to.
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

// Stopping here, and not in a base destructor, ends the work while FDealInfo and this class's
// work() still exist.
TGetDealInfoThread::~TGetDealInfoThread() { stop(); }

TDealInfoOutcome TGetDealInfoThread::work(const TDealInfoInput& in) {
    if (in.IdDeal == 0)
        return std::nullopt;
    std::string errMsg;
    int errCode = 0;
    // The record is a member used again by each request, so it is reset first; otherwise a field
    // left unset by this answer could show the previous deal's value.
    FDealInfo = TDealInfo{};
    FDealInfo.p_ID_Deal = in.IdDeal;
    server().GetDealInfo(FDealInfo, errMsg, errCode);
    checkError(errCode, errMsg);
    TGetDealInfoDataModuleThread tables;
    tables.GetDealInfo(FDealInfo);

    std::string response;
    // Cleared so that the second check cannot see a message or code left by the first call.
    errMsg.clear();
    errCode = 0;
    server().GetCombDemandInfo(FDealInfo.p_ID_GOOD, response, errMsg, errCode);
    checkError(errCode, errMsg);
    tables.GetCombinedDeals(response, FDealInfo.p_PRICE, FDealInfo.p_PRICE_STEP);
    return TDealInfoResult{std::move(tables.cdsDealInfoThread), std::move(tables.cdsCombinedDealsThread)};
}

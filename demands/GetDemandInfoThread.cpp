/*
 * Fetches one demand with what its panel shows and builds four tables: the demand, its goods, the
 * currencies and the pairs of country and maker. fetchDemandInfo makes the server calls in a fixed
 * order and feeds each response to a TGetDemandInfoDataModuleThread, whose tables it finally moves
 * into the result. The first call supplies the good's id for the later ones. GetOwnDemandInfo must
 * fill the demand row before GetOwnCombinedDemandInfo, which reads the VAT, currency and premium
 * from that row and writes the goods' totals back into it. The period flag, the button's mode, the
 * trader's direction and the session type decide which VAT, client and price fields are used.
 */
#include "demands/GetDemandInfoThread.h"

#include "base/Utility.h"
#include "demands/DemandTables.h"
#include "demands/Utf8Text.h"
#include "server/TextTable.h"

#include <string>

using textlayout::Column;
using textlayout::Read;
using vemlo::FieldType;
using vemlo::MemTable;
using demands::text;

namespace demands {

namespace {


const QString kPriceMask = QStringLiteral("### ### ### ### ### ##0.00");

// The starting unit price as the panel writes it; a good without one shows "-".
QVariant startPriceText(std::string_view s) {
    // Only empty text gives the dash; "0" is formatted as a price.
    if (s.empty())
        return QStringLiteral("-");
    return FormatFloatMask(kPriceMask, ParseSystemFloat(text(s))).trimmed();
}

// Short names that keep each layout entry on one line; L goes with the numeric fields, whose
// entries end in a zero default.
constexpr FieldType I = FieldType::Integer;
constexpr FieldType F = FieldType::Float;
constexpr FieldType S = FieldType::String;
constexpr Read L = Read::Lenient;

} // namespace

// Unit prices without VAT; column 5 is the current price in every price field of the good, column 18
// the quantity in every quantity field.
const Column kCombinedDemandsLayout[18] = {
    {0, "IdGood", I, 0, L, 0},
    {1, "AddGood", I, 0, L, 0},
    {2, "CodeTNVED", S},
    {3, "StartPrice", F, 0, L, 0.0},
    {4, "StartPrice1", S, 32, Read::Strict, {}, false, startPriceText},
    {5, "CurPrice", F, 0, L, 0.0},
    {5, "CurPriceBase", F, 0, L, 0.0},
    {5, "MaxCurPrice", F, 0, L, 0.0},
    {5, "Price", F, 0, L, 0.0},
    {5, "CurPriceAlter", F, 0, L, 0.0},
    {7, "Sort", S, 50},
    {8, "Description", S, 400},
    {9, "marka", S, 100},
    {10, "SizeGood", S, 120},
    {18, "LotValue", F, 0, L, 0.0},
    {18, "LotValueBase", F, 0, L, 0.0},
    {18, "LotValueAlter", F, 0, L, 0.0},
    {19, "NameGood", S, 400},
};

// Column 1 fills both Value and NAME_VAL, so the two fields carry the same text.
const Column kCurrencyLayout[3] = {
    {0, "ID", S, 32},
    {1, "Value", S, 32},
    {1, "NAME_VAL", S},
};

// The third field, CountryFirmMade, has no column of its own; parseCountryFirmMade joins it from
// these two.
const Column kCountryFirmMadeLayout[2] = {
    {0, "Country", S},
    {1, "FirmMade", S, 100},
};

// GetOwnDemandInfo searches the additional information for this exact wording, ignoring case. If
// it differs from the text in the demand, the accepted conditions are not split off.
QString counterConditionsMarker() {
    return QStringLiteral("Встречные условия продавца, принятые покупателем в ходе торгов:");
}

// Parses into a local table first, so a failure while reading leaves the caller's table as it was.
void parseCountryFirmMade(std::string_view response, MemTable& table) {
    MemTable built;
    defineCountryFirmMade(built);
    const int country = built.fieldIndex(QStringLiteral("Country"));
    const int maker = built.fieldIndex(QStringLiteral("FirmMade"));
    const int pair = built.fieldIndex(QStringLiteral("CountryFirmMade"));
    textlayout::applyLayout(TextTable(response), kCountryFirmMadeLayout, built,
                            [&](std::size_t, std::span<const std::string_view>, MemTable& t) {
                                // Country "BY" and maker "Mill" give "BY - Mill".
                                t.setValue(pair, t.asString(country) + QStringLiteral(" - ") + t.asString(maker));
                            });
    table.copyFrom(built);
    table.first();
}

} // namespace demands

// The tables get their fields here, so they can be used before any answer arrives.
// GetOwnCombinedDemandInfo starts from a copy of the goods table instead of defining it again.
TGetDemandInfoDataModuleThread::TGetDemandInfoDataModuleThread(bool thirdPeriod) : FThirdPeriod(thirdPeriod) {
    demands::defineDemandInfo(cdsDemandInfoThread);
    demands::defineCombinedDemands(cdsCombinedDemandsThread);
    demands::defineCurrency(cdsCurrencyThread);
    demands::defineCountryFirmMade(cdsCountryFirmMadeThread);
    cdsCombinedDemandsThread.setIndex({{QStringLiteral("IdGood")}});
}

// Writes the server's record as the single row of the demand table. It has to run before
// GetOwnCombinedDemandInfo, which takes its inputs from this row.
void TGetDemandInfoDataModuleThread::GetOwnDemandInfo(int idDemand, int btnID, int napravID, int typeSession,
                                                      const TDemandInfo& d) {
    cdsDemandInfoThread.clear();
    // The goods are emptied too, so those of an earlier demand cannot stand beside the new row.
    cdsCombinedDemandsThread.clear();
    MemTable& t = cdsDemandInfoThread;
    t.append();
    auto set = [&](const char* field, const QVariant& v) { t.setValue(QString::fromLatin1(field), v); };

    set("IdDemand", idDemand);
    set("IdGood", d.p_ID_GOOD);
    set("BaseGood", d.p_BASE_GOOD);
    set("NumLot", d.p_NUM_LOT);
    // A purchase bid is priced with the bidder's own VAT.
    const bool bid = !FThirdPeriod && btnID == trading::ActionMode::PurchaseBid;
    set("Act", bid ? d.p_ACT_Trader : d.p_ACT);
    set("ActValue", text(bid ? d.p_ACT_Trader_Value : d.p_ACT_Value));
    set("BaseActValue", text(d.p_ACT_Value));

    // In a counter-demand outside the third period the text is split at the marker. "Dry wood.
    // <marker> 10 days" gives AddInformation "Dry wood." and AddGoodInfo " 10 days", whose leading
    // blank stays. In the other cases the whole text, marker included, goes to AddInformation and
    // AddGoodInfo is not set.
    QString info = text(d.p_ADD_INFORMATION);
    const QString marker = demands::counterConditionsMarker();
    // indexOf gives -1 when the marker is absent, which the condition below excludes.
    const qsizetype at = info.indexOf(marker, 0, Qt::CaseInsensitive);
    if (!FThirdPeriod && btnID == trading::ActionMode::CounterDemand && at >= 0) {
        QString accepted = info.mid(at);
        // Removes every occurrence of the marker, so a repeated heading disappears as well.
        accepted.remove(marker, Qt::CaseInsensitive);
        set("AddGoodInfo", accepted);
        info = info.left(at).trimmed();
    }
    set("AddInformation", info);

    // Starting values from the record. GetOwnCombinedDemandInfo later replaces Cost, and depending
    // on period and mode PriceOffer and Price, with the goods' total; MaxCost keeps the record's
    // price.
    for (const char* f : {"Price", "PriceOffer", "Cost", "MaxCost"})
        set(f, d.p_PRICE);
    set("CurPrice", d.p_CUR_PRICE);
    set("PriceStep", d.p_PRICE_STEP);
    set("LotValue", d.p_LOT_VALUE);
    set("StartPrice", d.p_START_PRICE);
    set("CodeTNVED", text(d.p_CODE_TNVED));
    set("Fund", d.p_ID_Fund);
    // Below 1 the demand is for a single good, and its name is joined from name, wood, mark and
    // standard. Otherwise the name stands alone and a fixed word replaces the sort.
    if (d.p_BASE_GOOD < 1) {
        set("NameGood", text(d.p_NAME_GOOD) + u' ' + text(d.p_WOOD) + u' ' + text(d.p_MARKA) + u' ' +
                            text(d.p_STANDART));
        set("Sort", text(d.p_SORT));
    } else {
        set("NameGood", text(d.p_NAME_GOOD));
        set("Sort", QStringLiteral("Сборный"));
    }
    set("Location", text(d.p_Location));
    set("DeliveryCondition", text(d.p_DELIVERY_CONDITION));
    set("DeliveryPeriod", text(d.p_DELIVERY_PERIOD));
    set("UslOpl", text(d.p_USL_OPL));
    set("EdIzm", text(d.p_NAME_SH));
    set("Valuta", text(d.p_NAME_ENG));

    // The client of the demand's other side: the buyer's where the trader buys (or sells in a reversed
    // session), the seller's where the trader sells (or buys in a reversed session).
    const bool ordinary = typeSession == trading::SessionType::Ordinary;
    const bool reversed = typeSession == trading::SessionType::Reversed;
    const bool buyer = napravID == trading::Direction::Buyer;
    const bool seller = napravID == trading::Direction::Seller;
    // The third period ignores direction and session type. In the others a buyer in a reversed
    // session, for example, reaches the last branch and gets p_RegNumClient with the seller's
    // branch. A combination that matches no branch leaves IdClient and BranchID unset.
    if (FThirdPeriod) {
        set("IdClient", text(d.p_RegNumClient)); // always the seller's side
        set("BranchID", d.p_ID_FIRM_BRANCH_SALER);
    } else if ((buyer && ordinary) || (seller && reversed)) {
        set("IdClient", text(d.p_ID_CLIENT_BUYER));
        set("BranchID", d.p_ID_FIRM_BRANCH_BUYER);
    } else if ((seller && ordinary) || (buyer && reversed)) {
        set("IdClient", text(d.p_RegNumClient));
        set("BranchID", d.p_ID_FIRM_BRANCH_SALER);
    }
    set("IdUslPost", text(d.p_CUR_INCOTERM_DELIVERY));
    set("Standart", text(d.p_STANDART));
    set("SIZEGOOD", text(d.p_SIZE_GOOD));
    set("OKSMT_MADE", text(d.p_OKSMT_MADE));
    set("Kotirovka", ShortestFloatText(d.p_PRICE_QUOTA));
    set("kotirovka1", ShortestFloatText(d.p_PRICE_QUOTA));
    set("ValKotirovka", text(d.p_NAME_VAL_QUOTA));
    set("CODEVALKOTIROVKA", text(d.p_CODE_VAL_QUOTA));
    set("Premium", ShortestFloatText(d.p_START_RATE_BONUS_DISCOUNT));
    set("CUR_PREMIUM", ShortestFloatText(d.p_CUR_RATE_BONUS_DISCOUNT));
    // Completes the row opened by append(), once all its fields are set.
    t.post();
}

// Fills the goods and then carries their totals into the demand row. Both tables are worked on as
// copies and stored back at the end, so a bad goods row leaves the two members unchanged.
void TGetDemandInfoDataModuleThread::GetOwnCombinedDemandInfo(int btnID, std::string_view s) {
    const TextTable rows(s);
    MemTable goods = cdsCombinedDemandsThread;
    goods.clear();
    MemTable demand = cdsDemandInfoThread;
    demand.first();
    // The VAT is the one GetOwnDemandInfo chose: for a purchase bid outside the third period the
    // bidder's own, otherwise the demand's. All amounts below are computed with it.
    const QString act = demand.asString(QStringLiteral("ActValue"));
    const QString code = demand.asString(QStringLiteral("Valuta"));
    const QString standart = demand.asString(QStringLiteral("Standart"));
    const double premium = ParseSystemFloat(demand.asString(QStringLiteral("CUR_PREMIUM")));
    const QString premiumText = ShortestFloatText(premium);

    const int fNumLot = goods.fieldIndex(QStringLiteral("NumLot"));
    const int fStandart = goods.fieldIndex(QStringLiteral("Standart"));
    const int fPremium = goods.fieldIndex(QStringLiteral("Premium"));
    const int fPremiumAlter = goods.fieldIndex(QStringLiteral("PremiumAlter"));
    const int fOffer = goods.fieldIndex(QStringLiteral("PriceOffer"));
    const int fCurAlter = goods.fieldIndex(QStringLiteral("CurPriceAlter"));
    const int fSumAct = goods.fieldIndex(QStringLiteral("SumAct"));
    const int fCost = goods.fieldIndex(QStringLiteral("CostWithAct"));
    const int fPrice = goods.fieldIndex(QStringLiteral("CurPrice"));
    const int fLot = goods.fieldIndex(QStringLiteral("LotValue"));
    // Overwritten by each row, so after the layout has run it holds column 25 of the last row
    // processed, and that value goes into the demand.
    QString okrb;
    auto derive = [&](std::size_t r, std::span<const std::string_view> row, MemTable& t) {
        // Rejects a short row before column 25 is read at the end of this step.
        if (row.size() < std::size_t(demands::kCombinedRowFields)) {
            throw soap::GeneralError("Строка " + std::to_string(r + 1) + ", столбец " +
                                     std::to_string(demands::kCombinedRowFields) +
                                     ", поле «OKRB»: в строке нет такого столбца (столбцов: " +
                                     std::to_string(row.size()) + ")");
        }
        t.setValue(fNumLot, qint64(r + 1)); // the position in the server's order
        t.setValue(fStandart, standart);
        t.setValue(fPremium, premiumText);
        // In the third period this overrides the CurPriceAlter that the layout took from column 5.
        // In the other periods that price stays, and the good's PriceOffer receives the premium as
        // a number, unlike the demand's PriceOffer, which is set from the total cost.
        if (FThirdPeriod) {
            t.setValue(fCurAlter, 0.0); // the counter-demand's prices come with its goods
        } else {
            t.setValue(fPremiumAlter, premiumText);
            t.setValue(fOffer, premium);
        }
        // Price and quantity come from the layout's columns 5 and 18 of the same row. The two
        // results are stored as text, and the demand's totals are summed from these columns
        // afterwards, so they must be filled for every good.
        const double price = t.asFloat(fPrice);
        const double lot = t.asFloat(fLot);
        t.setValue(fSumAct, ActAmountText(act, code, true, price, lot));
        t.setValue(fCost, CostWithActText(act, code, true, price, lot));
        okrb = text(row[25]);
    };
    textlayout::applyLayout(rows, demands::kCombinedDemandsLayout, goods, derive);
    // With no goods there is nothing to sum. Returning before the demand is edited keeps the
    // record's prices, where the sums would overwrite them.
    if (rows.rowCount() == 0) {
        cdsCombinedDemandsThread = std::move(goods);
        return; // the demand row stays as the record made it
    }

    demand.edit();
    demand.setValue(QStringLiteral("OKRB"), okrb);
    // This and the next line replace the prices that GetOwnDemandInfo took from the record.
    demand.setValue(QStringLiteral("StartPrice"), double(SumColumnWithAct(QStringLiteral("StartPrice"), goods, act, code)));
    demand.setValue(QStringLiteral("CurPrice"), double(SumColumnWithAct(QStringLiteral("CurPrice"), goods, act, code)));
    // Only the flag matters: a VAT that is not a number shows a dash in place of an amount.
    bool actIsNumber = false;
    ParseSystemFloat(act, &actIsNumber);
    demand.setValue(QStringLiteral("SumAct"),
                    actIsNumber ? CurrencyValueText(code, SumColumnWithAct(QStringLiteral("SumAct"), goods, act, code))
                                : QStringLiteral("-"));
    // The lot's cost is summed from the goods' formatted costs with their blanks removed (SumColumnWithAct).
    const double cost = double(SumColumnWithAct(QStringLiteral("CostWithAct"), goods, act, code));
    // With a record price of 100 and goods costing 120, a purchase bid outside the third period
    // ends with Cost, PriceOffer and Price at 120 and MaxCost at 100. In other modes Price stays
    // at 100; in the third period PriceOffer does.
    demand.setValue(QStringLiteral("Cost"), cost);
    if (!FThirdPeriod)
        demand.setValue(QStringLiteral("PriceOffer"), cost);
    if (btnID == trading::ActionMode::PurchaseBid)
        demand.setValue(QStringLiteral("Price"), cost);
    demand.post();
    goods.first();

    // The two tables are replaced together, after the last step that can fail, so goods and totals
    // belong to the same answer.
    cdsCombinedDemandsThread = std::move(goods);
    cdsDemandInfoThread = std::move(demand);
}

void TGetDemandInfoDataModuleThread::GetOwnCurrency(std::string_view s) {
    // The copy brings the fields along and is then emptied; the member is replaced only after a
    // successful parse.
    MemTable built = cdsCurrencyThread;
    built.clear();
    textlayout::applyLayout(TextTable(s), demands::kCurrencyLayout, built);
    cdsCurrencyThread = std::move(built);
}

void TGetDemandInfoDataModuleThread::GetCountryFirmMade(std::string_view s) {
    demands::parseCountryFirmMade(s, cdsCountryFirmMadeThread);
}

TGetDemandInfoThread::TGetDemandInfoThread(const TAppSettings& settings, const TTraderHeader& soapHeader,
                                           int typeSession, InputSource input, TCallBackGetDemandInfoProcedure result,
                                           TCallBackGetDemandInfoIsRunningProcedure running,
                                           TCallBackErrorThreadProcedure error, vemlo::Clock* clock)
    : TypedWorker(std::move(input), std::move(result), settings, soapHeader,
                  Options{Mode::Polling, /*retryTransport*/ false, /*retryErrCode37*/ false, clock}),
      FTypeSession(typeSession) {
    // The callbacks are set and FTypeSession is initialised before start(), because work() may run
    // straight away.
    setRunningCallback(std::move(running));
    setErrorCallback(std::move(error));
    start();
}

// Stops the worker while this class is still whole, since work() reads FTypeSession, which is
// destroyed before the base class.
TGetDemandInfoThread::~TGetDemandInfoThread() { stop(); }

TDemandInfoResult TGetDemandInfoThread::work(const TDemandInfoInput& in) {
    return demands::fetchDemandInfo(server(), [this](int code, const std::string& msg) { checkError(code, msg); },
                                    in, FLocalHeader, FTypeSession);
}

// Makes the server calls and the parsing steps in the order they depend on each other. An
// exception, except a refusal of the country list, leaves the function and no partial result is
// returned.
TDemandInfoResult demands::fetchDemandInfo(IBrovServer& server, const CheckCall& checkError,
                                           const TDemandInfoInput& in, const TTraderHeader& FLocalHeader,
                                           int FTypeSession) {
    // A trader who does not buy has no fund of his own: 1 in periods 1 and 2, 0 in the third.
    int fund = in.ThirdPeriod ? 0 : 1;
    TDemandInfoResult out;
    ClearPaymentCondition(out.PaymentCondition);
    ClearDeliveryPeriod(out.DeliveryPeriod);
    std::string errMsg;
    int errCode = 0;
    // A reference, so whatever is changed in demand below also reaches the caller through
    // out.Demand.
    TDemandInfo& demand = out.Demand;
    server.GetDemandInfo(in.IdDemand, demand, out.PaymentCondition, out.DeliveryPeriod, errMsg, errCode);
    checkError(errCode, errMsg);

    TGetDemandInfoDataModuleThread d(in.ThirdPeriod);
    std::string response;
    // Needs the good's id from the record just received; a failed first call must therefore end in
    // checkError.
    server.GetVal(demand.p_ID_GOOD, response, errMsg, errCode);
    checkError(errCode, errMsg);
    d.GetOwnCurrency(response);

    // Only a buyer's fund is asked for; for the others the starting value set above goes into the
    // record.
    if (FLocalHeader.ID_Naprav == trading::Direction::Buyer) {
        server.GetBuyerFund(demand.p_ID_GOOD, FLocalHeader.ID_Trader, fund, errMsg, errCode);
        checkError(errCode, errMsg);
    }

    // The countries and makers are a convenience of the panel: a refusal leaves the list empty.
    response.clear();
    // In the third period the call is skipped and the response stays empty.
    if (!in.ThirdPeriod) {
        // Only soap::RemoteError is absorbed; any other exception, such as one of a different type
        // from the transport, still ends the fetch.
        try {
            server.GetCountryMaker(FLocalHeader.Session_ID, in.IdDemand, demand.p_ID_GOOD, FLocalHeader.ID_Trader,
                                   in.IdClient, response, errMsg, errCode);
        } catch (const soap::RemoteError&) {
            // Drops whatever the call may have written before it threw, so no part of an answer is
            // parsed.
            response.clear();
        }
    }
    d.GetCountryFirmMade(response);

    // Must precede GetOwnDemandInfo, which copies p_ID_Fund into the demand row.
    demand.p_ID_Fund = fund;
    d.GetOwnDemandInfo(in.IdDemand, in.BtnID, FLocalHeader.ID_Naprav, FTypeSession, demand);

    response.clear();
    server.GetCombDemandInfo(demand.p_ID_GOOD, response, errMsg, errCode);
    checkError(errCode, errMsg);
    // Comes after GetOwnDemandInfo, which empties the goods table and creates the row that this
    // step reads and completes.
    d.GetOwnCombinedDemandInfo(in.BtnID, response);

    // The parser object ends with this function, so its tables are moved out and not copied.
    out.DemandInfo = std::move(d.cdsDemandInfoThread);
    out.CombinedDemands = std::move(d.cdsCombinedDemandsThread);
    out.Currency = std::move(d.cdsCurrencyThread);
    out.CountryFirmMade = std::move(d.cdsCountryFirmMadeThread);
    return out;
}

// The trading floor of periods 1 and 2: the demand list, the details of a demand and the submissions, by the
// rules of docs/stand-in-exchange.md. The sender of a submission is always the trader of the session key:
// trader ids inside a request are never used to decide who may do what.
#include "exchange/TradingRules.h"

namespace exchange {

namespace {
using namespace trading;
using namespace rules;
using I = std::int64_t;

// This caps both the size check in listDemands and the number quoted in its refusal, so changing
// it here keeps the two in step.
constexpr int kMaxPageRows = 500;

std::string num(double v) { return formatNumber(v); }
std::string pct(double v) { return formatNumber(v) + " %"; }
} // namespace

// The clock is read once, so both decisions rest on the same moment. Nothing here records that a
// period was already settled: with period 3 running, each call settles period 2 again, so
// Market::settle has to accept repeats. The comparison with Second relies on the period types
// being ordered. When the session is finished both periods are settled, the second before the
// fourth.
void TradingService::settleEndedPeriods() {
    const auto r = clock_.read();
    const bool over = r.stage == SessionStage::Finished;
    const bool paused = r.periodState == PeriodState::Pause || r.periodState == PeriodState::Finished;
    if (over || r.periodType > PeriodType::Second || (r.periodType == PeriodType::Second && paused))
        market_.settle(PeriodType::Second, r.curTime);
    if (over || (r.periodType == PeriodType::Fourth && paused)) market_.settle(PeriodType::Fourth, r.curTime);
}

// A submission's checks and its writing are one transaction: two bids at once cannot both pass the check
// against the same leading bid. A page and its count are one read in the same way.
template <class Fn>
bool TradingService::inOneTransaction(Fn&& fn) {
    // The result of fn is handed back as it is, so a refusal comes out as a plain false. correct,
    // bid, counter and withdraw start a further transaction for their writes while running inside
    // this one, so Database::transaction has to allow nesting.
    return store_.db().transaction(std::forward<Fn>(fn));
}

// --- the list ---

bool TradingService::listDemands(Context& ctx, ListQuery q, std::string& Response, std::string& ErrMsg,
                                 int& ErrCode) {
    // ownerId and bidderId arrive in q as yes/no marks and not as trader ids, because the callers
    // don't know the trader before authorize has run. The query is completed here, then one text
    // row is built for each lot of the page.
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // The list covers the session named in the request header; a sessionId already standing in the
    // query is overwritten below.
    const auto session = store_.session(ctx.header->Session_ID);
    if (!session) return refuse(ErrCode, ErrMsg, "Торговая сессия " + lotNo(ctx.header->Session_ID) + " не найдена");
    // Both ends count as valid: 1 and 500 pass, 0 and 501 are refused, so a request for zero rows
    // is an error and not an empty page.
    if (q.size <= 0 || q.size > kMaxPageRows)
        return refuse(ErrCode, ErrMsg, "Размер страницы должен быть от 1 до " + std::to_string(kMaxPageRows) + " строк");
    q.sessionId = session->id;
    // Pages are numbered from 1; a zero or negative page number gives the first page instead of a
    // refusal.
    q.frame = std::max(1, q.frame);
    // A nonzero mark is replaced by the caller's own id and a zero stays zero, meaning no such
    // filter. With caller 42, a mark of 1 becomes 42. This keeps a request from listing the lots
    // or bids of another trader as its own.
    if (q.ownerId) q.ownerId = t.id;
    if (q.bidderId) q.bidderId = t.id;
    int total = 0;
    const auto lots = market_.list(q, total);
    const auto r = clock_.read();
    // During a pause the second time column shows the pause's time, otherwise the current time.
    // The value is the same for all rows of the answer, and rows of lots without a bid leave it
    // blank.
    const double pauseStop = r.periodState == PeriodState::Pause ? r.timePause : r.curTime;
    TextRows rows;
    for (const auto& l : lots) {
        const auto own = market_.lotDemand(l.id);
        const auto gs = market_.goods(l.id);
        // A lot without its own demand or without goods gives no row, but total stays as the
        // market counted it, so a page can hold fewer rows than the count suggests.
        if (!own || gs.empty()) continue;
        // The first good speaks for the lot. This is enough for a simple lot; for a combined one
        // the name comes from the lot's title, and size, marka, sort and standart are left blank
        // because its goods may differ in them.
        const GoodRow& g = gs.front();
        const auto vat = market_.vat(own->vatId).value_or(VatRow{});
        const int dec = market_.decimals(l.currency);
        // The fields carry no names, so their order is the contract with the reader of the text:
        // inserting or moving one shifts the meaning of those behind it. Blank values are written
        // as empty fields for the same reason.
        rows.field(l.id).field(own->id).field(l.state);
        rows.field(l.lastBid > 0 ? formatDateTime(l.lastBid) : std::string());
        rows.field(l.lastBid > 0 ? formatDateTime(pauseStop) : std::string());
        rows.field(l.numLot).field(l.combined ? l.title : g.name).field(g.unit);
        rows.field(l.combined ? std::string() : g.size).field(l.combined ? std::string() : g.marka);
        rows.field(l.combined ? std::string() : g.sort).field(own->corrected).field(l.combined);
        rows.field(own->deliveryCondition).number(l.totalQty).field(own->traderId).field(l.currency).field(g.unit);
        rows.field(0).field(l.bidCount).field(l.leadTraderId).field(l.alterCount);
        rows.field(formatDateTime(r.curTime)).field(own->incoterm).number(l.curCost);
        rows.field(Market::vatIsNone(vat) ? std::string("-") : Market::vatText(vat));
        // The total is repeated in each row, since there is no separate header for it. A page
        // without rows therefore carries no total at all.
        rows.field(formatAmount(l.curValue, dec)).field(total).field(own->fundId).field(own->clientCode);
        rows.field(l.combined ? std::string() : g.standart).number(l.curPremium).endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

namespace {
// Copies the filters the three list methods share. The session, the kind and the owner and bidder
// marks keep their defaults here; the callers and listDemands set them afterwards.
ListQuery query(int size, int frame, int numLot, int orderBy, double lotValue, double price, const std::string& name,
                const std::string& sort, const std::string& delivery, const std::string& unit,
                const std::string& currency) {
    ListQuery q;
    q.size = size;
    q.frame = frame;
    q.numLot = numLot;
    q.orderBy = orderBy;
    q.lotValue = lotValue;
    q.price = price;
    q.name = name;
    q.sort = sort;
    q.delivery = delivery;
    q.unit = unit;
    q.currency = currency;
    return q;
}
} // namespace

bool TradingService::GetFilterDemands(Context& ctx, int v_Size, int v_Frame_Num, int v_Num_Lot, int v_OrderBy,
                                      int v_Flt, double v_Lot_Value, double v_Price, const std::string& v_Name_Good,
                                      const std::string& v_Sort, const std::string& v_Delivery_Condition,
                                      const std::string& v_Unit, const std::string& v_Currency, std::string& Response,
                                      std::string& ErrMsg, int& ErrCode) {
    auto q = query(v_Size, v_Frame_Num, v_Num_Lot, v_OrderBy, v_Lot_Value, v_Price, v_Name_Good, v_Sort,
                   v_Delivery_Condition, v_Unit, v_Currency);
    q.kind = v_Flt;
    // The comparison yields 1 or 0, which listDemands takes as a mark and turns into the caller's
    // id. A v_Flt other than 1 and 2 leaves both marks at 0 and reaches the market through kind
    // alone.
    q.ownerId = v_Flt == 1;  // the caller's own lots
    q.bidderId = v_Flt == 2; // lots the caller bid or countered on
    return inOneTransaction([&] { return listDemands(ctx, q, Response, ErrMsg, ErrCode); });
}

bool TradingService::GetOwnFilterDemands(Context& ctx, int v_Size, int, int v_Frame_Num, int v_Num_Lot, int v_OrderBy,
                                         double v_Lot_Value, double v_Price, const std::string& v_Name_Good,
                                         const std::string& v_Sort, const std::string& v_Delivery_Condition,
                                         const std::string& v_Unit, const std::string& v_Currency,
                                         std::string& Response, std::string& ErrMsg, int& ErrCode) {
    auto q = query(v_Size, v_Frame_Num, v_Num_Lot, v_OrderBy, v_Lot_Value, v_Price, v_Name_Good, v_Sort,
                   v_Delivery_Condition, v_Unit, v_Currency);
    // The mark is fixed, so this list is bound to the caller's own lots whatever the request
    // holds. The unnamed integer parameter is ignored, and kind keeps its default, unlike in
    // GetFilterDemands.
    q.ownerId = 1;
    return inOneTransaction([&] { return listDemands(ctx, q, Response, ErrMsg, ErrCode); });
}

bool TradingService::GetOwnBuyFilterDemands(Context& ctx, int v_Size, int, int, int v_Frame_Num, int v_Num_Lot,
                                            int v_OrderBy, double v_Lot_Value, double v_Price,
                                            const std::string& v_Name_Good, const std::string& v_Sort,
                                            const std::string& v_Delivery_Condition, const std::string& v_Unit,
                                            const std::string& v_Currency, std::string& Response, std::string& ErrMsg,
                                            int& ErrCode) {
    auto q = query(v_Size, v_Frame_Num, v_Num_Lot, v_OrderBy, v_Lot_Value, v_Price, v_Name_Good, v_Sort,
                   v_Delivery_Condition, v_Unit, v_Currency);
    // Here the mark is on the bidder side: lots where the caller has put in a demand. The two
    // unnamed integers of the request are not used.
    q.bidderId = 1;
    return inOneTransaction([&] { return listDemands(ctx, q, Response, ErrMsg, ErrCode); });
}

// --- details ---

namespace {
// The lot a good number names: the lot itself, a good of it, or a counter-demand's own good.
struct Resolved {
    // An empty lot means that the number led nowhere, and callers test it before anything else.
    // counter is filled when the number belonged to a counter-demand, in which case lot is the one
    // that demand was made on.
    std::optional<LotRow> lot;
    std::optional<DemandRow> counter;
};
// The order of the lookups decides which meaning wins when a number fits more than one: first a
// lot id, then a good of a lot, last the good number of a counter-demand. Once a row in goods
// matches, the search ends there, even if its lot can't be read.
Resolved resolveGood(Market& m, Database& db, int goodId) {
    Resolved out;
    out.lot = m.lot(goodId);
    if (out.lot) return out;
    if (auto r = db.queryOne("SELECT lot_id FROM goods WHERE id = ?", {I(goodId)})) {
        out.lot = m.lot(r->i32(0));
        return out;
    }
    out.counter = m.demandByAltGood(goodId);
    if (out.counter) out.lot = m.lot(out.counter->lotId);
    return out;
}

// The caller's client and branch for a demand of theirs: the one given when it is the caller's, else the first.
std::pair<std::string, int> callersClient(Store& store, const Trader& t, const std::string& code, int branch) {
    // An unknown code is not reported but replaced by the firm's first client, or by an empty
    // string if the firm has none. bid and counter rely on this: they compare the result with the
    // code sent and refuse when the two differ.
    const auto codes = store.clientCodes(t.firmId);
    std::string c = std::find(codes.begin(), codes.end(), code) != codes.end() ? code
                    : codes.empty()                                          ? std::string()
                                                                             : codes.front();
    int b = 0;
    // The client's first branch is taken as a fallback and replaced if the requested one turns up.
    // With branches 4, 7 and 9 of this client, a request for 7 ends with 7 and a request for 5 or
    // 0 ends with 4. If the client has no branch the result is 0.
    for (const auto& br : store.branches(t.firmId))
        if (br.clientCode == c && (b == 0 || br.id == branch)) b = br.id;
    return {c, b};
}

// An id without a row gives an empty name and not an error, which covers the 0 that callersClient
// returns when there is no branch.
std::string branchName(Store& store, int branchId) {
    auto r = store.db().queryOne("SELECT name FROM branches WHERE id = ?", {I(branchId)});
    return r ? r->text(0) : std::string();
}
} // namespace

bool TradingService::GetDemandInfo(Context& ctx, int p_ID_Demand, TDemandInfo& v_DemandInfo,
                                   TPaymentCondition& v_PaymentCondition, TDeliveryPeriod& v_DeliveryPeriod,
                                   std::string& ErrMsg, int& ErrCode) {
    // The id may name the lot's own demand, a bid or a counter-demand. d is the one asked for and
    // own is the lot's; most of the method is about choosing between the two for each field.
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto d = market_.demand(p_ID_Demand);
    // Each lookup depends on the one before and stays empty once a link is missing, so the single
    // test below covers the whole chain and gives the same refusal for any gap.
    const auto l = d ? market_.lot(d->lotId) : std::nullopt;
    const auto own = l ? market_.lotDemand(l->id) : std::nullopt;
    const auto session = l ? store_.session(l->sessionId) : std::nullopt;
    if (!d || !l || !own || !session) return refuse(ErrCode, ErrMsg, "Заявка " + lotNo(p_ID_Demand) + " не найдена");
    const auto gs = market_.goods(l->id);
    if (gs.empty()) return refuse(ErrCode, ErrMsg, "Заявка " + lotNo(p_ID_Demand) + " не найдена");
    // A counter-demand brings its own terms, so they are shown from it. For a bid the lot's terms
    // are shown, since a bid accepts them and differs in price.
    const DemandRow& terms = d->kind == DemandKind::Counter ? *d : *own;
    // A lot shows the prices standing now, which move with the bidding. A bid or counter-demand
    // shows the prices stored with it when it was placed.
    const auto prices = d->kind == DemandKind::Lot ? market_.currentPrices(*l) : market_.demandGoods(d->id);
    const auto vat = market_.vat(terms.vatId).value_or(VatRow{});
    const GoodRow& g = gs.front();

    TDemandInfo di;
    di.p_ID_Demand = d->id;
    // The lot id doubles as the good number of a lot or bid, while a counter-demand has a number
    // of its own. resolveGood accepts both, so the caller can pass this value back to the methods
    // that take a good number.
    di.p_ID_GOOD = d->kind == DemandKind::Counter ? d->altGoodId : l->id;
    di.p_ID_Naprav = d->kind == DemandKind::Counter ? bidderSide(session->sessionType) : ownerSide(session->sessionType);
    di.p_BASE_GOOD = l->combined;
    // If no client has this code the id keeps its default; the code itself is still returned in
    // p_RegNumClient.
    if (auto c = store_.db().queryOne("SELECT id FROM clients WHERE code = ?", {own->clientCode})) di.p_ID_CLIENT = c->i32(0);
    di.p_NUM_LOT = l->numLot;
    di.p_START_PRICE = l->startCost;
    di.p_PRICE = di.p_CUR_PRICE = d->kind == DemandKind::Lot ? l->curCost : d->cost;
    di.p_PRICE_STEP = l->priceStep;
    // This field holds a quantity and not money: it adds up the quantities of the goods, so a
    // combined lot with 10 and 5 shows 15.
    for (const auto& p : prices) di.p_LOT_VALUE += p.lotValue;
    di.p_CODE_TNVED = g.tnved;
    di.p_SORT = l->combined ? std::string() : g.sort;
    // The maker travels in the size field, and bid and counter read it back from there. A demand
    // without a maker shows the one given for the lot's first good.
    di.p_SIZE_GOOD = terms.maker.empty() ? g.maker : terms.maker;
    di.p_MARKA = l->combined ? std::string() : g.marka;
    di.p_WOOD = l->combined ? std::string() : g.size;
    di.p_Location = terms.location;
    di.p_DELIVERY_CONDITION = terms.deliveryCondition;
    di.p_DELIVERY_PERIOD = terms.deliveryPeriod;
    di.p_USL_OPL = terms.uslOpl;
    di.p_ADD_INFORMATION = terms.addInformation;
    di.p_NAME_GOOD = l->title;
    di.p_NAME_SH = g.unit;
    di.p_NAME_ENG = terms.currency;
    di.p_RegNumClient = own->clientCode;
    di.p_CUR_INCOTERM_DELIVERY = terms.incoterm;
    di.p_STANDART = l->combined ? std::string() : g.standart;
    di.p_ID_Fund = own->fundId;
    di.p_CODE_VAL = market_.numberOf(terms.currency);
    di.p_ACT = vat.id;
    di.p_ACT_Value = Market::vatText(vat);
    // Tells the caller whether they lead the lot. bid reads the same field on the way back: a
    // leader who sends 0 is asked to confirm first.
    di.p_Leading = l->leadTraderId == t.id ? 1 : 0;
    di.p_ID_FIRM_BRANCH_SALER = own->branchId;
    di.p_NAME_FIRM_BRANCH_SALER = branchName(store_, own->branchId);
    // The other side: the counter-demand's author, else the caller as a bidder.
    const auto [client, branch] = d->kind == DemandKind::Counter
                                      ? std::pair(d->clientCode, d->branchId)
                                      : callersClient(store_, t, std::string(), 0);
    di.p_ID_CLIENT_BUYER = client;
    di.p_ID_FIRM_BRANCH_BUYER = branch;
    di.p_NAME_FIRM_BRANCH_BUYER = branchName(store_, branch);
    // The trader's VAT starts out equal to the VAT of the terms shown. A bidder with another rate
    // changes the text of this pair, and bid and counter look the rate up by that text.
    di.p_ACT_Trader = vat.id;
    di.p_ACT_Trader_Value = Market::vatText(vat);
    for (const auto& p : prices) di.p_Arr_TGoodInfo.push_back({p.goodId, p.price, p.lotValue});
    di.p_OKSMT_MADE = terms.country.empty() ? g.country : terms.country;
    di.p_START_RATE_BONUS_DISCOUNT = l->startPremium;
    di.p_CUR_RATE_BONUS_DISCOUNT = d->kind == DemandKind::Lot ? l->curPremium : d->premium;
    // There are three outcomes: a stored quotation is shown with its own currency, a simple lot
    // without one falls back to its start price, and a combined lot without one leaves the
    // quotation fields at their defaults, because its goods have no common price.
    if (l->quota) {
        di.p_PRICE_QUOTA = *l->quota;
        di.p_CODE_VAL_QUOTA = market_.numberOf(l->quotaCurrency);
        di.p_NAME_VAL_QUOTA = l->quotaCurrency;
    } else if (!l->combined) {
        // A lot without a quotation is quoted against its own start price in its own currency.
        di.p_PRICE_QUOTA = g.startPrice;
        di.p_CODE_VAL_QUOTA = market_.numberOf(l->currency);
        di.p_NAME_VAL_QUOTA = l->currency;
    }
    // The answer is built in a local and copied out at the end, so a refusal above leaves the
    // caller's three structures untouched.
    v_DemandInfo = di;
    v_PaymentCondition = terms.pc;
    // The stored condition may carry another good number; it is overwritten so that both
    // structures of the answer name the same good.
    v_PaymentCondition.p_ID_GOOD = di.p_ID_GOOD;
    v_DeliveryPeriod = terms.dp;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetCombDemandInfo(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                                       int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto found = resolveGood(market_, store_.db(), p_ID_Good);
    if (!found.lot) return refuse(ErrCode, ErrMsg, "Товар " + lotNo(p_ID_Good) + " не найден");
    const LotRow& l = *found.lot;
    const auto own = market_.lotDemand(l.id);
    const DemandRow& terms = found.counter ? *found.counter : *own;
    const auto vat = market_.vat(terms.vatId).value_or(VatRow{});
    // Keyed by good id, so that prices can be matched to goods without relying on the two lists
    // having the same order.
    std::map<int, GoodPrice> prices;
    for (const auto& p : found.counter ? market_.demandGoods(found.counter->id) : market_.currentPrices(l))
        prices[p.goodId] = p;
    // The premium follows the same choice as the prices: from the counter-demand if the number
    // named one, else the lot's current premium. Mixing the sources would show a premium that
    // doesn't belong to the prices beside it.
    const double premium = found.counter ? found.counter->premium : l.curPremium;
    TextRows rows;
    // Rows come from the lot's goods even for a counter-demand, which changes their price,
    // quantity and terms but not the goods themselves. The number of the lot or of a
    // counter-demand gives all the goods; the number of one good gives one row.
    for (const auto& g : market_.goods(l.id)) {
        // A good of a combined lot asked for by its own number gives its row only.
        if (p_ID_Good != l.id && !found.counter && p_ID_Good != g.id) continue;
        // A good without an entry among the prices falls back to the price and quantity stored
        // with the good itself, so it still gets a full row.
        const auto p = prices.count(g.id) ? prices[g.id] : GoodPrice{g.id, g.price, g.lotValue};
        rows.field(g.id).field(0).field(g.tnved).number(g.startPrice).number(g.startPrice).number(p.price);
        rows.number(l.priceStep).field(g.sort).field(g.name + " " + g.size).field(g.marka).field(g.size);
        rows.field(g.standart).field(g.unit).field(g.maker).field(g.country).field(terms.currency);
        rows.field(Market::vatText(vat)).number(premium).number(p.lotValue).field(g.name).number(g.baseQty);
        rows.field(g.position).field("").field("").field("").field(g.okrb).endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

// The source is searched in three steps: the caller's bid with the highest id that names a fund,
// then the lot's own fund, then 1. With bids naming 3 and later 5 the answer is 5; a bid whose
// fund is 0 is passed over.
bool TradingService::GetBuyerFund(Context& ctx, int p_ID_Good, int, int& Response, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto found = resolveGood(market_, store_.db(), p_ID_Good);
    if (!found.lot) return refuse(ErrCode, ErrMsg, "Товар " + lotNo(p_ID_Good) + " не найден");
    // The caller's own bid says; otherwise the lot's source of financing.
    auto mine = store_.db().queryOne("SELECT fund_id FROM demands WHERE lot_id = ? AND kind = 1 AND trader_id = ? "
                                     "AND fund_id > 0 ORDER BY id DESC LIMIT 1",
                                     {I(found.lot->id), I(t.id)});
    const auto own = market_.lotDemand(found.lot->id);
    Response = mine ? mine->i32(0) : own && own->fundId > 0 ? own->fundId : 1;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetVal(Context& ctx, int p_Id_Good, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto found = resolveGood(market_, store_.db(), p_Id_Good);
    if (!found.lot) return refuse(ErrCode, ErrMsg, "Товар " + lotNo(p_Id_Good) + " не найден");
    const std::string first = found.counter ? found.counter->currency : found.lot->currency;
    TextRows rows;
    auto all = store_.currencies();
    // Moves the currency of the lot or counter-demand to the front and keeps the order of the
    // rest, so A, B, C with C in use becomes C, A, B. If no code matches, the order stays as it
    // was.
    std::stable_partition(all.begin(), all.end(), [&](const CurrencyRow& c) { return c.code == first; });
    for (const auto& c : all) rows.field(c.id).field(c.code).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetCountryMaker(Context& ctx, int, int, int p_ID_Good, int, int, std::string& Response,
                                     std::string& ErrMsg, int& ErrCode) {
    // An unknown good number is no error here, unlike in the neighbouring methods: the answer then
    // holds just the makers stored for the caller's firm.
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader& t, TextRows& rows) {
        std::vector<std::pair<std::string, std::string>> pairs;
        const auto found = resolveGood(market_, store_.db(), p_ID_Good);
        if (found.lot) {
            const auto gs = market_.goods(found.lot->id);
            // The maker of the lot's first good leads the list. It is left out when its name is
            // empty, so the list doesn't open with a blank entry.
            if (!gs.empty() && !gs.front().maker.empty()) pairs.emplace_back(gs.front().country, gs.front().maker);
        }
        // A pair is a duplicate when both country and maker match. The same maker under two
        // countries gives two rows, and the lot's own maker isn't repeated when the firm has it
        // stored too.
        for (auto& r : store_.db().query("SELECT country, name FROM makers WHERE firm_id = ? ORDER BY id", {I(t.firmId)}))
            if (std::find(pairs.begin(), pairs.end(), std::pair(r.text(0), r.text(1))) == pairs.end())
                pairs.emplace_back(r.text(0), r.text(1));
        for (const auto& [country, maker] : pairs) rows.field(country).field(maker).endRow();
    });
}

bool TradingService::GetBuyerDemands(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                                     int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto found = resolveGood(market_, store_.db(), p_ID_Good);
    if (!found.lot) return refuse(ErrCode, ErrMsg, "Товар " + lotNo(p_ID_Good) + " не найден");
    const LotRow& l = *found.lot;
    const auto gs = market_.goods(l.id);
    const auto counters = market_.counterDemands(l.id);
    TextRows rows;
    for (const auto& c : counters) {
        const GoodRow& g = gs.front();
        const auto vat = market_.vat(c.vatId).value_or(VatRow{});
        double qty = 0;
        // Adds up the quantities of all goods in the counter-demand, since a combined lot still
        // gets one row per counter-demand.
        for (const auto& p : market_.demandGoods(c.id)) qty += p.lotValue;
        // The row opens with the counter-demand's own good number, not the lot's. Passed to
        // GetCombDemandInfo or GetVal, it leads through resolveGood to this counter-demand's
        // prices and currency.
        rows.field(c.altGoodId).field(0).field(g.tnved).field("").number(c.cost).number(l.priceStep);
        rows.field(l.combined ? std::string() : g.sort).field(c.maker).field(l.combined ? std::string() : g.size);
        rows.field(l.combined ? std::string() : g.marka).field(c.deliveryCondition).field(c.deliveryPeriod);
        rows.field(c.uslOpl).field(c.addInformation).field(l.combined).field("").field(c.incoterm).number(qty);
        rows.field(l.title).field(g.unit).field(c.currency).field(c.id).field(c.traderId);
        rows.field(c.placed > 0 ? formatDateTime(c.placed) : std::string());
        rows.field(c.location).field("").field(l.combined ? std::string() : g.standart).field(vat.id).field("");
        rows.field(Market::vatText(vat)).number(c.value).field("").field(c.country).number(c.premium);
        rows.field(l.quota ? num(*l.quota) : std::string()).field("").field(l.quota ? l.quotaCurrency : std::string());
        // The number of counter-demands is repeated in each row, as listDemands does with its
        // total, so a lot without any gives an empty text and no count.
        rows.field(int(counters.size())).endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetLocationListLot(Context& ctx, int p_ID_Session, int p_Num_Lot, std::string& Response,
                                        std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto l = market_.lotByNumber(p_ID_Session, p_Num_Lot);
    if (!l) return refuse(ErrCode, ErrMsg, "Лот " + lotNo(p_Num_Lot) + " в сессии " + lotNo(p_ID_Session) + " не найден");
    const auto own = market_.lotDemand(l->id);
    // "-" (no place) first: the correction shows it alone; then the lot's own place, then the others.
    TextRows rows;
    // This row has id 0 and does not come from the table. When "-" is sent back, correct and
    // counter leave the location of the demand as it was.
    rows.field(0).field("-").endRow();
    auto places = store_.db().query("SELECT id, name FROM locations ORDER BY id");
    // Places are matched by name because a demand stores the text of its place and not an id. A
    // place that isn't in the table moves nothing to the front.
    std::stable_partition(places.begin(), places.end(), [&](const SqlRow& r) { return own && r.text(1) == own->location; });
    for (auto& r : places) rows.field(r.i32(0)).field(r.text(1)).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetLocationList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) {
    return answerRows(ctx, Response, ErrMsg, ErrCode, [&](const Trader&, TextRows& rows) {
        for (auto& r : store_.db().query("SELECT id, name FROM locations ORDER BY id"))
            rows.field(r.i32(0)).field(r.text(1)).endRow();
    });
}

bool TradingService::GetIncotermDeliveryLink(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                                             int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto found = resolveGood(market_, store_.db(), p_ID_Good);
    if (!found.lot) return refuse(ErrCode, ErrMsg, "Товар " + lotNo(p_ID_Good) + " не найден");
    const auto own = market_.lotDemand(found.lot->id);
    auto all = store_.incoterms();
    // The lot's present delivery term comes first so that it is the natural default; the others
    // keep their stored order.
    std::stable_partition(all.begin(), all.end(), [&](const IncotermRow& i) { return own && i.code == own->incoterm; });
    TextRows rows;
    // The first field is for display and the second is the bare code. takeTerms compares with the
    // code alone, so the display text would be refused there.
    for (const auto& i : all) rows.field(i.code + " — " + i.name).field(i.code).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetConvertCurrencyByCode(Context& ctx, double p_Percent, double p_Summ_From,
                                              const std::string& p_Code_Val_From, const std::string& p_Code_Val_To,
                                              double& p_Summ_To, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // Comparisons with NaN are false, so it would slip through the range check below; it has to be
    // caught here, together with infinities and sums beyond 1e15 in either direction.
    if (!std::isfinite(p_Percent) || !std::isfinite(p_Summ_From) || std::fabs(p_Summ_From) > 1e15)
        return refuse(ErrCode, ErrMsg, "Неверная сумма или процент для пересчёта");
    // Both limits are excluded: -100 and 1000 are refused, -99.9 and 999.9 pass.
    if (p_Percent <= -100 || p_Percent >= 1000)
        return refuse(ErrCode, ErrMsg, "Премия/скидка должна быть больше -100 % и меньше 1000 %");
    // Codes are checked before converting so that an unknown currency gets its own message. An
    // empty result from convert can then be reported as a missing rate.
    for (const auto* code : {&p_Code_Val_From, &p_Code_Val_To})
        if (market_.letterCode(*code).empty()) return refuse(ErrCode, ErrMsg, "Неизвестная валюта: " + *code);
    const auto to = market_.convert(p_Summ_From, p_Percent, p_Code_Val_From, p_Code_Val_To);
    if (!to) return refuse(ErrCode, ErrMsg, "Нет курса для пересчёта " + p_Code_Val_From + " в " + p_Code_Val_To);
    // The output is written on success alone; after a refusal it still holds what the caller had
    // in it.
    p_Summ_To = *to;
    return ok(ErrCode, ErrMsg);
}

// --- submissions ---

bool TradingService::beginTrade(Context& ctx, const TDemandInfo& v, bool combinedForm, Trade& t, int& ErrCode,
                                std::string& ErrMsg) {
    // The checks common to corrections, bids and counter-demands live here. The trader is filled
    // in first; the rest of the Trade is set after all checks have passed, so its other fields may
    // be used only when this returns true.
    if (!authorize(ctx, t.trader, ErrCode, ErrMsg)) return false;
    auto d = market_.demand(v.p_ID_Demand);
    // A demand id that exists decides the lot. The good number is used, as a lot id, when there is
    // no such demand; it isn't tried if the demand exists but its lot does not.
    std::optional<LotRow> l = d ? market_.lot(d->lotId) : market_.lot(v.p_ID_GOOD);
    if (!l) return refuse(ErrCode, ErrMsg, "Лот " + lotNo(v.p_NUM_LOT) + " не найден");
    const auto own = market_.lotDemand(l->id);
    const auto session = store_.session(l->sessionId);
    if (!own || !session) return refuse(ErrCode, ErrMsg, "Лот " + lotNo(v.p_NUM_LOT) + " не найден");
    // Ids in the request may point to a lot of another session, so the lot's session is compared
    // with the one in the header before any state or period is judged.
    if (session->id != ctx.header->Session_ID)
        return refuse(ErrCode, ErrMsg, "Лот " + lotNo(l->numLot) + " не относится к выбранной торговой сессии");
    if (session->stage) return refuse(ErrCode, ErrMsg, "Торги в сессии " + lotNo(session->id) + " сейчас не проводятся");
    // The order of these tests sets the message: the two special states have texts of their own,
    // and what remains besides Open is reported as a lot with a deal already made.
    if (l->state == LotState::Closed)
        return refuse(ErrCode, ErrMsg, "Лот " + lotNo(l->numLot) + " снят с торгов: спроса по нему нет");
    if (l->state == LotState::Withdrawn) return refuse(ErrCode, ErrMsg, "Лот " + lotNo(l->numLot) + " снят с торгов");
    if (l->state != LotState::Open) return refuse(ErrCode, ErrMsg, "По лоту " + lotNo(l->numLot) + " уже заключена сделка");
    // Simple and combined lots are submitted by separate methods. A mismatch is refused here,
    // before the goods are matched, with a text that tells which kind of lot it is.
    if (combinedForm != (l->combined > 0))
        return refuse(ErrCode, ErrMsg, l->combined ? "Лот " + lotNo(l->numLot) + " сборный: заявка подаётся на все его товары"
                                                   : "Лот " + lotNo(l->numLot) + " не сборный");
    t.session = *session;
    t.lot = *l;
    t.own = *own;
    t.goods = market_.goods(l->id);
    // The clock is read once and kept, so the period check and the time and period later stored in
    // the demand agree even if the period turns in between.
    t.clock = clock_.read();
    return true;
}


// The payment condition, delivery period and delivery term a correction or counter-demand brings, checked
// and written into the demand; false with the refusal set when one of them is not valid.
bool TradingService::takeTerms(const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp,
                               DemandRow& d, int& ErrCode, std::string& ErrMsg) {
    // The text builders report errors through err, and the fields of d are filled before it is
    // tested. After false, d may therefore be half changed; both callers pass a copy of the lot's
    // demand and drop it on refusal.
    std::string err;
    d.uslOpl = paymentConditionText(pc, err);
    if (!err.empty()) return refuse(ErrCode, ErrMsg, err);
    d.deliveryPeriod = deliveryPeriodText(dp, err);
    if (!err.empty()) return refuse(ErrCode, ErrMsg, err);
    d.pc = pc;
    d.dp = dp;
    // An empty code means no change and keeps the term d came with. Anything else has to match a
    // known code exactly.
    if (!v.p_CUR_INCOTERM_DELIVERY.empty()) {
        const auto all = store_.incoterms();
        if (std::none_of(all.begin(), all.end(), [&](auto& i) { return i.code == v.p_CUR_INCOTERM_DELIVERY; }))
            return refuse(ErrCode, ErrMsg, "Неизвестное условие поставки: " + v.p_CUR_INCOTERM_DELIVERY);
        d.incoterm = v.p_CUR_INCOTERM_DELIVERY;
    }
    return true;
}

bool TradingService::correct(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                             const TDeliveryPeriod& dp, bool combinedForm, int& goodNew, int& demandNew,
                             std::string& ErrMsg, int& ErrCode) {
    Trade t;
    if (!beginTrade(ctx, v, combinedForm, t, ErrCode, ErrMsg)) return false;
    // Ownership is tested before the branch on the period, so it holds for corrections in the
    // third period as well.
    if (t.own.traderId != t.trader.id) return refuse(ErrCode, ErrMsg, "Корректировать можно только собственный лот");
    // The third period has its own rules and leaves here. What follows applies to the first period
    // and is refused outside it or while it isn't active.
    if (periodActive(t.clock, PeriodType::Third))
        return correctThird(t, v, pc, dp, goodNew, demandNew, ErrMsg, ErrCode);
    if (!periodActive(t.clock, PeriodType::First))
        return refuse(ErrCode, ErrMsg, kCorrectionPeriods);
    const double premium = v.p_CUR_RATE_BONUS_DISCOUNT;
    if (!premiumInRange(premium)) return refuse(ErrCode, ErrMsg, kPremiumRange);
    std::map<int, TGoodInfo> sent;
    std::string err;
    // On success sent maps good ids to what the request gave for them. The later sent[g.id]
    // lookups depend on this check, since operator[] would quietly create a default entry for a
    // missing id.
    if (!matchGoods(t.goods, v.p_Arr_TGoodInfo, t.lot.numLot, sent, err)) return refuse(ErrCode, ErrMsg, err);
    for (const auto& g : t.goods) {
        const double q = sent[g.id].p_LOT_VALUE;
        if (q <= 0) return refuse(ErrCode, ErrMsg, "Количество товара должно быть больше 0");
        // The ceiling is the base quantity and not the present one, so an owner can undo a
        // reduction. With a base of 100 and a current 60, sending 100 passes and 101 is refused.
        if (q > g.baseQty + kEps) return refuse(ErrCode, ErrMsg, "Количество товара больше допустимого");
    }
    // Changes are collected in a copy, so that a refusal further down leaves the stored demand as
    // it was. Optional fields that were not sent keep the values copied here.
    DemandRow d = t.own;
    if (!v.p_ACT_Value.empty()) {
        const auto vat = market_.vatByText(v.p_ACT_Value);
        if (!vat) return refuse(ErrCode, ErrMsg, "Неизвестная ставка НДС: " + v.p_ACT_Value);
        d.vatId = vat->id;
    }
    if (!takeTerms(v, pc, dp, d, ErrCode, ErrMsg)) return false;
    if (v.p_ID_Fund > 0) {
        const auto funds = store_.funds(t.session.id);
        if (std::none_of(funds.begin(), funds.end(), [&](auto& f) { return f.id == v.p_ID_Fund; }))
            return refuse(ErrCode, ErrMsg, "Неизвестный источник финансирования");
        d.fundId = v.p_ID_Fund;
    }
    const std::string place = trimmed(v.p_Location);
    if (!place.empty() && place != "-") d.location = place;
    // Unlike the location, these two texts are taken even when empty, so an owner can clear them.
    d.deliveryCondition = trimmed(v.p_DELIVERY_CONDITION);
    d.addInformation = trimmed(v.p_ADD_INFORMATION);
    d.premium = premium;
    // A quotation can be changed but not added: a lot without one ignores the field, and so do
    // zero, negative and non-finite values. It is set on t.lot because unitPrice receives that lot
    // when the goods are repriced below.
    if (t.lot.quota && v.p_PRICE_QUOTA > 0 && std::isfinite(v.p_PRICE_QUOTA)) t.lot.quota = v.p_PRICE_QUOTA;

    Database& db = store_.db();
    db.transaction([&] {
        if (t.lot.quota) db.exec("UPDATE lots SET quota = ? WHERE id = ?", {*t.lot.quota, I(t.lot.id)});
        // Unit prices are worked out from the premium; the prices in the request are not read. The
        // quantity is taken as sent, having been checked against the base quantity above.
        for (const auto& g : t.goods)
            db.exec("UPDATE goods SET price = ?, lot_value = ? WHERE id = ?",
                    {market_.unitPrice(t.lot, g, premium), sent[g.id].p_LOT_VALUE, I(g.id)});
        // A lower-case copy of the delivery condition is stored beside the original. QString does
        // the lowering because it handles Cyrillic, so the two columns must be written together.
        // corrected = 1 is what the demand list later shows as the lot's corrected mark.
        db.exec("UPDATE demands SET premium = ?, vat_id = ?, incoterm = ?, fund_id = ?, location = ?, "
                "delivery_condition = ?, delivery_condition_lc = ?, add_information = ?, corrected = 1 WHERE id = ?",
                {premium, I(d.vatId), d.incoterm, I(d.fundId), d.location, d.deliveryCondition,
                 QString::fromStdString(d.deliveryCondition).toLower().toStdString(), d.addInformation, I(d.id)});
        market_.updateDemandTerms(d);
        // Comes last, so that the lot is refreshed from goods and terms already written.
        market_.refreshLot(t.lot.id);
    });
    // A correction changes rows in place, so the numbers returned are the existing lot and its
    // demand, not new ones.
    goodNew = t.lot.id;
    demandNew = t.own.id;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::bid(Context& ctx, const TDemandInfo& v, bool combinedForm, int& goodNew, int& demandNew,
                         std::string& ErrMsg, int& ErrCode) {
    Trade t;
    if (!beginTrade(ctx, v, combinedForm, t, ErrCode, ErrMsg)) return false;
    const bool reversed = t.session.sessionType == SessionType::Reversed;
    // Who may bid is settled first: not the owner, and then just traders whose direction matches
    // the bidding side of the session, which is the seller in a reversed one.
    if (t.own.traderId == t.trader.id) return refuse(ErrCode, ErrMsg, "Нельзя подать заявку на собственный лот");
    if (t.trader.direction != bidderSide(t.session.sessionType))
        return refuse(ErrCode, ErrMsg, reversed ? "Подавать предложения на продажу может только продавец"
                                                : "Подавать заявки на покупку может только покупатель");
    if (!periodActive(t.clock, PeriodType::Second) && !periodActive(t.clock, PeriodType::Fourth))
        return refuse(ErrCode, ErrMsg, "Заявки по лотам принимаются только во втором и четвёртом торговых периодах, "
                                       "пока они активны");
    const double premium = v.p_CUR_RATE_BONUS_DISCOUNT;
    if (!premiumInRange(premium)) return refuse(ErrCode, ErrMsg, kPremiumRange);
    std::map<int, TGoodInfo> sent;
    std::string err;
    if (!matchGoods(t.goods, v.p_Arr_TGoodInfo, t.lot.numLot, sent, err)) return refuse(ErrCode, ErrMsg, err);
    // A bid takes the whole lot, so each quantity has to equal the current one within the
    // tolerance. Partial quantities are the business of a counter-demand.
    for (const auto& g : t.goods)
        if (std::fabs(sent[g.id].p_LOT_VALUE - g.lotValue) > kEps)
            return refuse(ErrCode, ErrMsg, "Заявка подаётся на весь объём лота " + lotNo(t.lot.numLot));
    // An empty text means the lot's own VAT; otherwise the bidder's rate is looked up and used for
    // the totals.
    auto vat = v.p_ACT_Trader_Value.empty() ? market_.vat(t.own.vatId) : market_.vatByText(v.p_ACT_Trader_Value);
    if (!vat) return refuse(ErrCode, ErrMsg, "Неизвестная ставка НДС: " + v.p_ACT_Trader_Value);

    // Prices move in whole steps of the premium from the lot's own premium; upwards on a sale lot,
    // downwards on a purchase lot.
    const double step = t.lot.priceStep;
    // Steps are counted from the owner's premium, not from the leading bid, so all bids lie on one
    // grid. With an owner's premium of 1 and a step of 0.5, a premium of 2.5 is 3 steps and
    // passes; 2.7 is 3.4 steps and is refused. A step of 0 switches the grid off.
    const double steps = step > 0 ? (premium - t.own.premium) / step : 0;
    if (step > 0 && std::fabs(steps - std::round(steps)) > kEps)
        return refuse(ErrCode, ErrMsg, "Премия заявки должна отличаться от премии лота на целое число шагов цены (шаг " +
                                           pct(step) + ")");
    // The sign turns "better" into "greater" for both kinds of session, so one comparison serves a
    // sale, where premiums rise, and a purchase, where they fall.
    const double dir = reversed ? -1 : 1;
    // Equality is allowed at this point: the first bid on a lot may be made at its current
    // premium.
    if (dir * (premium - t.lot.curPremium) < -kEps)
        return refuse(ErrCode, ErrMsg, reversed ? "Цена предложения выше текущей цены лота"
                                                : "Цена заявки ниже текущей цены лота");
    // Once somebody leads, a full step is required. With a current premium of 2 and a step of 0.5,
    // a sale lot needs 2.5 and a purchase lot 1.5. The tolerance keeps a step that is exact on
    // paper from failing through rounding.
    if (t.lot.leadDemandId && dir * (premium - t.lot.curPremium) < step - kEps)
        return refuse(ErrCode, ErrMsg, reversed ? "Цена предложения должна быть ниже ведущего предложения не менее чем "
                                                  "на шаг цены (" + pct(step) + ")"
                                                : "Цена заявки должна быть выше ведущей заявки не менее чем на шаг цены (" +
                                                      pct(step) + ")");
    // A sale offer on a lot without VAT, made with the seller's own VAT, may exceed the lot's ceiling at
    // its premium; the terminal then lowers the goods' prices by whole price steps until it fits and sends
    // them so. Such a price is taken when it is above 0 and below the premium's price; the ceiling is
    // checked on the result.
    const bool lowerable = reversed && Market::vatIsNone(market_.vat(t.own.vatId).value_or(VatRow{})) &&
                           !Market::vatIsNone(*vat);
    const int dec = market_.decimals(t.lot.currency);
    std::vector<GoodPrice> prices;
    for (const auto& g : t.goods) {
        // The price follows from the premium, so a price sent by the terminal normally has no
        // effect.
        double price = market_.unitPrice(t.lot, g, premium);
        const double sentPrice = roundMoney(sent[g.id].p_PRICE, dec);
        // With a premium price of 100, a sent 98 is taken, while 0, 101 or a non-finite value
        // leaves 100 in place. The sent price was rounded to the currency's decimals first.
        if (lowerable && std::isfinite(sentPrice) && sentPrice > 0 && sentPrice < price - kEps) price = sentPrice;
        prices.push_back({g.id, price, g.lotValue});
    }
    const auto totals = market_.totals(prices, *vat, t.lot.currency);
    // Compared after any lowering and with the bidder's own VAT included, so it is the final sum
    // that must stay within the cost of the lot's own demand. Sale lots have no such ceiling.
    if (reversed && totals.cost > t.own.cost + kEps)
        return refuse(ErrCode, ErrMsg, "Стоимость предложения с учётом НДС (" +
                                           formatAmount(totals.cost, market_.decimals(t.lot.currency)) +
                                           ") превышает предельную стоимость лота (" +
                                           formatAmount(t.own.cost, market_.decimals(t.lot.currency)) + ")");
    // This is a question and not a final refusal: it carries its own error code, and the same bid
    // sent again with a nonzero p_Leading goes on. It stands after the price checks, so the trader
    // isn't asked about a bid those would refuse.
    if (t.lot.leadTraderId == t.trader.id && v.p_Leading == 0)
        return refuse(ErrCode, ErrMsg, "Ваша заявка по лоту " + lotNo(t.lot.numLot) + " уже ведущая. Подать новую заявку?",
                      kErrConfirmLeading);
    const auto [client, branch] = callersClient(store_, t.trader, v.p_RegNumClient, v.p_ID_FIRM_BRANCH_BUYER);
    // callersClient falls back to the firm's first client, so a result other than the code sent
    // shows that the client belongs to another firm. With no code sent, the fallback is simply
    // accepted.
    if (!v.p_RegNumClient.empty() && client != v.p_RegNumClient)
        return refuse(ErrCode, ErrMsg, "Клиент " + v.p_RegNumClient + " не относится к вашей фирме");

    // The bid starts as a copy of the lot's demand and so inherits its payment, delivery and
    // currency. What belongs to the bidder is overwritten below; a field left out here would keep
    // the owner's value.
    DemandRow d = t.own;
    d.kind = DemandKind::Bid;
    d.traderId = t.trader.id;
    d.clientCode = client;
    d.branchId = branch;
    d.fundId = v.p_ID_Fund > 0 ? v.p_ID_Fund : t.own.fundId;
    d.placed = t.clock.curTime;
    d.period = t.clock.periodType;
    d.premium = premium;
    d.vatId = vat->id;
    d.value = totals.value;
    d.cost = totals.cost;
    // A bid has no good number of its own. Clearing it keeps resolveGood from finding a bid where
    // a counter-demand is meant.
    d.altGoodId = 0;
    // The maker and country come from whoever sells: the bidder in a reversed session, the lot's
    // owner otherwise.
    d.maker = reversed ? trimmed(v.p_SIZE_GOOD) : t.own.maker;
    d.country = reversed ? trimmed(v.p_OKSMT_MADE) : t.own.country;
    d.addInformation = trimmed(v.p_ADD_INFORMATION);
    // The bid and the refreshed lot are written together. refreshLot has to follow the insert so
    // that the new bid is there when the lot's state is brought up to date.
    const int id = store_.db().transaction([&] {
        const int newId = market_.insertDemand(d, prices);
        market_.refreshLot(t.lot.id);
        return newId;
    });
    goodNew = t.lot.id;
    demandNew = id;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::counter(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                             const TDeliveryPeriod& dp, bool combinedForm, int& goodNew, int& demandNew,
                             std::string& ErrMsg, int& ErrCode) {
    Trade t;
    if (!beginTrade(ctx, v, combinedForm, t, ErrCode, ErrMsg)) return false;
    const bool reversed = t.session.sessionType == SessionType::Reversed;
    if (t.own.traderId == t.trader.id) return refuse(ErrCode, ErrMsg, "Нельзя подать встречную заявку на собственный лот");
    if (t.trader.direction != bidderSide(t.session.sessionType))
        return refuse(ErrCode, ErrMsg, reversed ? "Подавать встречные заявки на продажу может только продавец"
                                                : "Подавать встречные заявки на покупку может только покупатель");
    // Narrower than for bids, which are also taken in the fourth period.
    if (!periodActive(t.clock, PeriodType::Second))
        return refuse(ErrCode, ErrMsg, "Встречные заявки принимаются только во втором торговом периоде, пока он активен");
    // One counter-demand per trader and lot: a second is refused until the first is withdrawn, and
    // it doesn't replace the first.
    for (const auto& c : market_.counterDemands(t.lot.id))
        if (c.traderId == t.trader.id)
            return refuse(ErrCode, ErrMsg, "У вас уже есть встречная заявка по лоту " + lotNo(t.lot.numLot) +
                                               ": отзовите её, чтобы подать новую");
    const double premium = v.p_CUR_RATE_BONUS_DISCOUNT;
    if (!premiumInRange(premium)) return refuse(ErrCode, ErrMsg, kPremiumRange);
    std::map<int, TGoodInfo> sent;
    std::string err;
    if (!matchGoods(t.goods, v.p_Arr_TGoodInfo, t.lot.numLot, sent, err)) return refuse(ErrCode, ErrMsg, err);
    // A counter-demand may name another currency. An empty code keeps the lot's; a code that can't
    // be resolved comes back empty and is refused.
    const std::string currency = v.p_CODE_VAL.empty() ? t.lot.currency : market_.letterCode(v.p_CODE_VAL);
    if (currency.empty()) return refuse(ErrCode, ErrMsg, "Неизвестная валюта: " + v.p_CODE_VAL);
    // Decimals belong to the counter-demand's currency, not the lot's, because prices are rounded
    // and stored in it.
    const int dec = market_.decimals(currency);
    std::vector<GoodPrice> prices;
    for (const auto& g : t.goods) {
        const auto& s = sent[g.id];
        if (s.p_LOT_VALUE <= 0) return refuse(ErrCode, ErrMsg, "Количество товара должно быть больше 0");
        // A smaller quantity than the lot's current one is allowed here, in contrast to a bid; a
        // larger one is not.
        if (s.p_LOT_VALUE > g.lotValue + kEps) return refuse(ErrCode, ErrMsg, "Количество товара больше допустимого");
        // The rounded price is tested, not the raw one: with two decimals, 0.004 rounds to 0 and
        // is refused although it is above zero.
        if (roundMoney(s.p_PRICE, dec) <= 0) return refuse(ErrCode, ErrMsg, "Цена товара должна быть больше 0");
        prices.push_back({g.id, roundMoney(s.p_PRICE, dec), s.p_LOT_VALUE});
    }
    auto vat = v.p_ACT_Trader_Value.empty() ? market_.vat(t.own.vatId) : market_.vatByText(v.p_ACT_Trader_Value);
    if (!vat) return refuse(ErrCode, ErrMsg, "Неизвестная ставка НДС: " + v.p_ACT_Trader_Value);
    DemandRow d = t.own;
    // The terms go into the copy, so that t.own stays unchanged for the comparison with the lot
    // further down.
    if (!takeTerms(v, pc, dp, d, ErrCode, ErrMsg)) return false;
    const std::string condition = trimmed(v.p_DELIVERY_CONDITION);
    // An empty delivery condition keeps the lot's, where correct would clear it.
    if (!condition.empty()) d.deliveryCondition = condition;
    // Unchanged: the lot's own prices, quantities, currency and terms; nothing to counter.
    const auto current = market_.currentPrices(t.lot);
    // Currency is compared first, since equal numbers in different currencies are different
    // prices. The loop then compares by position, which relies on currentPrices listing the goods
    // in the same order as t.goods.
    bool samePrices = currency == t.lot.currency && current.size() == prices.size();
    for (std::size_t i = 0; samePrices && i < prices.size(); ++i)
        samePrices = std::fabs(current[i].price - prices[i].price) < kEps &&
                     std::fabs(current[i].lotValue - prices[i].lotValue) < kEps;
    // A change has to be in price, quantity, currency, payment or delivery. Another VAT rate,
    // premium, location, maker or note alone does not make a counter-demand.
    if (samePrices && d.uslOpl == t.own.uslOpl && d.deliveryPeriod == t.own.deliveryPeriod &&
        d.incoterm == t.own.incoterm && d.deliveryCondition == t.own.deliveryCondition)
        return refuse(ErrCode, ErrMsg, "Встречная заявка не отличается от условий лота: измените цену, количество, "
                                       "условия оплаты или поставки");
    const auto [client, branch] = callersClient(store_, t.trader, v.p_RegNumClient, v.p_ID_FIRM_BRANCH_BUYER);
    if (!v.p_RegNumClient.empty() && client != v.p_RegNumClient)
        return refuse(ErrCode, ErrMsg, "Клиент " + v.p_RegNumClient + " не относится к вашей фирме");
    const auto totals = market_.totals(prices, *vat, currency);
    // From here the copy becomes the caller's demand. The payment and delivery terms were already
    // replaced by takeTerms; the fund is not touched and stays the lot's.
    d.kind = DemandKind::Counter;
    d.traderId = t.trader.id;
    d.clientCode = client;
    d.branchId = branch;
    d.placed = t.clock.curTime;
    d.period = t.clock.periodType;
    d.premium = premium;
    d.vatId = vat->id;
    d.currency = currency;
    d.value = totals.value;
    d.cost = totals.cost;
    d.maker = trimmed(v.p_SIZE_GOOD);
    d.country = trimmed(v.p_OKSMT_MADE);
    d.addInformation = trimmed(v.p_ADD_INFORMATION);
    const std::string place = trimmed(v.p_Location);
    if (!place.empty() && place != "-") d.location = place;
    Database& db = store_.db();
    const auto ids = db.transaction([&] {
        // The number is drawn in the same transaction that stores the demand, so it can't be taken
        // by another submission in between.
        d.altGoodId = market_.nextGoodId();
        const int newId = market_.insertDemand(d, prices);
        market_.refreshLot(t.lot.id);
        return std::pair(d.altGoodId, newId);
    });
    // The good number returned is the new one of the counter-demand, where a bid returns the
    // lot's. It is the number resolveGood traces back to this demand.
    goodNew = ids.first;
    demandNew = ids.second;
    return ok(ErrCode, ErrMsg);
}

// The six submission methods differ in the operation and in one flag: false for a simple lot and
// true for a combined one, which beginTrade compares with the lot. Checks and writes run inside
// the one transaction opened here.
bool TradingService::EditEngDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                   const TDeliveryPeriod& dp, int& g, int& d, std::string& ErrMsg, int& ErrCode) {
    return inOneTransaction([&] { return correct(ctx, v, pc, dp, false, g, d, ErrMsg, ErrCode); });
}
bool TradingService::EditEngCombinedDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                           const TDeliveryPeriod& dp, int& g, int& d, std::string& ErrMsg,
                                           int& ErrCode) {
    return inOneTransaction([&] { return correct(ctx, v, pc, dp, true, g, d, ErrMsg, ErrCode); });
}
bool TradingService::AddOppositeDemand(Context& ctx, const TDemandInfo& v, int& g, int& d, std::string& ErrMsg,
                                       int& ErrCode) {
    return inOneTransaction([&] { return bid(ctx, v, false, g, d, ErrMsg, ErrCode); });
}
bool TradingService::AddOppositeCombDemand(Context& ctx, const TDemandInfo& v, int& g, int& d, std::string& ErrMsg,
                                           int& ErrCode) {
    return inOneTransaction([&] { return bid(ctx, v, true, g, d, ErrMsg, ErrCode); });
}
bool TradingService::AddAlterDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                    const TDeliveryPeriod& dp, int& g, int& d, std::string& ErrMsg, int& ErrCode) {
    return inOneTransaction([&] { return counter(ctx, v, pc, dp, false, g, d, ErrMsg, ErrCode); });
}
bool TradingService::AddAlterCombDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                                        const TDeliveryPeriod& dp, int& g, int& d, std::string& ErrMsg, int& ErrCode) {
    return inOneTransaction([&] { return counter(ctx, v, pc, dp, true, g, d, ErrMsg, ErrCode); });
}

// Wrapped like the submissions, so that the check for a standing demand and the change of its
// status see the same state.
bool TradingService::DelAlterDemand(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) {
    return inOneTransaction([&] { return withdraw(ctx, p_ID_Demand, ErrMsg, ErrCode); });
}

bool TradingService::withdraw(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto d = market_.demand(p_ID_Demand);
    // A bid or a lot's own demand gets the same answer as an unknown id, so neither can be
    // withdrawn through this method.
    if (!d || d->kind != DemandKind::Counter)
        return refuse(ErrCode, ErrMsg, "Встречная заявка " + lotNo(p_ID_Demand) + " не найдена");
    if (d->traderId != t.id) return refuse(ErrCode, ErrMsg, "Отозвать можно только свою встречную заявку");
    if (d->status != DemandStatus::Standing)
        return refuse(ErrCode, ErrMsg, "Встречная заявка " + lotNo(p_ID_Demand) + " уже отозвана");
    const auto l = market_.lot(d->lotId);
    const auto session = l ? store_.session(l->sessionId) : std::nullopt;
    // A lost lot or session, a session with a nonzero stage and the wrong period share one
    // refusal. A counter-demand thus can't be taken back once the second period has paused or
    // ended.
    if (!session || session->stage || !periodActive(clock_.read(), PeriodType::Second))
        return refuse(ErrCode, ErrMsg, "Отозвать встречную заявку можно только во втором торговом периоде, пока он активен");
    store_.db().transaction([&] {
        // The row stays and its status changes, which is how a repeated withdrawal can be told
        // from an unknown id above. The status in the condition makes the update a no-op if the
        // demand no longer stands.
        store_.db().exec("UPDATE demands SET status = 1 WHERE id = ? AND status = 0", {I(d->id)});
        // The lot is refreshed after the status change, so that it is brought up to date without
        // the withdrawn demand standing.
        market_.refreshLot(d->lotId);
    });
    return ok(ErrCode, ErrMsg);
}

} // namespace exchange

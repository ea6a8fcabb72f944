// The deals of the header's session, by the rules of docs/stand-in-exchange.md ("Deals"): the list, its
// count and totals, the units, one deal's record, and the firms and traders of a deal for its notice. A
// trader sees the deals his firm bought or sold; the broker sees them all. Who asks is always the trader of
// the session key: trader ids inside a request decide nothing.
#include "exchange/TradingService.h"

#include "exchange/Store.h"
#include "exchange/TextRows.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

namespace exchange {

namespace {
using I = std::int64_t;

// p_Own_Sign: the deals of one's own firm, or those of them paid from state funds.
constexpr int kOwnDeals = 1;
// This sign adds a filter to what the caller may see and never widens it. For the broker, 1
// therefore gives all deals of the session and 4 those of them paid from state funds.
constexpr int kStateFundDeals = 4;

// Returns true so that an operation can set its success and end in one statement.
bool ok(int& ErrCode, std::string& ErrMsg) {
    ErrCode = 0;
    ErrMsg.clear();
    return true;
}

bool refuse(int& ErrCode, std::string& ErrMsg, std::string text) {
    ErrCode = kErrRefused;
    ErrMsg = std::move(text);
    return false;
}

// Roles not named here are held to the deals of their own firm, both in the lists and when one
// deal is asked for by id.
bool seesAllDeals(const Trader& t) {
    return t.role == trading::Role::Broker || t.role == trading::Role::BrokerAssistant;
}

// A combined value above zero marks a deal over a lot of several goods, which is described by
// title and not by one good. quota stays empty when the deal has none, which is different from a
// quota of zero.
struct DealView {
    int id = 0, numLot = 0, lotId = 0, demandId = 0, buyer = 0, seller = 0, combined = 0, fundId = 0;
    int buyerFirm = 0, sellerFirm = 0, sessionId = 0, fundState = 0;
    std::string reg, title, unit, actValue, currency, incoterm, deliveryCondition, deliveryPeriod, uslOpl;
    std::string location, quotaCurrency, maker, country, sellerClient, buyerClient, fundName;
    double lotValue = 0, price = 0, sumDeal = 0, sumAct = 0, premium = 0, priceStep = 0;
    std::optional<double> quota;
};

// toDeal reads these columns by position: 12 integers, 16 texts, 6 reals, then the quota. The
// firms come from the traders' rows, not from the deal. The left join keeps deals without a fund,
// giving them state 0 and an empty name, while a deal whose lot or trader is missing drops out.
// The text ends in a blank so that a WHERE can be appended.
constexpr const char* kDealCols =
    "SELECT d.id, l.num_lot, d.lot_id, d.demand_id, d.buyer_trader_id, d.seller_trader_id, d.combined, d.fund_id, "
    "tb.firm_id, ts.firm_id, d.session_id, COALESCE(f.state, 0), d.reg_number, d.name_good, d.unit, d.act_value, "
    "d.currency, d.incoterm, d.delivery_condition, d.delivery_period, d.usl_opl, d.location, d.quota_currency, "
    "d.maker, d.country, d.seller_client, d.buyer_client, COALESCE(f.name, ''), d.lot_value, d.price, d.sum_deal, "
    "d.sum_act, d.premium, d.price_step, d.price_quota "
    "FROM deals d JOIN lots l ON l.id = d.lot_id JOIN traders tb ON tb.id = d.buyer_trader_id "
    "JOIN traders ts ON ts.id = d.seller_trader_id LEFT JOIN funds f ON f.id = d.fund_id ";

// One counter runs through all the lists: integers take columns 0 to 11, texts 12 to 27, reals 28
// to 33, and the quota is 34. A new column must go into kDealCols and into the list of its type at
// the same place, or every later field shifts.
DealView toDeal(const SqlRow& r) {
    DealView d;
    int c = 0;
    for (int* v : {&d.id, &d.numLot, &d.lotId, &d.demandId, &d.buyer, &d.seller, &d.combined, &d.fundId, &d.buyerFirm,
                   &d.sellerFirm, &d.sessionId, &d.fundState})
        *v = r.i32(std::size_t(c++));
    for (std::string* v : {&d.reg, &d.title, &d.unit, &d.actValue, &d.currency, &d.incoterm, &d.deliveryCondition,
                           &d.deliveryPeriod, &d.uslOpl, &d.location, &d.quotaCurrency, &d.maker, &d.country,
                           &d.sellerClient, &d.buyerClient, &d.fundName})
        *v = r.text(std::size_t(c++));
    for (double* v : {&d.lotValue, &d.price, &d.sumDeal, &d.sumAct, &d.premium, &d.priceStep})
        *v = r.real(std::size_t(c++));
    // The null test comes first because a plain read into a number could not tell a missing quota
    // from zero.
    if (!r.isNull(std::size_t(c))) d.quota = r.real(std::size_t(c));
    return d;
}

// The deals of the session the trader may see, by lot number then deal.
std::vector<DealView> visibleDeals(Database& db, int sessionId, const Trader& t, int ownSign) {
    std::string where = "WHERE d.session_id = ? ";
    // Values are bound by position, so they must be added in the order their placeholders enter
    // the text: the session, then the firm twice.
    std::vector<SqlValue> params{I(sessionId)};
    if (!seesAllDeals(t)) {
        where += "AND (tb.firm_id = ? OR ts.firm_id = ?) ";
        // Bound once for the buying side and once for the selling side; a deal within one firm
        // matches both and still comes out once.
        params.emplace_back(I(t.firmId));
        params.emplace_back(I(t.firmId));
    }
    // Needs no parameter, so it can follow either form of the condition without disturbing the
    // binding order.
    if (ownSign == kStateFundDeals) where += "AND COALESCE(f.state, 0) = 1 ";
    std::vector<DealView> out;
    for (auto& r : db.query(std::string(kDealCols) + where + "ORDER BY l.num_lot, d.id", params)) out.push_back(toDeal(r));
    return out;
}

// Each list operation tests this before it queries, because visibleDeals treats any sign but 4 as
// no filter at all.
bool knownSign(int ownSign) { return ownSign == kOwnDeals || ownSign == kStateFundDeals; }

std::string signRefusal(int ownSign) {
    return "Неизвестный вид сделок: " + std::to_string(ownSign) + " (1 — свои, 4 — за государственные средства)";
}

// Distinct texts joined with ", " in their first order.
std::string distinctJoined(const std::vector<GoodRow>& goods, std::string GoodRow::*field) {
    std::string out;
    std::set<std::string> seen;
    for (const auto& g : goods) {
        const std::string& v = g.*field;
        // insert reports false for a text already seen. The values A, empty, B, A give "A, B": the
        // set only answers whether a text is new, and the output keeps the order of the goods.
        if (v.empty() || !seen.insert(v).second) continue;
        if (!out.empty()) out += ", ";
        out += v;
    }
    return out;
}

// Empty parts are skipped together with their blank: name "Лист", size "10" and no marka give
// "Лист 10".
std::string joinedName(const GoodRow& g) {
    std::string out = g.name;
    for (const std::string* part : {&g.size, &g.marka})
        if (!part->empty()) out += " " + *part;
    return out;
}

// The registration number a trader is known by on the exchange.
std::string traderRegNumber(int traderId) {
    // Trader 17 becomes ТР-0017. The width is a minimum, so longer ids are written in full: the
    // prefix takes 5 bytes in UTF-8, and with ten digits and the closing zero the buffer is
    // exactly full.
    char buf[16];
    std::snprintf(buf, sizeof buf, "ТР-%04d", traderId);
    return buf;
}

// A field stays empty when its row is not found; GetFirmsParamsByDeal relies on this to leave out
// branch rows.
struct Party {
    std::string firmNumber, firmDetails, clientCode, clientName, branch;
};

// The three lookups are independent, so a missing client does not cost the firm's details. A
// client is sought by firm and code together, so another firm's client with the same code is not
// taken; the branch is sought by its id alone.
Party partyOf(Database& db, int firmId, const std::string& clientCode, int branchId) {
    Party p;
    if (auto f = db.queryOne("SELECT unp, name, address FROM firms WHERE id = ?", {I(firmId)})) {
        p.firmNumber = f->text(0);
        p.firmDetails = f->text(1) + ", " + f->text(2);
    }
    if (auto c = db.queryOne("SELECT code, name FROM clients WHERE firm_id = ? AND code = ?", {I(firmId), clientCode})) {
        p.clientCode = c->text(0);
        p.clientName = c->text(1);
    }
    if (auto b = db.queryOne("SELECT name FROM branches WHERE id = ?", {I(branchId)})) p.branch = b->text(0);
    return p;
}

} // namespace

namespace {

// One deal of the header's session that the caller may see; otherwise the refusal is set.
std::optional<DealView> dealFor(Database& db, int sessionId, const Trader& t, int dealId, int& ErrCode,
                                       std::string& ErrMsg) {
    // Fetched by id alone; the session and the firm are checked afterwards in code, with the same
    // visibility rule as visibleDeals.
    auto r = db.queryOne(std::string(kDealCols) + "WHERE d.id = ?", {I(dealId)});
    std::optional<DealView> d;
    if (r) d = toDeal(*r);
    // d is tested first, since the rest reads through it. The session test applies to the broker
    // too: a deal of another session is refused even to him.
    const bool visible = d && d->sessionId == sessionId &&
                         (seesAllDeals(t) || d->buyerFirm == t.firmId || d->sellerFirm == t.firmId);
    if (visible) return d;
    // Another firm's deal is refused as one that does not exist: its number tells nothing.
    refuse(ErrCode, ErrMsg,
           "Сделка № " + std::to_string(dealId) +
               (seesAllDeals(t) ? " не найдена в этой торговой сессии" : " не найдена среди сделок вашей организации"));
    return std::nullopt;
}

} // namespace

// Each row has 22 fields in a fixed order, so one that does not apply is written empty, never
// skipped. The registration number appears twice, as the 3rd and the 18th field.
bool TradingService::GetDealsList(Context& ctx, int p_Own_Sign, std::string& Response, std::string& ErrMsg,
                                  int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!knownSign(p_Own_Sign)) return refuse(ErrCode, ErrMsg, signRefusal(p_Own_Sign));
    TextRows rows;
    for (const auto& d : visibleDeals(store_.db(), ctx.header->Session_ID, t, p_Own_Sign)) {
        const auto gs = market_.goods(d.lotId);
        // The first good stands for the lot. A lot without goods gets a blank one, so its row
        // keeps the full number of fields.
        const GoodRow g = gs.empty() ? GoodRow{} : gs.front();
        const bool combined = d.combined > 0;
        rows.field(d.id).field(d.numLot).field(d.reg).number(d.lotValue).number(d.price).field(d.buyer).field(d.seller);
        // A combined deal shows its title here and leaves grade, marka, size and standard empty
        // below, as these belong to single goods. The goods code is still that of the first good.
        rows.field(combined ? d.title : g.name).field(g.tnved).number(d.sumDeal).field(d.unit).field(d.currency);
        rows.field(combined ? 1 : 0).field(combined ? std::string("сборный") : std::string());
        rows.field(combined ? std::string() : g.sort).field(combined ? std::string() : g.marka);
        rows.field(combined ? std::string() : g.size).field(d.reg);
        // The text for "without VAT" is shortened to a dash; any other value passes unchanged.
        rows.field(d.actValue == "Без НДС" ? std::string("-") : d.actValue);
        // The price again, this time as text with the currency's own decimals; the 5th field
        // carries it as a plain number.
        rows.field(formatAmount(d.price, market_.decimals(d.currency)));
        rows.field(combined ? std::string() : g.standart).number(d.premium).endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

// p_Count covers all visible deals of the chosen sign. The unit narrows only the quantity, and the
// currency is the one the sum is converted to; leaving either empty makes its total 0.
bool TradingService::GetDealsCount(Context& ctx, int p_Own_Sign, const std::string& p_Code_Ed_Izm,
                                   const std::string& p_Code_Val_Out, int& p_Count, double& p_SumDeals,
                                   double& p_SumLotValue, std::string& ErrMsg, int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!knownSign(p_Own_Sign)) return refuse(ErrCode, ErrMsg, signRefusal(p_Own_Sign));
    // An empty result means an unknown currency only if a code was given; with no code the caller
    // just wants no sum, and this is not refused.
    const std::string target = market_.letterCode(p_Code_Val_Out);
    if (!p_Code_Val_Out.empty() && target.empty())
        return refuse(ErrCode, ErrMsg, "Валюта «" + p_Code_Val_Out + "» не найдена");
    const auto deals = visibleDeals(store_.db(), ctx.header->Session_ID, t, p_Own_Sign);
    double sum = 0, quantity = 0;
    for (const auto& d : deals) {
        // A deal for which no conversion is found adds nothing to the sum but is still counted in
        // p_Count.
        if (!target.empty()) sum += market_.convert(d.sumDeal, 0, d.currency, target).value_or(0);
        // Quantities are added only for deals in exactly the requested unit, since amounts in
        // different units have no common total.
        if (!p_Code_Ed_Izm.empty() && d.unit == p_Code_Ed_Izm) quantity += d.lotValue;
    }
    p_Count = int(deals.size());
    // Rounded once, after adding: with two decimals, three amounts of 0.004 give 0.01, while
    // rounding each of them first would give 0.
    p_SumDeals = target.empty() ? 0 : roundMoney(sum, market_.decimals(target));
    p_SumLotValue = quantity;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetDealsEdIzmList(Context& ctx, int p_Own_Sign, std::string& Response, std::string& ErrMsg,
                                       int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    if (!knownSign(p_Own_Sign)) return refuse(ErrCode, ErrMsg, signRefusal(p_Own_Sign));
    // The set removes repeated units and also fixes the order of the answer, by unit code.
    std::set<std::string> units;
    for (const auto& d : visibleDeals(store_.db(), ctx.header->Session_ID, t, p_Own_Sign)) units.insert(d.unit);
    TextRows rows;
    for (const auto& u : units) {
        const auto name = store_.db().queryOne("SELECT name FROM units WHERE code = ?", {u});
        // A unit missing from the units table is listed under its own code as its name.
        rows.field(u).field(name ? name->text(0) : u).endRow();
    }
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

namespace {

// The record of a deal, the same for the details panel and the notice.
void fillDealRecord(Market& market, const DealView& d, TDealInfo& out) {
    const auto gs = market.goods(d.lotId);
    const GoodRow g = gs.empty() ? GoodRow{} : gs.front();
    const bool combined = d.combined > 0;
    // bid is the demand named in the deal, own is the lot's own demand. Either may be missing, and
    // the fields taken from them then fall back to 0 or an empty text.
    const auto bid = market.demand(d.demandId);
    const auto own = market.lotDemand(d.lotId);
    // Filled apart and moved out at the end, so nothing from the caller's earlier record remains
    // in fields that are not set here.
    TDealInfo r;
    r.p_ID_Deal = d.id;
    r.p_ID_GOOD = d.lotId; // GetCombDemandInfo of it lists the goods at the deal's prices
    r.p_NUM_DEAL = d.numLot;
    r.p_ACT = bid ? bid->vatId : 0;
    r.p_COMBINED_LOT = combined ? 1 : 0;
    r.p_LOT_VALUE = d.lotValue;
    // For a single good the lot's current price replaces the deal's; with several entries the last
    // one wins, and with none the deal's price stays. The lot is dereferenced directly, which
    // rests on the join with lots in kDealCols. A combined deal keeps its own price.
    double unitPrice = d.price;
    if (!combined)
        for (const auto& p : market.currentPrices(*market.lot(d.lotId))) unitPrice = p.price;
    r.p_PRICE = unitPrice;
    r.p_SUM_DEAL = d.sumDeal;
    r.p_SUM_ACT = roundMoney(d.sumAct, market.decimals(d.currency));
    r.p_PRICE_STEP = d.priceStep;
    r.p_REG_NUMBER = d.reg;
    r.p_ADD_INFORMATION = own ? own->addInformation : std::string();
    r.p_STANDART = combined ? distinctJoined(gs, &GoodRow::standart) : g.standart;
    r.p_LOCATION = d.location;
    r.p_NAME_GOOD = combined ? d.title : g.name;
    r.p_CODE_TNVED = combined ? distinctJoined(gs, &GoodRow::tnved) : g.tnved;
    // The screen shows "wood" as the grade and "marka" as the size of a good.
    r.p_WOOD = combined ? std::string() : g.marka;
    r.p_MARKA = combined ? std::string() : g.size;
    r.p_SIZE_GOOD = d.maker; // the maker, in the notice's "Предприятие-производитель товара"
    // The delivery term goes in front only when there is one: "FCA" and "склад" give "FCA, склад",
    // otherwise the condition stands alone.
    r.p_DELIVERY_CONDITION = d.incoterm.empty() ? d.deliveryCondition : d.incoterm + ", " + d.deliveryCondition;
    r.p_INCOTERM_DELIVERY = d.incoterm;
    r.p_DELIVERY_PERIOD = d.deliveryPeriod;
    r.p_USL_OPL = d.uslOpl;
    r.p_NAME_ED_IZM = d.unit;
    r.p_ED_IZM = d.unit;
    r.p_SORT = combined ? std::string() : g.sort;
    r.p_COMBINED_SORT = combined ? std::string("сборный") : std::string();
    r.p_VALUTA = d.currency;
    // Reads the code from the record itself, so it must come after p_CODE_TNVED is set; a combined
    // deal thus lists the distinct codes of all its goods.
    r.p_FULL_NAME = (combined ? d.title : joinedName(g)) + ", " + r.p_CODE_TNVED;
    r.p_Name_Fund = d.fundName;
    r.p_NAME_FINANCE = d.fundName;
    r.p_ACT_Value = d.actValue;
    r.p_OKSMT_MADE = d.country;
    r.p_RATE_BONUS_DISCOUNT = d.premium;
    if (d.quota) {
        // The premium is a percentage: a quota of 200 with a premium of 5 gives 210, and with -10
        // gives 180. Without a quota both fields keep their defaults.
        r.p_PRICE_QUOTA = roundMoney(*d.quota * (1 + d.premium / 100), 2);
        r.p_NAME_VAL_QUOTA = d.quotaCurrency;
    }
    out = std::move(r);
}

} // namespace

// The record is both input and output. Its id is passed on by value, so overwriting the record
// later cannot disturb the lookup.
bool TradingService::GetDealInfo(Context& ctx, TDealInfo& p_Deal, std::string& ErrMsg, int& ErrCode) {
    return GetDealParamsByID(ctx, p_Deal.p_ID_Deal, p_Deal, ErrMsg, ErrCode);
}

bool TradingService::GetDealParamsByID(Context& ctx, int p_ID_Deal, TDealInfo& p_Deal, std::string& ErrMsg,
                                       int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    // dealFor has already set the code and the text of a refusal, so the caller only returns
    // false, and p_Deal keeps its contents.
    const auto d = dealFor(store_.db(), ctx.header->Session_ID, t, p_ID_Deal, ErrCode, ErrMsg);
    if (!d) return false;
    fillDealRecord(market_, *d, p_Deal);
    return ok(ErrCode, ErrMsg);
}

// The first field of a row tells its kind: 1 and 2 are the firms of buyer and seller, 3 and 4
// their clients, 5 and 6 their branches.
bool TradingService::GetFirmsParamsByDeal(Context& ctx, int p_ID_Deal, std::string& Response, std::string& ErrMsg,
                                          int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto d = dealFor(store_.db(), ctx.header->Session_ID, t, p_ID_Deal, ErrCode, ErrMsg);
    if (!d) return false;
    Database& db = store_.db();
    const auto bid = market_.demand(d->demandId);
    const auto own = market_.lotDemand(d->lotId);
    const auto session = store_.session(d->sessionId);
    // In a reversed session the lot's owner is the buyer, so the branches change sides. With
    // branch 7 on the lot's own demand and 9 on the bid, the buyer gets 7 and the seller 9; in
    // other sessions it is the reverse. A session that is not found is treated as not reversed.
    const bool purchaseLot = session && session->sessionType == trading::SessionType::Reversed;
    const int sellerBranch = purchaseLot ? (bid ? bid->branchId : 0) : (own ? own->branchId : 0);
    const int buyerBranch = purchaseLot ? (own ? own->branchId : 0) : (bid ? bid->branchId : 0);
    const Party buyer = partyOf(db, d->buyerFirm, d->buyerClient, buyerBranch);
    const Party seller = partyOf(db, d->sellerFirm, d->sellerClient, sellerBranch);
    TextRows rows;
    // Rows 1 to 4 are written even when their fields are empty; only the branch rows may be
    // absent.
    rows.field(1).field(buyer.firmNumber).field(buyer.firmDetails).endRow();
    rows.field(2).field(seller.firmNumber).field(seller.firmDetails).endRow();
    rows.field(3).field(buyer.clientCode).field(buyer.clientName).endRow();
    rows.field(4).field(seller.clientCode).field(seller.clientName).endRow();
    if (!buyer.branch.empty()) rows.field(5).field(buyer.branch).endRow();
    if (!seller.branch.empty()) rows.field(6).field(seller.branch).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

bool TradingService::GetTradersParamsByDeal(Context& ctx, int p_ID_Deal, std::string& Response, std::string& ErrMsg,
                                            int& ErrCode) {
    Trader t;
    if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
    const auto d = dealFor(store_.db(), ctx.header->Session_ID, t, p_ID_Deal, ErrCode, ErrMsg);
    if (!d) return false;
    TextRows rows;
    // Kind 1 is the buyer and 2 the seller, in that order. A trader no longer in the store gets no
    // row, so the kind must be read from the field and not from the row's position.
    for (const auto& [kind, id] : {std::pair{1, d->buyer}, std::pair{2, d->seller}})
        if (const auto tr = store_.trader(id)) rows.field(kind).field(tr->fullName).field(traderRegNumber(id)).endRow();
    Response = rows.text();
    return ok(ErrCode, ErrMsg);
}

} // namespace exchange

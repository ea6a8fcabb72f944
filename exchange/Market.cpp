/*
 * Reads and changes the trading tables through SQL: rows are loaded into plain structs, prices and
 * totals are computed with rounding at fixed points, and the results are written back. A lot's own
 * demand (kind 0) holds its terms, while bids (kind 1) and counter-demands (kind 2) are placed
 * against it. refreshLot copies the standing of the leading bid into the lot's row, where list and
 * settle read it, so a change to demands or goods must be followed by refreshLot to show there.
 * settle turns leading bids into deals through makeDeal, which takes the lot off the floor by
 * changing its state.
 */
#include "exchange/Market.h"

#include <QString>

#include <cmath>

namespace exchange {

namespace {
using I = std::int64_t;

// toLot reads these columns by position, so the order here and the indexes there must change
// together. The text stops before FROM because list joins demands while the single-lot readers do
// not; whatever follows must name the table l. A null leader is read as 0, which currentPrices
// takes as "no bid".
constexpr const char* kLotCols =
    "SELECT l.id, l.session_id, l.num_lot, l.combined, l.state, l.bid_count, l.alter_count, "
    "COALESCE(l.lead_demand_id, 0), COALESCE(l.lead_trader_id, 0), l.title, l.currency, "
    "COALESCE(l.quota_currency, ''), l.price_step, l.start_premium, l.cur_premium, l.cur_value, l.cur_cost, "
    "l.start_cost, l.total_qty, l.last_bid, l.quota ";

LotRow toLot(const SqlRow& r) {
    LotRow l;
    l.id = r.i32(0);
    l.sessionId = r.i32(1);
    l.numLot = r.i32(2);
    l.combined = r.i32(3);
    l.state = r.i32(4);
    l.bidCount = r.i32(5);
    l.alterCount = r.i32(6);
    l.leadDemandId = r.i32(7);
    l.leadTraderId = r.i32(8);
    l.title = r.text(9);
    l.currency = r.text(10);
    l.quotaCurrency = r.text(11);
    l.priceStep = r.real(12);
    l.startPremium = r.real(13);
    l.curPremium = r.real(14);
    l.curValue = r.real(15);
    l.curCost = r.real(16);
    l.startCost = r.real(17);
    l.totalQty = r.real(18);
    l.lastBid = r.real(19);
    // Null stays an empty optional, so a lot without a quotation differs from one quoted at 0;
    // unitPrice and makeDeal test for presence.
    if (!r.isNull(20)) l.quota = r.real(20);
    return l;
}

// Read by position in toDemand. Unlike kLotCols it already ends with the FROM clause, so callers
// append just their WHERE.
constexpr const char* kDemandCols =
    "SELECT id, lot_id, kind, trader_id, branch_id, fund_id, period, status, corrected, vat_id, "
    "COALESCE(alt_good_id, 0), client_code, currency, incoterm, location, delivery_condition, add_information, "
    "maker, country, usl_opl, delivery_period, placed, premium, value, cost, pc_deliveries, pc_prepayment, "
    "pc_prepayment_term, pc_prepayment_moment, pc_deferred, pc_deferred_term, pc_deferred_moment, "
    "pc_prepayment_date, pc_deferred_date, dp_term, dp_method, dp_begin, dp_end FROM demands ";

DemandRow toDemand(const SqlRow& r) {
    DemandRow d;
    d.id = r.i32(0);
    d.lotId = r.i32(1);
    d.kind = r.i32(2);
    d.traderId = r.i32(3);
    d.branchId = r.i32(4);
    d.fundId = r.i32(5);
    d.period = r.i32(6);
    d.status = r.i32(7);
    d.corrected = r.i32(8);
    d.vatId = r.i32(9);
    d.altGoodId = r.i32(10);
    d.clientCode = r.text(11);
    d.currency = r.text(12);
    d.incoterm = r.text(13);
    d.location = r.text(14);
    d.deliveryCondition = r.text(15);
    d.addInformation = r.text(16);
    d.maker = r.text(17);
    d.country = r.text(18);
    d.uslOpl = r.text(19);
    d.deliveryPeriod = r.text(20);
    d.placed = r.real(21);
    d.premium = r.real(22);
    d.value = r.real(23);
    d.cost = r.real(24);
    // The payment condition carries the lot's id here, not the id of one of its goods.
    d.pc.p_ID_GOOD = d.lotId;
    d.pc.p_DELIVERIES = r.i32(25);
    d.pc.p_PREPAYMENT = r.i32(26);
    d.pc.p_PREPAYMENT_TERM = r.i32(27);
    d.pc.p_PREPAYMENT_MOMENT = r.i32(28);
    d.pc.p_DEFERRED_1 = r.i32(29);
    d.pc.p_DEFERRED_TERM_1 = r.i32(30);
    d.pc.p_DEFERRED_MOMENT = r.i32(31);
    d.pc.p_PREPAYMENT_DATE = r.real(32);
    d.pc.p_DEFERRED_DATE = r.real(33);
    // A copy for the reader. updateDemandTerms saves d.uslOpl and d.deliveryPeriod, so a change
    // made to p_P_C_TEXT or p_D_P_TEXT alone is not stored.
    d.pc.p_P_C_TEXT = d.uslOpl;
    d.pc.p_ID_APPLICATION = 6;
    d.dp.p_STAT_TERM = r.i32(34);
    d.dp.p_DELIVERY_METHOD = r.i32(35);
    d.dp.p_DELIVERY_DATE_BEGIN = r.real(36);
    d.dp.p_DELIVERY_DATE_END = r.real(37);
    d.dp.p_D_P_TEXT = d.deliveryPeriod;
    return d;
}

// Goes through QString because the texts are UTF-8 with Cyrillic letters, which a byte-wise
// tolower would not fold.
std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }
} // namespace

double roundMoney(double x, int decimals) {
    const double fine = std::pow(10.0, decimals + 4), unit = std::pow(10.0, decimals);
    const double first = std::round(x * fine) / fine;
    return std::round(first * unit) / unit;
}

std::string formatAmount(double x, int decimals) {
    // The sign is left out here and put back after grouping, so it does not count as a digit.
    QString digits = QString::number(std::fabs(x), 'f', decimals);
    const int point = digits.indexOf('.');
    QString whole = point < 0 ? digits : digits.left(point);
    const QString frac = point < 0 ? QString() : digits.mid(point + 1);
    // Working from the right keeps the positions still to come valid: 1234567 gets a space at 4
    // and then at 1, giving "1 234 567". Stopping above 0 keeps 123456 from starting with a space.
    for (int i = int(whole.size()) - 3; i > 0; i -= 3) whole.insert(i, ' ');
    QString out = (x < 0 ? "-" : "") + whole;
    if (!frac.isEmpty()) out += "," + frac;
    return out.toStdString();
}

// Accepts a letter code or a number, since letterCode resolves both. A currency that is not in the
// table gets 2 decimals.
int Market::decimals(const std::string& currency) {
    auto r = db_.queryOne("SELECT decimals FROM currencies WHERE code = ?", {letterCode(currency)});
    return r ? r->i32(0) : 2;
}

std::string Market::letterCode(const std::string& codeOrNumber) {
    // Trimming and upper-casing let " byn " find BYN. The id is compared as text so that the same
    // string can serve both conditions.
    const std::string up = QString::fromStdString(codeOrNumber).trimmed().toUpper().toStdString();
    auto r = db_.queryOne("SELECT code FROM currencies WHERE code = ? OR CAST(id AS TEXT) = ?", {up, up});
    return r ? r->text(0) : std::string();
}

// Matches the code as given, without the trimming and upper-casing of letterCode, so pass a code
// already in its stored form.
std::string Market::numberOf(const std::string& code) {
    auto r = db_.queryOne("SELECT id FROM currencies WHERE code = ?", {code});
    return r ? std::to_string(r->i32(0)) : std::string();
}

// Crosses two rates that share a base: 100 raised by 10 percent, with per_unit 3 for the source
// and 2 for the target, gives 100 x 1.1 x 3 / 2 = 165. Rounding happens once, at the end. Even a
// conversion into the same currency needs a row in the rate table.
std::optional<double> Market::convert(double amount, double percent, const std::string& from, const std::string& to) {
    const std::string a = letterCode(from), b = letterCode(to);
    if (a.empty() || b.empty()) return std::nullopt;
    auto ra = db_.queryOne("SELECT per_unit FROM rates WHERE code = ?", {a});
    auto rb = db_.queryOne("SELECT per_unit FROM rates WHERE code = ?", {b});
    // The target's rate is the divisor, so zero or less is refused; the caller sees the same empty
    // result as for an unknown currency.
    if (!ra || !rb || rb->real(0) <= 0) return std::nullopt;
    return roundMoney(amount * (1 + percent / 100) * ra->real(0) / rb->real(0), decimals(b));
}

std::optional<VatRow> Market::vat(int id) {
    for (auto& v : store_.vatRates())
        if (v.id == id) return v;
    return std::nullopt;
}

std::optional<VatRow> Market::vatByText(const std::string& text) {
    const QString t = QString::fromStdString(text).trimmed().remove('%');
    const auto rates = store_.vatRates();
    // Both spellings mean "no VAT", which is a rate of its own and not the same as a rate of 0
    // percent: the text "0" goes on to the numeric search below, which skips the no-VAT row.
    if (t == "-" || t.compare(QString::fromUtf8("Без НДС"), Qt::CaseInsensitive) == 0) {
        for (auto& v : rates)
            if (vatIsNone(v)) return v;
        return std::nullopt;
    }
    bool ok = false;
    // Accepts a comma or a point, so "18,5%" is read as 18.5. The small tolerance below allows for
    // binary fractions.
    const double value = QString(t).replace(',', '.').toDouble(&ok);
    if (!ok) return std::nullopt;
    for (auto& v : rates)
        if (!vatIsNone(v) && std::fabs(v.value - value) < 1e-9) return v;
    return std::nullopt;
}

std::string Market::vatText(const VatRow& v) {
    if (vatIsNone(v)) return v.text;
    // The 'g' format drops trailing zeros, so 20.0 gives "20" and 18.5 gives "18,5"; vatByText can
    // read both back.
    return QString::number(v.value, 'g', 15).replace('.', ',').toStdString();
}

std::optional<LotRow> Market::lot(int id) {
    auto r = db_.queryOne(std::string(kLotCols) + "FROM lots l WHERE l.id = ?", {I(id)});
    if (!r) return std::nullopt;
    return toLot(*r);
}

std::optional<LotRow> Market::lotByNumber(int sessionId, int numLot) {
    auto r = db_.queryOne(std::string(kLotCols) + "FROM lots l WHERE l.session_id = ? AND l.num_lot = ?", {I(sessionId), I(numLot)});
    if (!r) return std::nullopt;
    return toLot(*r);
}

std::vector<GoodRow> Market::goods(int lotId) {
    std::vector<GoodRow> out;
    // The order matters to callers: makeDeal takes the deal's unit from the first good. The id
    // settles equal positions.
    for (auto& r : db_.query("SELECT id, lot_id, position, name_good, sort, size_good, marka, standart, code_tnved, "
                             "okrb, unit, maker, country, base_qty, lot_value, start_price, price FROM goods "
                             "WHERE lot_id = ? ORDER BY position, id",
                             {I(lotId)})) {
        GoodRow g;
        g.id = r.i32(0);
        g.lotId = r.i32(1);
        g.position = r.i32(2);
        g.name = r.text(3);
        g.sort = r.text(4);
        g.size = r.text(5);
        g.marka = r.text(6);
        g.standart = r.text(7);
        g.tnved = r.text(8);
        g.okrb = r.text(9);
        g.unit = r.text(10);
        g.maker = r.text(11);
        g.country = r.text(12);
        g.baseQty = r.real(13);
        g.lotValue = r.real(14);
        g.startPrice = r.real(15);
        g.price = r.real(16);
        out.push_back(std::move(g));
    }
    return out;
}

std::optional<DemandRow> Market::demand(int id) {
    auto r = db_.queryOne(std::string(kDemandCols) + "WHERE id = ?", {I(id)});
    if (!r) return std::nullopt;
    return toDemand(*r);
}

std::optional<DemandRow> Market::demandByAltGood(int goodId) {
    auto r = db_.queryOne(std::string(kDemandCols) + "WHERE alt_good_id = ?", {I(goodId)});
    if (!r) return std::nullopt;
    return toDemand(*r);
}

std::optional<DemandRow> Market::lotDemand(int lotId) {
    auto r = db_.queryOne(std::string(kDemandCols) + "WHERE lot_id = ? AND kind = 0", {I(lotId)});
    if (!r) return std::nullopt;
    return toDemand(*r);
}

std::vector<GoodPrice> Market::demandGoods(int demandId) {
    std::vector<GoodPrice> out;
    // The join is there for the goods' display order; it also leaves out lines whose good no
    // longer exists.
    for (auto& r : db_.query("SELECT dg.good_id, dg.price, dg.lot_value FROM demand_goods dg "
                             "JOIN goods g ON g.id = dg.good_id WHERE dg.demand_id = ? ORDER BY g.position, g.id",
                             {I(demandId)}))
        out.push_back({r.i32(0), r.real(1), r.real(2)});
    return out;
}

std::vector<DemandRow> Market::counterDemands(int lotId) {
    std::vector<DemandRow> out;
    // Standing counter-demands alone: withdrawn ones and those that became a deal have another
    // status.
    for (auto& r : db_.query(std::string(kDemandCols) + "WHERE lot_id = ? AND kind = 2 AND status = 0 ORDER BY id",
                             {I(lotId)}))
        out.push_back(toDemand(r));
    return out;
}

// The premium is a percentage: a start price of 10.00 at premium 5 gives 10.50. A quoted lot falls
// back to the start price when its quotation cannot be converted, for instance because a rate is
// absent.
double Market::unitPrice(const LotRow& lot, const GoodRow& good, double premium) {
    if (lot.quota && !lot.quotaCurrency.empty()) {
        if (auto p = convert(*lot.quota, premium, lot.quotaCurrency, lot.currency)) return *p;
    }
    return roundMoney(good.startPrice * (1 + premium / 100), decimals(lot.currency));
}

Market::Totals Market::totals(const std::vector<GoodPrice>& prices, const VatRow& vat, const std::string& currency) {
    const int dec = decimals(currency);
    const double rate = vatIsNone(vat) ? 0 : vat.value;
    Totals t;
    for (const auto& g : prices) {
        // Value and VAT are rounded per good before summing, so the cost can differ from VAT taken
        // on the total. Three goods of 0.33 x 3 at 20 percent give 0.99 + 0.20 = 1.19 each, 3.57
        // together; VAT on 2.97 as a whole would give 3.56.
        const double a = roundMoney(g.price * g.lotValue, dec);
        t.value += a;
        t.cost += roundMoney(a + roundMoney(a * rate / 100, dec), dec);
    }
    // The addends are already rounded; this removes the binary noise that adding them leaves.
    t.value = roundMoney(t.value, dec);
    t.cost = roundMoney(t.cost, dec);
    return t;
}

std::vector<GoodPrice> Market::currentPrices(const LotRow& lot) {
    // A sold lot is priced as its deal was concluded.
    if (lot.state != 0) {
        std::vector<GoodPrice> out;
        for (auto& r : db_.query("SELECT g.good_id, g.price, g.lot_value FROM deal_goods g JOIN deals d ON d.id = "
                                 "g.deal_id WHERE d.lot_id = ?", {I(lot.id)}))
            out.push_back({r.i32(0), r.real(1), r.real(2)});
        // A lot can leave state 0 without a deal, and a deal can lack goods lines. Both come out
        // empty here and are priced like an open lot.
        if (!out.empty()) return out;
    }
    if (lot.leadDemandId) return demandGoods(lot.leadDemandId);
    std::vector<GoodPrice> out;
    for (const auto& g : goods(lot.id)) out.push_back({g.id, g.price, g.lotValue});
    return out;
}

// Conditions and values grow side by side, and SQLite binds by position, so a new condition must
// add its values in the order of its question marks. The text conditions apply even when the
// caller has no filter, so an unused one needs a pattern such as "%"; an empty pattern matches
// only empty text.
std::vector<LotRow> Market::list(const ListQuery& q, int& total) {
    // Every condition is written here; only values travel from the request, as parameters.
    std::string where = "WHERE l.session_id = ? AND l.state = 0 AND d.kind = 0 ";
    std::vector<SqlValue> params{I(q.sessionId)};
    // The comma operator keeps the condition and its value under the same if; split into two
    // statements without braces, the value would be bound even when the condition is absent.
    if (q.numLot > 0) where += "AND l.num_lot = ? ", params.emplace_back(I(q.numLot));
    if (q.ownerId) where += "AND d.trader_id = ? ", params.emplace_back(I(q.ownerId));
    if (q.bidderId)
        where += "AND EXISTS(SELECT 1 FROM demands o WHERE o.lot_id = l.id AND o.kind IN (1, 2) AND o.status = 0 "
                 "AND o.trader_id = ?) ",
            params.emplace_back(I(q.bidderId));
    if (q.kind == 4) where += "AND d.fund_id IN (SELECT id FROM funds WHERE state = 1) ";
    // Stored reals are compared within half a unit of the third decimal for quantities and of the
    // second for values: a search for 12.5 finds 12.4996 but not 12.499.
    if (q.lotValue > 0) where += "AND abs(l.total_qty - ?) < 0.0005 ", params.emplace_back(q.lotValue);
    if (q.price > 0) where += "AND abs(l.cur_value - ?) < 0.005 ", params.emplace_back(q.price);
    // Texts are compared in lower case on both sides: SQLite's LIKE folds ASCII letters only.
    where += "AND l.title_lc LIKE ? ";
    params.emplace_back(lower(q.name));
    where += "AND (CASE WHEN l.combined > 0 THEN 'сборный' ELSE (SELECT g.sort_lc FROM goods g "
             "WHERE g.lot_id = l.id ORDER BY g.position LIMIT 1) END) LIKE ? ";
    // Combined lots are matched by the fixed word above, other lots by the sort of their first
    // good.
    params.emplace_back(lower(q.sort));
    where += "AND (d.delivery_condition_lc LIKE ? OR lower(d.incoterm) LIKE ?) ";
    // Bound twice, because the condition looks for the same pattern in the delivery condition and
    // in the incoterm.
    params.emplace_back(lower(q.delivery));
    params.emplace_back(lower(q.delivery));
    where += "AND (SELECT g.unit FROM goods g WHERE g.lot_id = l.id ORDER BY g.position LIMIT 1) LIKE ? ";
    params.emplace_back(lower(q.unit));
    where += "AND lower(l.currency) LIKE ? ";
    params.emplace_back(lower(q.currency));

    // The kind = 0 condition pairs a lot with its own demand. Without it the join would also yield
    // a row per bid and counter-demand, repeating lots and inflating the total.
    const std::string from = "FROM lots l JOIN demands d ON d.lot_id = l.id ";
    // Counted with the filters alone, before the page's limit and offset are added to a copy of
    // the parameters.
    total = db_.queryOne("SELECT COUNT(*) " + from + where, params)->i32(0);

    // A column name cannot be bound as a parameter, so the request picks one of these fixed texts
    // by index, and an index out of range means lot number. The lot number as last key keeps equal
    // titles or values in a steady order from page to page.
    static const char* const kOrders[] = {"l.num_lot", "l.title_lc, l.num_lot", "l.cur_value, l.num_lot",
                                          "l.total_qty, l.num_lot"};
    const int order = q.orderBy >= 0 && q.orderBy < 4 ? q.orderBy : 0;
    const std::string select = kLotCols;
    std::vector<SqlValue> page = params;
    page.emplace_back(I(q.size));
    // Frames count from 1: frame 3 of size 20 skips 40 rows. The cast makes the product 64-bit, so
    // large requests do not overflow an int.
    page.emplace_back(I(std::int64_t(q.frame - 1) * q.size));
    std::vector<LotRow> out;
    for (auto& r : db_.query(select + from + where + "ORDER BY " + kOrders[order] + " LIMIT ? OFFSET ?", page))
        out.push_back(toLot(r));
    return out;
}

void Market::refreshLot(int lotId) {
    auto l = lot(lotId);
    auto own = lotDemand(lotId);
    // Without the lot or its own demand there is nothing to compute from, and the stored values
    // stay as they were.
    if (!l || !own) return;
    std::vector<GoodPrice> prices;
    double qty = 0;
    for (const auto& g : goods(lotId)) {
        prices.push_back({g.id, g.price, g.lotValue});
        qty += g.lotValue;
    }
    const auto vatRow = vat(own->vatId).value_or(VatRow{});
    const auto t = totals(prices, vatRow, l->currency);
    // The lot's own demand is repriced from its goods even when a bid leads; the stored value and
    // cost of bids are not recomputed here.
    db_.exec("UPDATE demands SET value = ?, cost = ? WHERE id = ?", {t.value, t.cost, I(own->id)});
    // The leader is the bid with the highest id, not the best price. Withdrawing it therefore
    // hands the lead to the bid before it, and a bid that became a deal (status 2) keeps its
    // place.
    auto lead = db_.queryOne("SELECT id, trader_id, premium, value, cost, placed FROM demands "
                             "WHERE lot_id = ? AND kind = 1 AND status IN (0, 2) ORDER BY id DESC LIMIT 1",
                             {I(lotId)});
    const int bids = db_.queryOne("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 1 AND status IN (0, 2)",
                                  {I(lotId)})->i32(0);
    const int alters = db_.queryOne("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2 AND status = 0",
                                    {I(lotId)})->i32(0);
    // With no bid left, the lot shows its own premium, value and cost again, and last_bid returns
    // to 0. The leader columns must be null rather than 0, because settle selects lots by IS NOT
    // NULL.
    db_.exec("UPDATE lots SET cur_premium = ?, cur_value = ?, cur_cost = ?, total_qty = ?, bid_count = ?, "
             "lead_demand_id = ?, lead_trader_id = ?, alter_count = ?, last_bid = ? WHERE id = ?",
             {lead ? lead->real(2) : own->premium, lead ? lead->real(3) : t.value, lead ? lead->real(4) : t.cost, qty,
              I(bids), lead ? SqlValue(lead->i64(0)) : SqlValue(), lead ? SqlValue(lead->i64(1)) : SqlValue(),
              I(alters), lead ? lead->real(5) : 0.0, I(lotId)});
}

// Goods, lots and alternative goods draw on one range of ids. With maxima of 120, 95 and 131 the
// next id is 132; with all three tables empty it is 1. Nothing is reserved, so insert the row
// before asking for another id.
int Market::nextGoodId() {
    return db_.queryOne("SELECT MAX(m) + 1 FROM (SELECT COALESCE(MAX(id), 0) AS m FROM goods UNION ALL "
                        "SELECT COALESCE(MAX(id), 0) FROM lots UNION ALL SELECT COALESCE(MAX(alt_good_id), 0) "
                        "FROM demands)")
        ->i32(0);
}

// Status and corrected start at 0 whatever d holds. The lower-case copy of the delivery condition
// is what list searches, so code that changes one must change both.
int Market::insertDemand(const DemandRow& d, const std::vector<GoodPrice>& goods) {
    db_.exec("INSERT INTO demands(lot_id, kind, trader_id, client_code, branch_id, fund_id, placed, period, status, "
             "corrected, premium, vat_id, value, cost, alt_good_id, currency, incoterm, location, delivery_condition, "
             "delivery_condition_lc, add_information, maker, country) "
             "VALUES(?, ?, ?, ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {I(d.lotId), I(d.kind), I(d.traderId), d.clientCode, I(d.branchId), I(d.fundId), d.placed, I(d.period),
              d.premium, I(d.vatId), d.value, d.cost, d.altGoodId ? SqlValue(I(d.altGoodId)) : SqlValue(), d.currency,
              d.incoterm, d.location, d.deliveryCondition, lower(d.deliveryCondition), d.addInformation, d.maker,
              d.country});
    // Read before the goods lines are inserted, since those inserts replace the last id.
    const int id = int(db_.lastInsertId());
    // The caller's row has no id yet, and updateDemandTerms finds its row by id.
    DemandRow withId = d;
    withId.id = id;
    updateDemandTerms(withId);
    for (const auto& g : goods)
        db_.exec("INSERT INTO demand_goods(demand_id, good_id, price, lot_value) VALUES(?, ?, ?, ?)",
                 {I(id), I(g.goodId), g.price, g.lotValue});
    return id;
}

// Overwrites the whole set of payment and delivery terms, so start from a row loaded by demand;
// fields left at their defaults would replace stored terms. Prices, status and the delivery
// condition are not touched.
void Market::updateDemandTerms(const DemandRow& d) {
    const auto& pc = d.pc;
    const auto& dp = d.dp;
    db_.exec("UPDATE demands SET pc_deliveries = ?, pc_prepayment = ?, pc_prepayment_term = ?, "
             "pc_prepayment_moment = ?, pc_deferred = ?, pc_deferred_term = ?, pc_deferred_moment = ?, "
             "pc_prepayment_date = ?, pc_deferred_date = ?, usl_opl = ?, dp_term = ?, dp_method = ?, dp_begin = ?, "
             "dp_end = ?, delivery_period = ? WHERE id = ?",
             {I(pc.p_DELIVERIES), I(pc.p_PREPAYMENT), I(pc.p_PREPAYMENT_TERM), I(pc.p_PREPAYMENT_MOMENT),
              I(pc.p_DEFERRED_1), I(pc.p_DEFERRED_TERM_1), I(pc.p_DEFERRED_MOMENT), pc.p_PREPAYMENT_DATE,
              pc.p_DEFERRED_DATE, d.uslOpl, I(dp.p_STAT_TERM), I(dp.p_DELIVERY_METHOD), dp.p_DELIVERY_DATE_BEGIN,
              dp.p_DELIVERY_DATE_END, d.deliveryPeriod, I(d.id)});
}

int Market::settle(int period, double now) {
    // The key holds the period number and no session, so while the setting exists a further call
    // for that period returns 0 in whatever session.
    const std::string key = "settled-period-" + std::to_string(period);
    if (store_.setting(key)) return 0;
    return db_.transaction([&] {
        // Checked again inside the transaction, because another caller may have settled the period
        // after the first, cheaper check.
        if (store_.setting(key)) return 0;
        // Written in the same transaction as the deals, so marker and deals are committed
        // together.
        store_.setSetting(key, std::to_string(now));
        int made = 0;
        for (auto& r : db_.query("SELECT l.id FROM lots l JOIN sessions s ON s.id = l.session_id "
                                 "WHERE s.stage IS NULL AND l.state = 0 AND l.lead_demand_id IS NOT NULL ORDER BY l.id")) {
            const auto l = lot(r.i32(0));
            const auto bid = demand(l->leadDemandId);
            // A lot whose bid cannot be loaded, or that makeDeal declines, stays open and is not
            // counted. The period is marked as settled all the same, so a later call does not
            // retry it.
            if (!bid || makeDeal(*l, *bid, period, now) == 0) continue;
            ++made;
        }
        return made;
    });
}

std::int64_t Market::makeDeal(const LotRow& l, const DemandRow& bid, int period, double now) {
    const auto own = lotDemand(l.id);
    const auto session = store_.session(l.sessionId);
    // Leaves before the first write, so a result of 0 means that nothing was changed.
    if (!own || !session) return 0;
    const auto bidVat = vat(bid.vatId).value_or(VatRow{});
    const auto gs = goods(l.id);
    // In a reversed session the lot's owner buys and the bidder sells; otherwise the owner is the
    // seller. Client codes, maker and country below follow the same choice, the last two coming
    // from the seller's side.
    const bool purchaseLot = session->sessionType == trading::SessionType::Reversed;
    const int seller = purchaseLot ? bid.traderId : own->traderId;
    const int buyer = purchaseLot ? own->traderId : bid.traderId;
    // A counter-demand may ask for its own quantity: the deal is for what the winner asked.
    double qty = 0;
    const auto prices = demandGoods(bid.id);
    for (const auto& g : prices) qty += g.lotValue;
    // A winner without goods lines takes the lot's full quantity. Such a deal also gets no
    // deal_goods rows, which is the case currentPrices falls through on.
    if (prices.empty()) qty = l.totalQty;
    // The largest number, not the count: once the broker deleted a deal, the count repeats one in use.
    const int num =
        db_.queryOne("SELECT COALESCE(MAX(num_deal), 0) + 1 FROM deals WHERE session_id = ?", {I(l.sessionId)})
            ->i32(0);
    // Session 12 and deal 7 give "12-00007". Two ints of at most 11 characters, the dash and the
    // terminator fit in the buffer.
    char reg[32];
    std::snprintf(reg, sizeof reg, "%d-%05d", l.sessionId, num);
    // The price column takes the bid's whole value without VAT, not a unit price; unit prices go
    // to deal_goods. A bid of value 100 and cost 120 at 20 percent stores 100, 120, the VAT amount
    // 20 and the rate text "20". Currency and fund come from the winner, with the lot's currency
    // and the own demand's fund as fallbacks.
    db_.exec("INSERT INTO deals(num_deal, reg_number, session_id, lot_id, demand_id, period, concluded, "
             "seller_trader_id, buyer_trader_id, seller_client, buyer_client, combined, name_good, lot_value, "
             "unit, price, sum_deal, sum_act, act_value, price_step, currency, incoterm, delivery_condition, "
             "delivery_period, usl_opl, location, fund_id, premium, price_quota, quota_currency, maker, "
             "country) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
             "?, ?, ?, ?)",
             {I(num), std::string(reg), I(l.sessionId), I(l.id), I(bid.id), I(period), now, I(seller), I(buyer),
              purchaseLot ? bid.clientCode : own->clientCode, purchaseLot ? own->clientCode : bid.clientCode,
              I(l.combined), l.title, qty, gs.empty() ? std::string() : gs.front().unit, bid.value, bid.cost,
              bid.cost - bid.value, vatText(bidVat), l.priceStep, bid.currency.empty() ? l.currency : bid.currency, own->incoterm,
              own->deliveryCondition, own->deliveryPeriod, own->uslOpl, own->location,
              I(bid.fundId ? bid.fundId : own->fundId), bid.premium, l.quota ? SqlValue(*l.quota) : SqlValue(),
              l.quota ? SqlValue(l.quotaCurrency) : SqlValue(), purchaseLot ? bid.maker : own->maker,
              purchaseLot ? bid.country : own->country});
    // Kept before the goods lines are inserted, as they would replace the last id.
    const I dealId = db_.lastInsertId();
    for (const auto& g : prices)
        db_.exec("INSERT INTO deal_goods(deal_id, good_id, price, lot_value) VALUES(?, ?, ?, ?)",
                 {dealId, I(g.goodId), g.price, g.lotValue});
    // Status 2 keeps a winning bid in refreshLot's count and lead, while an accepted
    // counter-demand drops out of the standing ones.
    db_.exec("UPDATE demands SET status = 2 WHERE id = ?", {I(bid.id)});
    // Leaving state 0 removes the lot from list and from settle's selection, so settle does not
    // turn it into a second deal.
    db_.exec("UPDATE lots SET state = 1, deal_period = ? WHERE id = ?", {I(period), I(l.id)});
    return dealId;
}

} // namespace exchange

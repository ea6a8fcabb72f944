// The stand-in's deals: who sees which deals of the finished session 117 (each firm its own, the broker
// all), the kinds of the list, the count and totals against the store, one deal's record, its goods at the
// deal's prices, the firms and traders of its notice, and another firm's deal refused by every operation.
#include "FloorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using I = std::int64_t;

// Adds the two sides of a comparison to the trading floor fixture: storeDeals reads the expected
// ids straight from the store, list and ids give those the service returned. Both are compared as
// vectors, so the order of the rows is tested along with their presence.
class DealsStandIn : public TradingFloorTest {
protected:
    static constexpr int kFinished = 117;
    static constexpr Who kMakler{"makler", "Makler-1"};

    // Deal ids the store holds for the condition on deal d, traders tb (buyer) and ts (seller), fund f.
    std::vector<int> storeDeals(const std::string& where, const std::vector<exchange::SqlValue>& params = {}) {
        // The condition is pasted into the SQL after an AND, so it must be a constant of the
        // tests, and one with OR needs its own parentheses. Values go through params, one for each
        // question mark. Funds are joined with LEFT JOIN to keep deals that have no fund. The
        // order, lot number and then id, is the one the service's list has to match.
        std::vector<int> out;
        for (auto& r : db().query("SELECT d.id FROM deals d JOIN lots l ON l.id = d.lot_id JOIN traders tb ON "
                                  "tb.id = d.buyer_trader_id JOIN traders ts ON ts.id = d.seller_trader_id LEFT "
                                  "JOIN funds f ON f.id = d.fund_id WHERE d.session_id = 117 AND " + where +
                                      " ORDER BY l.num_lot, d.id",
                                  params))
            out.push_back(r.i32(0));
        return out;
    }
    // Column 0 of a list row is the deal's id. An empty row or a text that is no number throws and
    // so fails the test.
    static std::vector<int> ids(const Rows& rows) {
        std::vector<int> out;
        for (const auto& r : rows) out.push_back(std::stoi(r.at(0)));
        return out;
    }
    static Rows list(IBrovServer& c, int sign, Answer* a = nullptr) {
        // Stands in when the caller passes no Answer. The code and message are then lost and a
        // refused call looks like an empty list, so a test that expects an empty list for a reason
        // should pass its own.
        Answer own;
        Answer& ans = a ? *a : own;
        std::string text;
        c.GetDealsList(sign, text, ans.msg, ans.code);
        return split(text);
    }
    int firmOf(Who w) { return count("SELECT firm_id FROM traders WHERE login = ?", {std::string(w.login)}); }
    // A deal of session 117 in which the firm is neither buyer nor seller.
    int foreignDeal(int firm) {
        const auto d = storeDeals("tb.firm_id <> ? AND ts.firm_id <> ?", {I(firm), I(firm)});
        // 0 means that the firm took part in every deal of the session; a caller has to rule it
        // out before using the number as a foreign deal.
        return d.empty() ? 0 : d.front();
    }
};

TEST_F(DealsStandIn, EachFirmSeesTheDealsItBoughtOrSoldAndTheBrokerSeesAll) {
    // A precondition on the seed: with few or no deals the comparisons below would prove little.
    ASSERT_GE(count("SELECT COUNT(*) FROM deals WHERE session_id = 117"), 15) << "the seed sells most lots of 117";
    for (Who w : {kPetrov, kLukashevich, kZhuk, kKovalev, kSokolova}) {
        auto c = client(w, kFinished);
        Answer a;
        const auto rows = list(*c, 1, &a);
        ASSERT_EQ(a.code, 0) << w.login << ": " << a.msg;
        const int firm = firmOf(w);
        // The parentheses matter: without them the OR would bind more loosely than the session
        // condition before it and let in the firm's sales from other sessions.
        const auto expected = storeDeals("(tb.firm_id = ? OR ts.firm_id = ?)", {I(firm), I(firm)});
        // Two empty lists are equal too, so the firm must have deals for the next check to mean
        // something.
        EXPECT_FALSE(expected.empty()) << w.login;
        EXPECT_EQ(ids(rows), expected) << w.login;
    }
    auto makler = client(kMakler, kFinished);
    // storeDeals needs some condition after its AND; this one is true for each row and so selects
    // the whole session.
    EXPECT_EQ(ids(list(*makler, 1)), storeDeals("1 = 1"));
    // The live session has no deals yet; its list is empty, not another session's.
    auto petrov = client(kPetrov);
    EXPECT_TRUE(list(*petrov, 1).empty());
}

TEST_F(DealsStandIn, TheStateFundsKindAndUnknownKinds) {
    auto makler = client(kMakler, kFinished);
    // A deal without a fund has NULL for the state after the LEFT JOIN; COALESCE turns it into 0,
    // so it counts as not paid from state funds.
    const auto state = storeDeals("COALESCE(f.state, 0) = 1");
    ASSERT_FALSE(state.empty());
    EXPECT_EQ(ids(list(*makler, 4)), state);
    auto zhuk = client(kZhuk, kFinished);
    const int firm = firmOf(kZhuk);
    // Kind 4 narrows the caller's own deals and does not replace the firm's limit: both conditions
    // have to hold.
    EXPECT_EQ(ids(list(*zhuk, 4)), storeDeals("(tb.firm_id = ? OR ts.firm_id = ?) AND COALESCE(f.state, 0) = 1",
                                              {I(firm), I(firm)}));
    // The values next to the accepted 1 and 4, with zero and a negative one. The list and the
    // count must refuse the same kinds.
    for (int sign : {0, 2, 3, 5, -1}) {
        Answer a;
        EXPECT_TRUE(list(*makler, sign, &a).empty());
        EXPECT_EQ(a.code, 1) << sign;
        EXPECT_EQ(a.msg, "Неизвестный вид сделок: " + std::to_string(sign) + " (1 — свои, 4 — за государственные средства)");
        int n = -1;
        double sum = -1, qty = -1;
        makler->GetDealsCount(sign, "т", "933", n, sum, qty, a.msg, a.code);
        EXPECT_EQ(a.code, 1) << sign;
    }
}

TEST_F(DealsStandIn, ListRowsCarryTheColumnsTheTerminalReads) {
    auto makler = client(kMakler, kFinished);
    const auto rows = list(*makler, 1);
    ASSERT_FALSE(rows.empty());
    // The branches in the loop depend on what the seed holds. These flags record which of them
    // ran, and the check after the loop fails if one never did.
    bool sawCombined = false, sawSingle = false, sawNoVat = false;
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 22u);
        // The row is looked up again by its own id, so each column is compared with the stored
        // deal whatever place the row has in the list.
        auto d = db().queryOne("SELECT d.reg_number, l.num_lot, d.buyer_trader_id, d.seller_trader_id, d.combined, "
                               "d.act_value, d.currency, d.unit FROM deals d JOIN lots l ON l.id = d.lot_id WHERE d.id = ?",
                               {I(std::stoi(r[0]))});
        ASSERT_TRUE(d);
        EXPECT_EQ(r[2], d->text(0));
        EXPECT_EQ(r[1], std::to_string(d->i32(1)));
        EXPECT_EQ(r[5], std::to_string(d->i32(2)));
        EXPECT_EQ(r[6], std::to_string(d->i32(3)));
        EXPECT_EQ(r[11], d->text(6));
        EXPECT_EQ(r[10], d->text(7));
        // The store keeps a number in combined, while the list carries only a flag: anything above
        // 0 becomes "1".
        const bool combined = d->i32(4) > 0;
        EXPECT_EQ(r[12], combined ? "1" : "0");
        if (combined) {
            sawCombined = true;
            EXPECT_EQ(r[13], "сборный");
            EXPECT_EQ(r[14], "");
        } else {
            sawSingle = true;
            EXPECT_FALSE(r[14].empty()) << "the good's sort";
            EXPECT_FALSE(r[16].empty()) << "the good's size";
        }
        // The list shows the value for "no VAT" as a dash; other values pass through as the store
        // has them.
        if (d->text(5) == "Без НДС") {
            sawNoVat = true;
            EXPECT_EQ(r[18], "-");
        } else {
            EXPECT_EQ(r[18], d->text(5));
        }
    }
    EXPECT_TRUE(sawCombined && sawSingle && sawNoVat);
}

TEST_F(DealsStandIn, CountAndTotalsFollowTheListTheUnitAndTheCurrency) {
    auto makler = client(kMakler, kFinished);
    const int all = int(list(*makler, 1).size());
    // Totals from the store: values in BYN by the rate table; quantities of one unit only.
    auto sumIn = [&](double perUnit) {
        // Each deal is converted and rounded to two decimals before it is added, so the total is a
        // sum of rounded values. Rounding only the sum could differ by some hundredths. per_unit
        // is the rate of the deal's currency in BYN and perUnit that of the target: 1000 BYN at
        // 3.215 is 311.0419, which adds 311.04.
        double s = 0;
        for (auto& r : db().query("SELECT d.sum_deal, r.per_unit FROM deals d JOIN rates r ON r.code = d.currency "
                                  "WHERE d.session_id = 117"))
            s += std::round(r.real(0) * r.real(1) / perUnit * 100) / 100;
        return s;
    };
    auto qtyOf = [&](const std::string& unit) {
        // An aggregate without GROUP BY gives one row even when nothing matches, so the result is
        // used without a check; COALESCE turns the NULL sum of no rows into 0.
        return db().queryOne("SELECT COALESCE(SUM(lot_value), 0) FROM deals WHERE session_id = 117 AND unit = ?", {unit})
            ->real(0);
    };
    ASSERT_GT(qtyOf("м"), 0) << "deals in two units";
    // One choice of unit and currency with the totals it should give. 933 and BYN name the same
    // currency, so both expect the sum at rate 1.
    struct Case { std::string unit, currency; double sum, qty; };
    const Case cases[] = {
        {"т", "933", sumIn(1), qtyOf("т")},
        {"м", "BYN", sumIn(1), qtyOf("м")},
        {"т", "840", sumIn(3.215), qtyOf("т")},
        {"", "933", sumIn(1), 0},   // no unit chosen: no quantity total
        {"шт", "", 0, 0},           // no currency: no value total
    };
    for (const auto& c : cases) {
        Answer a;
        // The outputs start at -1, so an expected 0 passes only if the call wrote it. The number
        // of deals is the same in each case: unit and currency choose the totals and do not filter
        // the list.
        int n = -1;
        double sum = -1, qty = -1;
        makler->GetDealsCount(1, c.unit, c.currency, n, sum, qty, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        EXPECT_EQ(n, all) << c.unit << " " << c.currency;
        EXPECT_NEAR(sum, c.sum, 0.011) << c.unit << " " << c.currency;
        EXPECT_DOUBLE_EQ(qty, c.qty) << c.unit << " " << c.currency;
    }
    Answer a;
    int n = 0;
    double sum = 0, qty = 0;
    // An unknown currency is refused, unlike the empty one above, which gives a zero total without
    // an error.
    makler->GetDealsCount(1, "т", "XYZ", n, sum, qty, a.msg, a.code);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.msg, "Валюта «XYZ» не найдена");

    // The units of the caller's deals, each once, with its name.
    std::string text;
    makler->GetDealsEdIzmList(1, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    const auto units = split(text);
    std::set<std::string> got;
    for (const auto& u : units) {
        ASSERT_EQ(u.size(), 2u);
        EXPECT_EQ(u[1], db().queryOne("SELECT name FROM units WHERE code = ?", {u[0]})->text(0));
        got.insert(u[0]);
    }
    // A unit listed twice would shrink the set but not the vector, so equal sizes mean that each
    // unit came once.
    EXPECT_EQ(units.size(), got.size());
    EXPECT_EQ(got, (std::set<std::string>{"м", "т"}));
}

TEST_F(DealsStandIn, OneDealsRecordAndItsGoodsAtTheDealsPrices) {
    auto makler = client(kMakler, kFinished);
    // Runs once for a lot of one good without a quotation and once for a combined lot, since their
    // goods are priced and listed differently.
    for (const char* kind : {"d.combined = 0 AND l.quota IS NULL", "d.combined > 0"}) {
        const auto found = storeDeals(kind);
        ASSERT_FALSE(found.empty()) << kind;
        const int id = found.front();
        TDealInfo di;
        // The record goes both ways: the id set here is the request, and the call fills the other
        // fields.
        di.p_ID_Deal = id;
        Answer a;
        makler->GetDealInfo(di, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        auto d = db().queryOne("SELECT d.reg_number, l.num_lot, d.lot_id, d.combined, d.sum_deal, d.sum_act, "
                               "d.act_value, d.currency, d.lot_value, d.usl_opl, d.delivery_period, d.location "
                               "FROM deals d JOIN lots l ON l.id = d.lot_id WHERE d.id = ?", {I(id)});
        EXPECT_EQ(di.p_ID_Deal, id);
        EXPECT_EQ(di.p_REG_NUMBER, d->text(0));
        EXPECT_EQ(di.p_NUM_DEAL, d->i32(1));
        EXPECT_EQ(di.p_ID_GOOD, d->i32(2));
        EXPECT_EQ(di.p_COMBINED_LOT, d->i32(3) > 0 ? 1 : 0);
        EXPECT_DOUBLE_EQ(di.p_SUM_DEAL, d->real(4));
        EXPECT_NEAR(di.p_SUM_ACT, d->real(5), 0.005);
        EXPECT_EQ(di.p_ACT_Value, d->text(6));
        EXPECT_EQ(di.p_VALUTA, d->text(7));
        EXPECT_DOUBLE_EQ(di.p_LOT_VALUE, d->real(8));
        EXPECT_EQ(di.p_USL_OPL, d->text(9));
        EXPECT_EQ(di.p_DELIVERY_PERIOD, d->text(10));
        EXPECT_EQ(di.p_LOCATION, d->text(11));
        EXPECT_FALSE(di.p_FULL_NAME.empty());
        EXPECT_FALSE(di.p_NAME_FINANCE.empty());

        // The notice's record is the same.
        TDealInfo params;
        // Starts from a blank record and passes the id as an argument of its own, so the equality
        // below also shows that the two operations fill the same fields.
        makler->GetDealParamsByID(id, params, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        EXPECT_EQ(params, di);

        std::string text;
        // p_ID_GOOD holds the lot's id, as checked above, and the goods are asked for by it. In
        // this session they must come with the deal's prices from deal_goods.
        makler->GetCombDemandInfo(di.p_ID_GOOD, text, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        const auto goods = split(text);
        EXPECT_EQ(int(goods.size()), count("SELECT COUNT(*) FROM deal_goods WHERE deal_id = ?", {I(id)}));
        double value = 0;
        for (const auto& g : goods) {
            auto dg = db().queryOne("SELECT price, lot_value FROM deal_goods WHERE deal_id = ? AND good_id = ?",
                                    {I(id), I(std::stoi(g.at(0)))});
            ASSERT_TRUE(dg) << "a good of the deal: " << g.at(0);
            // Column 5 is the price and column 18 the quantity. A field that cannot be read as a
            // number becomes -1 and fails the comparison instead of ending the test with an
            // exception.
            EXPECT_DOUBLE_EQ(textfield::tryFloat(g.at(5)).value_or(-1), dg->real(0));
            EXPECT_DOUBLE_EQ(textfield::tryFloat(g.at(18)).value_or(-1), dg->real(1));
            // Each good's value is rounded to two decimals before it is added, as in 2.5 x 10.333
            // = 25.8325, which adds 25.83. The sum has to meet the price of the whole deal.
            value += std::round(dg->real(0) * dg->real(1) * 100) / 100;
        }
        EXPECT_NEAR(value, db().queryOne("SELECT price FROM deals WHERE id = ?", {I(id)})->real(0), 0.005);
    }
}

TEST_F(DealsStandIn, TheNoticesFirmsAndTradersOfADeal) {
    // Trader 1 is the seller who logs in below, so his firm is a party to the deal and may read
    // its details.
    const auto found = storeDeals("ts.id = 1");
    ASSERT_FALSE(found.empty());
    const int id = found.front();
    auto kovalev = client(kKovalev, kFinished);
    Answer a;
    std::string text;
    kovalev->GetFirmsParamsByDeal(id, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    std::map<int, std::vector<std::string>> kinds;
    // Rows are keyed by the number in their first column, so the checks do not depend on their
    // order; at() throws if a kind is absent.
    for (const auto& r : split(text)) kinds[std::stoi(r.at(0))] = r;
    auto d = db().queryOne("SELECT tb.firm_id, d.buyer_client, d.seller_client, d.buyer_trader_id FROM deals d JOIN "
                           "traders tb ON tb.id = d.buyer_trader_id WHERE d.id = ?", {I(id)});
    auto firm = [&](int f) { return db().queryOne("SELECT unp, name FROM firms WHERE id = ?", {I(f)}); };
    EXPECT_EQ(kinds.at(1).at(1), firm(d->i32(0))->text(0));
    // rfind with position 0 tries only the start of the text, so a result of 0 means that it
    // begins with the firm's name.
    EXPECT_EQ(kinds.at(1).at(2).rfind(firm(d->i32(0))->text(1), 0), 0u) << "the buyer's details start with its name";
    EXPECT_EQ(kinds.at(2).at(1), firm(1)->text(0));
    EXPECT_EQ(kinds.at(3).at(1), d->text(1));
    EXPECT_EQ(kinds.at(4).at(1), d->text(2));
    EXPECT_EQ(kinds.at(6).at(1), "Сбытовой склад готовой продукции, г. Жлобин") << "the seller's branch";
    EXPECT_EQ(kinds.count(5), 1u) << "the buyer's branch";

    kovalev->GetTradersParamsByDeal(id, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    const auto traders = split(text);
    // The buyer's row comes first, marked 1, then the seller's, marked 2.
    ASSERT_EQ(traders.size(), 2u);
    EXPECT_EQ(traders[0].at(0), "1");
    EXPECT_EQ(traders[0].at(1),
              db().queryOne("SELECT full_name FROM traders WHERE id = ?", {I(d->i32(3))})->text(0));
    EXPECT_EQ(traders[1].at(0), "2");
    EXPECT_EQ(traders[1].at(1), "Ковалёв Андрей Николаевич");
    EXPECT_EQ(traders[1].at(2), "ТР-0001");
}

TEST_F(DealsStandIn, AnotherFirmsDealIsRefusedByEveryOperation) {
    for (Who w : {kPetrov, kKovalev}) {
        auto c = client(w, kFinished);
        const int other = foreignDeal(firmOf(w));
        // Without this, a seed in which the firm took part in each deal would give 0 and the
        // refusal would be tested on no real deal.
        ASSERT_GT(other, 0);
        const std::string refusal = "Сделка № " + std::to_string(other) + " не найдена среди сделок вашей организации";
        // The same for a deal that does not exist: a number tells nothing of other firms.
        const std::string missing = "Сделка № 99999 не найдена среди сделок вашей организации";
        for (const auto& [deal, text] : {std::pair{other, refusal}, std::pair{99999, missing}}) {
            Answer a;
            TDealInfo di;
            // Only the id is set, so the empty registration number below shows that a refusal
            // leaks nothing of the deal into the record.
            di.p_ID_Deal = deal;
            c->GetDealInfo(di, a.msg, a.code);
            EXPECT_EQ(a.code, 1) << w.login;
            EXPECT_EQ(a.msg, text);
            EXPECT_TRUE(di.p_REG_NUMBER.empty());
            c->GetDealParamsByID(deal, di, a.msg, a.code);
            EXPECT_EQ(a.msg, text);
            std::string out;
            c->GetFirmsParamsByDeal(deal, out, a.msg, a.code);
            EXPECT_EQ(a.msg, text);
            EXPECT_TRUE(out.empty());
            c->GetTradersParamsByDeal(deal, out, a.msg, a.code);
            EXPECT_EQ(a.msg, text);
            EXPECT_TRUE(out.empty());
        }
    }
    // The broker sees another firm's deal; a deal of another session is not found even for him.
    auto makler = client(kMakler, kFinished);
    Answer a;
    TDealInfo di;
    di.p_ID_Deal = foreignDeal(firmOf(kPetrov));
    makler->GetDealInfo(di, a.msg, a.code);
    EXPECT_EQ(a.code, 0) << a.msg;
    // The broker again, now in the live session. The id that was just found in session 117 must
    // not be found here, and the message speaks of the session, not of an organisation.
    auto live = client(kMakler);
    live->GetDealInfo(di, a.msg, a.code);
    EXPECT_EQ(a.code, 1);
    EXPECT_EQ(a.msg, "Сделка № " + std::to_string(di.p_ID_Deal) + " не найдена в этой торговой сессии");
}

TEST_F(DealsStandIn, ACallWithoutALiveKeyIsRefused) {
    auto c = client(kPetrov, kFinished);
    // The header comes from a real login and only its key is replaced, so the trader and the
    // session stay as they were. Code 2 sets this refusal apart from the 1 of a wrong request.
    auto h = headerOf(login(kPetrov.login, kPetrov.password), kFinished);
    h.SessionKey = "0000";
    c->setHeader(h);
    Answer a;
    const auto rows = list(*c, 1, &a);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(a.code, 2);
}

TEST_F(DealsStandIn, ADealConcludedOnTheLiveFloorIsListedForTheBuyerAtItsBidsPrices) {
    auto petrov = client(kPetrov);
    auto kovalev = client(kKovalev);
    auto zhuk = client(kZhuk);
    // A combined lot of the seller who also looks at the list below; its bid stores a price for
    // each good in demand_goods, which the end of the test compares.
    const auto lot = pick(118, "l.combined > 0 AND d.trader_id = 1");
    ASSERT_GT(lot.lotId, 0);
    // The order matters: the period has to be active before the bid, and the deal comes into being
    // only when the clock passes the period's end.
    periodActive(2);
    const auto sent = bid(*petrov, lot, lot.premium + lot.step);
    ASSERT_EQ(sent.a.code, 0) << sent.a.msg;
    ex.control().advance(600); // period 2 runs out
    const auto rows = list(*petrov, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(1), std::to_string(lot.numLot));
    EXPECT_EQ(rows[0].at(5), std::to_string(idOf(kPetrov)));
    EXPECT_EQ(ids(list(*kovalev, 1)), ids(rows)) << "the seller sees it too";
    EXPECT_TRUE(list(*zhuk, 1).empty()) << "another buyer does not";

    TDealInfo di;
    di.p_ID_Deal = std::stoi(rows[0].at(0));
    Answer a;
    petrov->GetDealInfo(di, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    std::string text;
    petrov->GetCombDemandInfo(di.p_ID_GOOD, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    for (const auto& g : split(text)) {
        // The bid's own goods, found by the id the bid returned: the deal has to keep these prices
        // and not the lot's start prices.
        auto bidGood = db().queryOne("SELECT price FROM demand_goods WHERE demand_id = ? AND good_id = ?",
                                     {I(sent.demand), I(std::stoi(g.at(0)))});
        ASSERT_TRUE(bidGood);
        EXPECT_DOUBLE_EQ(textfield::tryFloat(g.at(5)).value_or(-1), bidGood->real(0));
    }
}

} // namespace

// The demand list, the details of a demand and the currency conversion of the stand-in's trading floor,
// through the terminal's IBrovServer proxy, checked against what the store holds.
#include "FloorFixture.h"

#include "exchange/TradingService.h"
#include "soap/Errors.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

using namespace exchange;
using I = std::int64_t;

// Guards the seed that the other tests lean on. They pick lots by condition, so a seed without
// such lots would make them fail far from the cause or check nothing.
TEST_F(TradingFloorTest, TheSeedHasTheLotsTheFloorNeeds) {
    EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE session_id = 118"), 300);
    EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE session_id = 45"), 20);
    // Combined lots of 2 to 30 goods; single lots have exactly one.
    EXPECT_EQ(count("SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM goods g JOIN lots l ON l.id = g.lot_id "
                    "WHERE l.combined > 0 GROUP BY l.id)"), 30);
    EXPECT_EQ(count("SELECT MIN(n) FROM (SELECT COUNT(*) AS n FROM goods g JOIN lots l ON l.id = g.lot_id "
                    "WHERE l.combined > 0 GROUP BY l.id)"), 2);
    // combined is 0 for a single lot and otherwise the number of its goods. Both directions are
    // checked by counting the lots that break the rule, which must be none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM lots l WHERE combined > 0 AND combined <> "
                    "(SELECT COUNT(*) FROM goods g WHERE g.lot_id = l.id)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM lots l WHERE combined = 0 AND "
                    "(SELECT COUNT(*) FROM goods g WHERE g.lot_id = l.id) <> 1"), 0);
    EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE session_id = 45 AND combined > 0"), 1);
    // Quoted lots, foreign currencies, "Без НДС", state funds, several owners on each side.
    EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE quota IS NOT NULL AND quota_currency IN ('USD', 'EUR')"), 5);
    EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE currency <> 'BYN'"), 3);
    for (int vat : {1, 2, 4})
        EXPECT_GE(count("SELECT COUNT(*) FROM demands WHERE kind = 0 AND vat_id = ?", {I(vat)}), 1) << vat;
    EXPECT_GE(count("SELECT COUNT(*) FROM demands d JOIN lots l ON l.id = d.lot_id WHERE l.session_id = 45 AND "
                    "d.kind = 0 AND d.vat_id = 4"), 1);
    EXPECT_GE(count("SELECT COUNT(*) FROM demands WHERE kind = 0 AND fund_id IN (SELECT id FROM funds WHERE state = 1)"), 10);
    // Counts the owners of demands by the trader's direction: in session 118 two different traders
    // of direction 2, and in session 45 three of direction 1.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT d.trader_id) FROM demands d JOIN lots l ON l.id = d.lot_id "
                    "JOIN traders t ON t.id = d.trader_id WHERE l.session_id = 118 AND t.direction = 2"), 2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT d.trader_id) FROM demands d JOIN lots l ON l.id = d.lot_id "
                    "JOIN traders t ON t.id = d.trader_id WHERE l.session_id = 45 AND t.direction = 1"), 3);
    // Lot 5 of session 118 starts with two counter-demands and no bid.
    EXPECT_EQ(count("SELECT alter_count FROM lots WHERE session_id = 118 AND num_lot = 5"), 2);
    // Counter-demands and bids are counted apart, so the two counter-demands must not show up as
    // bids.
    EXPECT_EQ(count("SELECT bid_count FROM lots WHERE session_id = 118 AND num_lot = 5"), 0);
    // The names are in lower case because they are matched against title_lc; the percent signs on
    // both sides let the name stand anywhere in the title.
    for (const char* name : {"арматура", "лист стальной горячекатаный", "труба профильная", "швеллер", "уголок", "катанка"})
        EXPECT_GE(count("SELECT COUNT(*) FROM lots WHERE title_lc LIKE ?", {std::string("%") + name + "%"}), 1) << name;
}

TEST_F(TradingFloorTest, SeededTermsReadAsTheServerComposesThem) {
    auto c = client(kKovalev);
    std::set<int> seen;
    // Takes one demand, the one with the lowest id, for each distinct pair of payment and delivery
    // texts, so each wording in the seed is checked once.
    for (auto& r : db().query("SELECT MIN(id) FROM demands WHERE kind = 0 GROUP BY usl_opl, delivery_period")) {
        const auto d = details(*c, r.i32(0));
        ASSERT_EQ(d.a.code, 0) << d.a.msg;
        // Copies, because d is const and both calls write the composed text back into the
        // structure they are given. The result is compared with the text stored in the demand, so
        // the seed and the server have to word the terms alike.
        TPaymentCondition pc = d.pc;
        TDeliveryPeriod dp = d.dp;
        Answer a;
        c->GetPaymentConditionText(pc, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        EXPECT_EQ(pc.p_P_C_TEXT, d.di.p_USL_OPL);
        c->GetDeliveryPeriodText(dp, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        EXPECT_EQ(dp.p_D_P_TEXT, d.di.p_DELIVERY_PERIOD);
        seen.insert(r.i32(0));
    }
    // Too few distinct pairs would leave most wordings untested.
    EXPECT_GE(seen.size(), 4u);
}

TEST_F(TradingFloorTest, ListRowsCarryTheColumnsTheReaderTakes) {
    auto c = client(kPetrov);
    const auto p = page(*c);
    ASSERT_EQ(p.a.code, 0) << p.a.msg;
    // A page requested without a filter has 50 rows; the session has more lots than that, so the
    // first page is full.
    ASSERT_EQ(p.rows.size(), 50u);
    const int total = count("SELECT COUNT(*) FROM lots WHERE session_id = 118");
    for (const auto& r : p.rows) {
        ASSERT_EQ(r.size(), 32u);
        // Column 27 repeats the size of the whole list on each row, not the number of rows on this
        // page.
        EXPECT_EQ(std::stoi(r[27]), total);
        const int lotId = std::stoi(r[0]);
        // kind = 0 selects the demand the lot was put up with and leaves out later bids, so the
        // query gives the demand whose id stands in column 1.
        auto l = db().queryOne("SELECT l.num_lot, l.combined, l.title, d.id, d.vat_id, l.currency, d.incoterm "
                               "FROM lots l JOIN demands d ON d.lot_id = l.id AND d.kind = 0 WHERE l.id = ?",
                               {I(lotId)});
        ASSERT_TRUE(l);
        EXPECT_EQ(std::stoi(r[1]), l->i32(3));
        EXPECT_EQ(std::stoi(r[5]), l->i32(0));
        EXPECT_EQ(std::stoi(r[12]), l->i32(1));
        if (l->i32(1) > 0) {
            EXPECT_EQ(r[6], l->text(2)); // a combined lot's own name
        }
        // Comparing two conditions tests both directions: the dash stands there for VAT id 4 and
        // must not for another id.
        EXPECT_EQ(r[25] == "-", l->i32(4) == 4) << "VAT column of lot " << r[5];
        EXPECT_EQ(r[16], l->text(5));
        EXPECT_EQ(r[23], l->text(6));
        EXPECT_EQ(r[19], "0"); // no bids yet
        EXPECT_TRUE(r[3].empty()); // no countdown without a bid
    }
}

namespace {
// One lot as the test's own filter sees it. The rows are filled by position in braces, so the
// order of the fields counts: both ints, then the six strings, then the two doubles. It differs
// from the order of the query's columns, and a field moved here must be moved there too.
struct LotFacts {
    int num = 0, fundState = 0;
    std::string title, currency, unit, incoterm, condition, sort;
    double value = 0, qty = 0;
};
} // namespace

TEST_F(TradingFloorTest, TheServerFiltersOrdersAndPagesTheList) {
    // The oracle: every lot of the session with what the filters look at, matched here in C++.
    std::vector<LotFacts> all;
    // Joining only the good at position 1 keeps one row for each lot; without it a lot of 30 goods
    // would come 30 times. The sort of a combined lot is replaced by the word its list row shows.
    for (auto& r : db().query("SELECT l.num_lot, l.title, l.currency, g.unit, d.incoterm, d.delivery_condition, "
                              "l.cur_value, l.total_qty, COALESCE(f.state, 0), CASE WHEN l.combined > 0 THEN 'сборный' "
                              "ELSE g.sort END FROM lots l JOIN demands d ON d.lot_id = l.id AND d.kind = 0 "
                              "JOIN goods g ON g.lot_id = l.id AND g.position = 1 LEFT JOIN funds f ON f.id = d.fund_id "
                              "WHERE l.session_id = 118 ORDER BY l.num_lot"))
        all.push_back({r.i32(0), r.i32(8), r.text(1), r.text(2), r.text(3), r.text(4), r.text(5), r.text(9),
                       r.real(6), r.real(7)});
    // The paging below rests on this number: 320 lots at 50 a page make six full pages and a
    // seventh with 20. It also makes the index 41 below valid.
    ASSERT_EQ(all.size(), 320u);
    // Compares through QString because the texts are Cyrillic in UTF-8, whose letter case plain
    // std::string functions do not handle.
    auto has = [](const std::string& text, const char* part) {
        return QString::fromStdString(text).contains(QString::fromUtf8(part), Qt::CaseInsensitive);
    };
    // Gives the quantity and price filters values that exist, so those cases are sure to match at
    // least this lot.
    const auto& someLot = all[41];
    using Pred = std::function<bool(const LotFacts&)>;
    using Less = std::function<bool(const LotFacts&, const LotFacts&)>;
    const Less byNum = [](const LotFacts& a, const LotFacts& b) { return a.num < b.num; };
    // One filter stated twice: set fills the request for the server, while keep and order say in
    // C++ which lots should come back and in which order.
    struct Case {
        const char* what;
        std::function<void(Filter&)> set;
        Pred keep;
        Less order;
    };
    // The percent signs are the wildcards the filter texts carry: on both sides for a match
    // anywhere, at the end only for a prefix. The quoting case expects no lots, since the text
    // must be searched for as it stands and not become part of the query.
    const Case cases[] = {
        {"everything", [](Filter&) {}, [](const LotFacts&) { return true; }, byNum},
        {"lot number", [](Filter& f) { f.numLot = 37; }, [](const LotFacts& l) { return l.num == 37; }, byNum},
        {"name, lower case", [](Filter& f) { f.name = "%арматура%"; }, [&](const LotFacts& l) { return has(l.title, "арматура"); }, byNum},
        {"name, upper case", [](Filter& f) { f.name = "%АРМАТУРА%"; }, [&](const LotFacts& l) { return has(l.title, "арматура"); }, byNum},
        {"name as a prefix", [](Filter& f) { f.name = "труба%"; }, [&](const LotFacts& l) { return QString::fromStdString(l.title).startsWith(QString::fromUtf8("Труба")); }, byNum},
        {"quoting stays text", [](Filter& f) { f.name = "%' OR 1=1 --%"; }, [](const LotFacts&) { return false; }, byNum},
        {"sort of the good", [](Filter& f) { f.sort = "%сборный%"; }, [](const LotFacts& l) { return l.sort == "сборный"; }, byNum},
        {"currency", [](Filter& f) { f.currency = "%usd%"; }, [](const LotFacts& l) { return l.currency == "USD"; }, byNum},
        {"unit", [](Filter& f) { f.unit = "%м%"; }, [](const LotFacts& l) { return l.unit == "м"; }, byNum},
        {"delivery term code", [](Filter& f) { f.delivery = "%DAP%"; }, [](const LotFacts& l) { return l.incoterm == "DAP"; }, byNum},
        {"delivery condition text", [](Filter& f) { f.delivery = "%ЖЕЛЕЗНОДОРОЖНЫМ%"; }, [&](const LotFacts& l) { return has(l.condition, "железнодорожным"); }, byNum},
        {"state funds", [](Filter& f) { f.kind = 4; }, [](const LotFacts& l) { return l.fundState == 1; }, byNum},
        {"quantity", [&](Filter& f) { f.lotValue = someLot.qty; }, [&](const LotFacts& l) { return std::fabs(l.qty - someLot.qty) < 1e-6; }, byNum},
        {"price without VAT", [&](Filter& f) { f.price = someLot.value; }, [&](const LotFacts& l) { return std::fabs(l.value - someLot.value) < 0.005; }, byNum},
        {"two filters at once", [](Filter& f) { f.name = "%труба%"; f.delivery = "%FCA%"; },
         [&](const LotFacts& l) { return has(l.title, "труба") && l.incoterm == "FCA"; }, byNum},
        {"ordered by name", [](Filter& f) { f.orderBy = 1; }, [](const LotFacts&) { return true; },
         [](const LotFacts& a, const LotFacts& b) {
             // Titles are compared in lower case by their UTF-8 bytes, which is the order of code
             // points and not that of a dictionary: ё comes after я. Equal titles fall back to the
             // lot number, so the order is fully determined.
             const QString x = QString::fromStdString(a.title).toLower(), y = QString::fromStdString(b.title).toLower();
             return x != y ? x.toStdString() < y.toStdString() : a.num < b.num;
         }},
        {"ordered by price", [](Filter& f) { f.orderBy = 2; }, [](const LotFacts&) { return true; },
         [](const LotFacts& a, const LotFacts& b) { return a.value != b.value ? a.value < b.value : a.num < b.num; }},
        {"ordered by quantity", [](Filter& f) { f.orderBy = 3; }, [](const LotFacts&) { return true; },
         [](const LotFacts& a, const LotFacts& b) { return a.qty != b.qty ? a.qty < b.qty : a.num < b.num; }},
        {"unknown order is by number", [](Filter& f) { f.orderBy = 9; }, [](const LotFacts&) { return true; }, byNum},
    };
    auto c = client(kZhuk);
    for (const auto& cs : cases) {
        std::vector<LotFacts> want;
        std::copy_if(all.begin(), all.end(), std::back_inserter(want), cs.keep);
        // The expected list is filtered and sorted whole and cut into pages afterwards, so a
        // server that sorted only within a page would be caught.
        std::stable_sort(want.begin(), want.end(), cs.order);
        // The first page, the one after it and the last that an unfiltered list has. For narrow
        // filters the later pages are expected to be empty.
        for (int frame : {1, 2, 7}) {
            Filter f;
            cs.set(f);
            f.frame = frame;
            const auto p = page(*c, f);
            ASSERT_EQ(p.a.code, 0) << cs.what << ": " << p.a.msg;
            std::vector<int> expected;
            // Page n covers the indexes from (n-1) x 50 up to, but not including, n x 50. For page
            // 7 of all lots that is 300 to 349, and the end of the list stops it after 319.
            for (std::size_t i = std::size_t(frame - 1) * 50; i < want.size() && i < std::size_t(frame) * 50; ++i)
                expected.push_back(want[i].num);
            EXPECT_EQ(p.lots(), expected) << cs.what << ", page " << frame;
            // The total travels in the rows, so an empty page has none to check.
            if (!p.rows.empty()) {
                EXPECT_EQ(p.total(), int(want.size())) << cs.what;
            }
        }
    }
    // Past the last page: no rows; a page size the server does not serve is refused.
    Filter past;
    // Page 8 would begin at index 350, beyond the 320 lots.
    past.frame = 8;
    EXPECT_TRUE(page(*c, past).rows.empty());
    // Values just outside both ends of the allowed range, 0 and 501, and a negative one.
    for (int size : {0, -5, 501}) {
        Filter f;
        f.size = size;
        const auto p = page(*c, f);
        EXPECT_EQ(p.a.code, kErrRefused) << size;
        EXPECT_EQ(p.a.msg, "Размер страницы должен быть от 1 до 500 строк");
    }
}

TEST_F(TradingFloorTest, OwnListsAreTheCallersWhateverTraderTheRequestNames) {
    auto seller = client(kKovalev);
    auto buyer = client(kPetrov);
    const int kovalevLots = count("SELECT COUNT(*) FROM demands d JOIN lots l ON l.id = d.lot_id "
                                  "WHERE l.session_id = 118 AND d.kind = 0 AND d.trader_id = ?", {I(idOf(kKovalev))});
    // More than one page of 50, so the request for 500 rows below also shows that the list is not
    // cut at the usual size.
    ASSERT_GT(kovalevLots, 50);
    std::string text, msg;
    int code = -1;
    // The request names another trader: the list is still the caller's.
    seller->GetOwnFilterDemands(500, idOf(kPetrov), 1, 0, 0, 0, 0, "%%", "%%", "%%", "%%", "%%", text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    const auto rows = split(text);
    EXPECT_EQ(int(rows.size()), kovalevLots);
    // Column 15 is the owner's trader id. It is checked on each row, since the right number of
    // rows could still hold another trader's lots.
    for (const auto& r : rows) EXPECT_EQ(std::stoi(r[15]), idOf(kKovalev));

    // The buyer's list also names another trader, one who does own lots. It has to be empty all
    // the same, because the caller has no bids yet.
    buyer->GetOwnBuyFilterDemands(50, 2, idOf(kKovalev), 1, 0, 0, 0, 0, "%%", "%%", "%%", "%%", "%%", text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    EXPECT_TRUE(text.empty()); // no bids yet
    // The bid is made only after period 2 is active; from then on the buyer's list holds exactly
    // the lot he bid on.
    periodActive(2);
    const auto lot = pick(118, "l.combined = 0");
    ASSERT_EQ(bid(*buyer, lot, lot.premium).a.code, 0);
    buyer->GetOwnBuyFilterDemands(50, 2, idOf(kKovalev), 1, 0, 0, 0, 0, "%%", "%%", "%%", "%%", "%%", text, msg, code);
    ASSERT_EQ(split(text).size(), 1u);
    EXPECT_EQ(std::stoi(split(text)[0][5]), lot.numLot);
    Filter mine;
    mine.kind = 2; // the same through the general list
    EXPECT_EQ(page(*buyer, mine).lots(), std::vector<int>{lot.numLot});
}

TEST_F(TradingFloorTest, DetailsOfASingleAndOfACombinedLot) {
    auto c = client(kPetrov);
    // The conditions are what the checks below rely on: one good, a price that is not converted
    // from a quotation, and BYN with its number 933.
    const auto single = pick(118, "l.combined = 0 AND l.quota IS NULL AND l.currency = 'BYN'");
    const auto d = details(*c, single.demandId);
    ASSERT_EQ(d.a.code, 0) << d.a.msg;
    EXPECT_EQ(d.di.p_ID_Demand, single.demandId);
    // p_ID_GOOD carries the lot's id, not a good's own number. The later calls for goods, currency
    // and fund use the same id.
    EXPECT_EQ(d.di.p_ID_GOOD, single.lotId);
    EXPECT_EQ(d.di.p_NUM_LOT, single.numLot);
    // 0 marks a single lot; for the combined lot below the field holds the number of its goods,
    // 30.
    EXPECT_EQ(d.di.p_BASE_GOOD, 0);
    EXPECT_EQ(d.di.p_ID_Naprav, trading::Direction::Seller);
    EXPECT_EQ(d.di.p_NAME_ENG, "BYN");
    EXPECT_EQ(d.di.p_CODE_VAL, "933");
    ASSERT_EQ(d.di.p_Arr_TGoodInfo.size(), 1u);
    EXPECT_FALSE(d.di.p_USL_OPL.empty());
    // The payment and delivery structures that come with the demand have to carry the same texts
    // as the demand itself.
    EXPECT_EQ(d.pc.p_P_C_TEXT, d.di.p_USL_OPL);
    EXPECT_EQ(d.dp.p_D_P_TEXT, d.di.p_DELIVERY_PERIOD);
    EXPECT_EQ(d.di.p_ID_CLIENT_BUYER, "СМТ-01"); // the caller's own client for a bid
    // A lot without a quotation is quoted against its own start price.
    EXPECT_DOUBLE_EQ(d.di.p_PRICE_QUOTA, d.di.p_Arr_TGoodInfo[0].p_PRICE);
    // Without a bid the current price is still the start price.
    EXPECT_DOUBLE_EQ(d.di.p_PRICE, d.di.p_START_PRICE);

    std::string text, msg;
    int code = -1;
    c->GetCombDemandInfo(d.di.p_ID_GOOD, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    auto goods = split(text);
    ASSERT_EQ(goods.size(), 1u);
    ASSERT_EQ(goods[0].size(), 26u);
    EXPECT_EQ(std::stoi(goods[0][0]), single.lotId);

    // Lot 37 has 30 goods, the most that the seed gives a combined lot.
    const auto combined = pick(118, "l.num_lot = 37");
    const auto cd = details(*c, combined.demandId);
    ASSERT_EQ(cd.a.code, 0) << cd.a.msg;
    EXPECT_EQ(cd.di.p_BASE_GOOD, 30);
    EXPECT_EQ(cd.di.p_Arr_TGoodInfo.size(), 30u);
    c->GetCombDemandInfo(cd.di.p_ID_GOOD, text, msg, code);
    goods = split(text);
    ASSERT_EQ(goods.size(), 30u);
    double qty = 0;
    for (const auto& g : goods) {
        ASSERT_EQ(g.size(), 26u);
        qty += QString::fromStdString(g[18]).replace(',', '.').toDouble();
    }
    EXPECT_NEAR(qty, cd.di.p_LOT_VALUE, 1e-6);

    c->GetVal(single.lotId, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    // The first row is the lot's own currency, by number and by letters.
    EXPECT_EQ(split(text).front(), (std::vector<std::string>{"933", "BYN"}));
    int fund = 0;
    c->GetBuyerFund(single.lotId, 999, fund, msg, code);
    ASSERT_EQ(code, 0) << msg;
    // The fund offered to a buyer is the one stored with the lot's own demand.
    EXPECT_EQ(fund, count("SELECT fund_id FROM demands WHERE id = ?", {I(single.demandId)}));
    c->GetCountryMaker(118, single.demandId, single.lotId, 0, 0, text, msg, code);
    const auto makers = split(text);
    ASSERT_GE(makers.size(), 3u);
    EXPECT_EQ(makers[0][0], "Беларусь"); // the lot's own maker first, then the caller firm's
    EXPECT_EQ(makers[1][1], "ПАО «Магнитогорский металлургический комбинат»");
    c->GetLocationListLot(118, single.numLot, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    const auto places = split(text);
    // Makes sure that the rows exist before they are indexed; the first is a dash with id 0 and
    // the second the lot's own place.
    ASSERT_GE(places.size(), 3u);
    EXPECT_EQ(places[0], (std::vector<std::string>{"0", "-"}));
    EXPECT_EQ(places[1][1], d.di.p_Location);
    c->GetLocationList(text, msg, code);
    // The general list is shorter by exactly one row than the list for a lot.
    EXPECT_EQ(split(text).size(), places.size() - 1);
    c->GetIncotermDeliveryLink(single.lotId, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    EXPECT_EQ(split(text)[0][1], d.di.p_CUR_INCOTERM_DELIVERY);

    // Numbers that name nothing.
    using Call = std::function<void(Answer&)>;
    // Each call is paired with its exact message, which names the number that was asked for. In
    // the last pair the session is right and only the lot is unknown, so the text names both.
    const struct { Call call; std::string text; } unknown[] = {
        {[&](Answer& a) { TDemandInfo x; TPaymentCondition p; TDeliveryPeriod q; c->GetDemandInfo(999999, x, p, q, a.msg, a.code); },
         "Заявка № 999999 не найдена"},
        {[&](Answer& a) { c->GetCombDemandInfo(999999, text, a.msg, a.code); }, "Товар № 999999 не найден"},
        {[&](Answer& a) { c->GetVal(999999, text, a.msg, a.code); }, "Товар № 999999 не найден"},
        {[&](Answer& a) { c->GetBuyerDemands(999999, text, a.msg, a.code); }, "Товар № 999999 не найден"},
        {[&](Answer& a) { c->GetIncotermDeliveryLink(999999, text, a.msg, a.code); }, "Товар № 999999 не найден"},
        {[&](Answer& a) { c->GetLocationListLot(118, 9999, text, a.msg, a.code); }, "Лот № 9999 в сессии № 118 не найден"},
    };
    for (const auto& u : unknown) {
        Answer a;
        u.call(a);
        EXPECT_EQ(a.code, kErrRefused);
        EXPECT_EQ(a.msg, u.text);
    }
}

TEST_F(TradingFloorTest, ConversionUsesTheRateTableThePremiumAndTheTargetsDecimals) {
    auto c = client(kPetrov);
    // The rule behind the results is amount x (1 + percent / 100) x rate of the source / rate of
    // the target, rounded to two decimals. With 10 % on 100 USD it is 100 x 1.1 x 3.215 = 353.65;
    // from BYN to BYN the rates cancel out and only the premium is left.
    const struct { double percent, amount; const char *from, *to; double want; } ok[] = {
        {0, 100, "USD", "BYN", 321.5},
        {10, 100, "USD", "BYN", 353.65},
        {0, 1000, "BYN", "USD", 311.04},     // 311.0419...
        {-5, 250, "EUR", "RUB", 23527.34},   // 250 x 0.95 x 3.487 / 0.0352
        {0, 100, "840", "933", 321.5},       // by number as well
        {2.5, 2210, "BYN", "BYN", 2265.25},  // a price of its own currency, raised
        {0, 0, "USD", "BYN", 0},
    };
    for (const auto& k : ok) {
        // Starts at -1 so that the case with amount 0 passes only if the call wrote the zero.
        double to = -1;
        Answer a;
        c->GetConvertCurrencyByCode(k.percent, k.amount, k.from, k.to, to, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
        EXPECT_DOUBLE_EQ(to, k.want) << k.amount << " " << k.from << " -> " << k.to;
    }
    // An unknown currency is refused on either side, and the message repeats the code as it was
    // given, even an empty one. The lower bound of the premium is exclusive: -100 % would bring
    // any price to zero.
    const struct { double percent, amount; const char *from, *to; std::string text; } bad[] = {
        {0, 100, "XXX", "BYN", "Неизвестная валюта: XXX"},
        {0, 100, "USD", "", "Неизвестная валюта: "},
        {-100, 100, "USD", "BYN", "Премия/скидка должна быть больше -100 % и меньше 1000 %"},
    };
    for (const auto& k : bad) {
        double to = -1;
        Answer a;
        c->GetConvertCurrencyByCode(k.percent, k.amount, k.from, k.to, to, a.msg, a.code);
        EXPECT_EQ(a.code, kErrRefused);
        EXPECT_EQ(a.msg, k.text);
    }
    {
        // An amount that is no number never leaves the terminal (the writer refuses it), and the stand-in's
        // reader would refuse it too.
        double to = -1;
        Answer a;
        EXPECT_THROW(c->GetConvertCurrencyByCode(0, std::nan(""), "USD", "BYN", to, a.msg, a.code), soap::GeneralError);
        // The output keeps its starting value, since the exception comes before there is any reply
        // to read.
        EXPECT_EQ(to, -1);
    }
    // A quoted lot's price is its quotation converted, as the terminal will ask for it.
    const auto quoted = pick(118, "l.quota IS NOT NULL");
    const auto d = details(*c, quoted.demandId);
    ASSERT_EQ(d.a.code, 0) << d.a.msg;
    // A quoted lot names the currency of its quotation; its number is passed to the conversion
    // below.
    EXPECT_FALSE(d.di.p_NAME_VAL_QUOTA.empty());
    double price = 0;
    Answer a;
    // Repeats the terminal's request with the fields of the demand alone: the quotation, its
    // premium or discount and both currency numbers. The result has to equal the stored price of
    // the first good, or the price would change as soon as the terminal recalculated it.
    c->GetConvertCurrencyByCode(d.di.p_CUR_RATE_BONUS_DISCOUNT, d.di.p_PRICE_QUOTA, d.di.p_CODE_VAL_QUOTA,
                                d.di.p_CODE_VAL, price, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_DOUBLE_EQ(price, d.di.p_Arr_TGoodInfo.at(0).p_PRICE);
}

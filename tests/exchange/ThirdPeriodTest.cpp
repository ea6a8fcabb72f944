// The stand-in's third period: the lots left without a deal stay listed with their counter-demands, the
// owner's correction, his acceptance of a counter-demand (a deal with its author, the lot closed), the
// withdrawal of a lot, and each refusal with its text and nothing written.
#include "FloorFixture.h"

#include "exchange/Market.h"

#include <functional>

using namespace exchange;
using I = std::int64_t;

namespace {

// Tests of one shared scenario, lot 5 in period 3, told from the owner's, another seller's and a
// buyer's side. The helpers look ids up in the database, so the tests depend on the lot's number
// and its two counter-demands but not on particular row ids.
class ThirdPeriod : public TradingFloorTest {
protected:
    // Lot 5 starts with two counter-demands (lukashevich, zhuk) and no bid: it is open in period 3.
    LotPick lot5() { return pick(kLiveSession, "l.num_lot = 5"); }
    // Tells only two sellers apart: a login other than sokolova, or no row at all, comes out as
    // kKovalev. It therefore suits only lots that belong to one of these two.
    Who ownerOf(const LotPick& lot) {
        const auto r = db().queryOne("SELECT t.login FROM demands d JOIN traders t ON t.id = d.trader_id "
                                     "WHERE d.id = ?", {I(lot.demandId)});
        return r && r->text(0) == "sokolova" ? kSokolova : kKovalev;
    }
    Who otherSeller(const LotPick& lot) { return ownerOf(lot).login == kKovalev.login ? kSokolova : kKovalev; }
    // Ordering by id makes front() the oldest id and back() the newest, which the tests rely on. A
    // counter-demand drops out once its status is no longer 0, so call this before an acceptance
    // or withdrawal.
    std::vector<int> counterIds(int lotId) {
        std::vector<int> out;
        for (auto& r : db().query("SELECT id FROM demands WHERE lot_id = ? AND kind = 2 AND status = 0 ORDER BY id",
                                  {I(lotId)}))
            out.push_back(r.i32(0));
        return out;
    }
    // The correction that carries a counter-demand's conditions, as the terminal builds it on acceptance.
    Details accepting(IBrovServer& owner, const LotPick& lot, int counterId) {
        // Starting from the owner's own demand keeps the correction addressed to his lot; only the
        // conditions are then overwritten from the counter-demand.
        auto d = details(owner, lot.demandId);
        const auto c = details(owner, counterId);
        // EXPECT is used because gtest's ASSERT macros need a function that returns void, and this
        // one returns Details.
        EXPECT_EQ(c.a.code, 0) << c.a.msg;
        d.di.p_Arr_TGoodInfo = c.di.p_Arr_TGoodInfo;
        d.di.p_CODE_VAL = c.di.p_CODE_VAL;
        d.di.p_ACT_Value = c.di.p_ACT_Value;
        d.di.p_CUR_INCOTERM_DELIVERY = c.di.p_CUR_INCOTERM_DELIVERY;
        d.di.p_DELIVERY_CONDITION = c.di.p_DELIVERY_CONDITION;
        d.di.p_Location = c.di.p_Location;
        d.di.p_CUR_RATE_BONUS_DISCOUNT = c.di.p_CUR_RATE_BONUS_DISCOUNT;
        d.pc = c.pc;
        d.dp = c.dp;
        return d;
    }
    Answer withdraw(IBrovServer& c, int demandId) {
        Answer a;
        c.WithdrawDemand(demandId, a.msg, a.code);
        return a;
    }
    int deals(int lotId) { return count("SELECT COUNT(*) FROM deals WHERE lot_id = ?", {I(lotId)}); }
};

TEST_F(ThirdPeriod, ALotWithoutADealStaysListedWithItsCounterDemands) {
    const auto lot = lot5();
    ASSERT_GT(lot.lotId, 0);
    auto buyer = client(kPetrov);
    periodActive(3);
    const auto row = rowOf(*buyer, 5);
    ASSERT_EQ(row.size(), 32u);
    EXPECT_EQ(row.at(21), "2") << "the counter-demands are counted on the list";
    std::string text, msg;
    // Starting at -1 means a call that never sets the code fails the check below instead of
    // passing as 0.
    int code = -1;
    buyer->GetBuyerDemands(lot.lotId, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    const auto rows = split(text);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
        EXPECT_EQ(r.size(), 38u);
        // Index 37 is the last of the 38 fields. The size check above does not stop the test, but
        // at() throws on a shorter row rather than reading past its end.
        EXPECT_EQ(r.at(37), "2");
    }
}

TEST_F(ThirdPeriod, AnAcceptedCounterDemandBecomesTheLotsDealWithItsAuthor) {
    const auto lot = lot5();
    ASSERT_GT(lot.lotId, 0);
    auto owner = client(ownerOf(lot));
    auto buyer = client(kPetrov);
    periodActive(3);
    const auto counters = counterIds(lot.lotId);
    // Exactly two are needed: with a single one, front() and back() would be the same demand, and
    // the two status checks below would contradict each other.
    ASSERT_EQ(counters.size(), 2u);
    const int chosen = counters.back();
    // The author and cost are read before the acceptance, so the deal is compared with the
    // counter-demand as it stood and not with fixed numbers.
    const auto author = db().queryOne("SELECT trader_id, cost FROM demands WHERE id = ?", {I(chosen)});
    ASSERT_TRUE(author);

    // Acceptance has no call of its own here: it is an ordinary correction of the lot, sent with
    // the counter-demand's conditions.
    const auto s = sendCorrection(*owner, accepting(*owner, lot, chosen));
    ASSERT_EQ(s.a.code, 0) << s.a.msg;
    EXPECT_EQ(s.good, lot.lotId);
    // The answer names the owner's own demand, while the deal row below refers to the accepted
    // counter-demand.
    EXPECT_EQ(s.demand, lot.demandId);

    const auto deal = db().queryOne("SELECT demand_id, buyer_trader_id, seller_trader_id, period, sum_deal FROM deals "
                                    "WHERE lot_id = ?", {I(lot.lotId)});
    ASSERT_TRUE(deal) << "the acceptance made a deal";
    EXPECT_EQ(deal->i32(0), chosen);
    EXPECT_EQ(deal->i32(1), author->i32(0));
    EXPECT_EQ(deal->i32(2), idOf(ownerOf(lot)));
    EXPECT_EQ(deal->i32(3), 3);
    EXPECT_DOUBLE_EQ(deal->real(4), author->real(1));
    EXPECT_EQ(count("SELECT status FROM demands WHERE id = ?", {I(chosen)}), DemandStatus::Deal);
    EXPECT_EQ(count("SELECT status FROM demands WHERE id = ?", {I(counters.front())}), DemandStatus::Standing)
        << "the other counter-demand was not accepted";
    EXPECT_TRUE(rowOf(*buyer, 5).empty()) << "the lot left the list";
    // The closed lot takes no further correction.
    const auto again = sendCorrection(*owner, details(*owner, lot.demandId));
    EXPECT_EQ(again.a.msg, "По лоту № 5 уже заключена сделка");
}

TEST_F(ThirdPeriod, APlainCorrectionRepricesTheLotAndMakesNoDeal) {
    const auto lot = lot5();
    ASSERT_GT(lot.lotId, 0);
    auto owner = client(ownerOf(lot));
    periodActive(3);
    auto d = details(*owner, lot.demandId);
    ASSERT_EQ(d.a.code, 0) << d.a.msg;
    // Rounding to two decimals keeps the price storable as money, so it can be compared after
    // reading back: 19.99 * 0.95 = 18.9905 becomes 18.99.
    for (auto& g : d.di.p_Arr_TGoodInfo)
        g.p_PRICE = roundMoney(g.p_PRICE * 0.95, 2);
    // Taken relative to the lot's current premium, so the value is sure to change: a premium of 3
    // would become -2.
    d.di.p_CUR_RATE_BONUS_DISCOUNT = lot.premium - 5;
    const auto s = sendCorrection(*owner, d);
    ASSERT_EQ(s.a.code, 0) << s.a.msg;
    EXPECT_EQ(deals(lot.lotId), 0);
    const auto row = rowOf(*owner, 5);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.at(11), "1") << "marked corrected";
    const auto after = details(*owner, lot.demandId);
    // The sizes must match before the loop, which indexes both arrays by the same position and so
    // also expects the goods in the same order.
    ASSERT_EQ(after.di.p_Arr_TGoodInfo.size(), d.di.p_Arr_TGoodInfo.size());
    for (std::size_t i = 0; i < after.di.p_Arr_TGoodInfo.size(); ++i)
        EXPECT_DOUBLE_EQ(after.di.p_Arr_TGoodInfo[i].p_PRICE, d.di.p_Arr_TGoodInfo[i].p_PRICE);
    EXPECT_DOUBLE_EQ(after.di.p_CUR_RATE_BONUS_DISCOUNT, lot.premium - 5);
}

TEST_F(ThirdPeriod, CorrectionsAreRefusedOutsideTheOwnersRightsAndChangeNothing) {
    const auto lot = lot5();
    ASSERT_GT(lot.lotId, 0);
    // One refused attempt: who sends it, in which period and state, what is altered in the
    // details, and the exact text expected. An empty change sends the details as they were read.
    struct Case {
        const char* what;
        int period, state;
        bool byOwner;
        std::function<void(Details&)> change;
        std::string text;
    };
    const std::string periods = "Корректировать лот можно только в первом и третьем торговых периодах, пока они активны";
    // Each case breaks a single rule and keeps the rest valid, so the text shows which check
    // refused it. The buyer's case, for example, runs in an active period 3 with unaltered
    // details.
    const std::vector<Case> cases = {
        {"a buyer", 3, trading::PeriodState::Active, false, {}, "Корректировать можно только собственный лот"},
        {"period 2", 2, trading::PeriodState::Active, true, {}, periods},
        {"period 3 paused", 3, trading::PeriodState::Pause, true, {}, periods},
        {"a zero quantity", 3, trading::PeriodState::Active, true,
         [](Details& d) { d.di.p_Arr_TGoodInfo.front().p_LOT_VALUE = 0; }, "Количество товара должно быть больше 0"},
        {"a zero price", 3, trading::PeriodState::Active, true,
         [](Details& d) { d.di.p_Arr_TGoodInfo.front().p_PRICE = 0; }, "Цена товара должна быть больше 0"},
        {"a premium of 1000", 3, trading::PeriodState::Active, true,
         [](Details& d) { d.di.p_CUR_RATE_BONUS_DISCOUNT = 1000; },
         "Премия/скидка должна быть больше -100 % и меньше 1000 %"},
        {"an unknown currency", 3, trading::PeriodState::Active, true, [](Details& d) { d.di.p_CODE_VAL = "999"; },
         "Неизвестная валюта: 999"},
    };
    auto owner = client(ownerOf(lot));
    auto buyer = client(kZhuk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, because the previous one may have left another period or a pause
        // behind.
        ex.control().setPeriodState(c.period, c.state);
        IBrovServer& sender = c.byOwner ? *owner : *buyer;
        // The sender reads the details himself, and this must succeed for the buyer too: the
        // refusal is expected only when the correction is sent.
        auto d = details(sender, lot.demandId);
        ASSERT_EQ(d.a.code, 0) << d.a.msg;
        // Calling an empty std::function would throw, so cases without a change skip it.
        if (c.change)
            c.change(d);
        const auto s = sendCorrection(sender, d);
        EXPECT_EQ(s.a.code, trading::ErrCode::Refused);
        EXPECT_EQ(s.a.msg, c.text);
        // All cases share one lot, so a correction that slipped through would leave its mark and
        // fail the later cases as well.
        EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {I(lot.demandId)}), 0);
        EXPECT_EQ(deals(lot.lotId), 0);
    }
}

TEST_F(ThirdPeriod, OnlyTheOwnerWithdrawsHisLotWhilePeriodOneOrThreeIsActive) {
    const auto lot = lot5();
    ASSERT_GT(lot.lotId, 0);
    auto owner = client(ownerOf(lot));
    auto seller = client(otherSeller(lot));
    auto buyer = client(kLukashevich);
    const std::string periods = "Снять заявку можно только в первом и третьем торговых периодах, пока они активны";

    periodActive(2);
    EXPECT_EQ(withdraw(*owner, lot.demandId).msg, periods);
    periodActive(3);
    // Another seller gets the same refusal as a buyer: what counts is owning this lot, not being a
    // seller.
    EXPECT_EQ(withdraw(*seller, lot.demandId).msg, "Снять можно только собственную заявку");
    EXPECT_EQ(withdraw(*buyer, lot.demandId).msg, "Снять можно только собственную заявку");
    const int counter = counterIds(lot.lotId).front();
    EXPECT_EQ(withdraw(*owner, counter).msg, "Заявка № " + std::to_string(counter) + " не найдена")
        << "a counter-demand is not a lot";
    // After four refused attempts the lot must still be open; otherwise the successful withdrawal
    // below would prove nothing.
    EXPECT_EQ(count("SELECT state FROM lots WHERE id = ?", {I(lot.lotId)}), LotState::Open);

    const auto done = withdraw(*owner, lot.demandId);
    ASSERT_EQ(done.code, 0) << done.msg;
    EXPECT_TRUE(rowOf(*buyer, 5).empty()) << "the withdrawn lot left the list";
    // There is no filter on kind, unlike in counterIds, so any demand of the lot still at status 0
    // would be counted, not only counter-demands.
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND status = 0", {I(lot.lotId)}), 0)
        << "its counter-demands went with it";
    // Period 3 is still active and the sender is the owner, so only the lot's own state can cause
    // this refusal.
    const auto twice = withdraw(*owner, lot.demandId);
    EXPECT_EQ(twice.code, trading::ErrCode::Refused);
    EXPECT_EQ(twice.msg, "Лот № 5 уже снят с торгов");
    EXPECT_EQ(sendCorrection(*owner, details(*owner, lot.demandId)).a.msg, "Лот № 5 снят с торгов");
}

} // namespace

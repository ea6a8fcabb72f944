// Bids, corrections, counter-demands and their withdrawal on the stand-in's trading floor: what is accepted,
// each refusal with its code and text (and nothing left in the store), the deals at the end of periods 2 and
// 4, and a submission that loses its answer reaching the store exactly once.
#include "FloorFixture.h"

#include "exchange/TextRows.h"
#include "exchange/TradingService.h"
#include "soap/Errors.h"

#include <QString>

#include <functional>
#include <thread>

using namespace exchange;
using I = std::int64_t;

namespace {
double number(const std::string& s) { return QString::fromStdString(s).replace(',', '.').toDouble(); }
} // namespace

// Two buyers bid in turn, and each result is read through the other's client, so the test also
// shows that a change reaches traders who did not make it.
TEST_F(TradingFloorTest, BidsMoveTheLeadTheImageAndTheCountdown) {
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    // The condition is SQL over the lot, aliased l, and its demand, aliased d. It asks for a
    // single-good lot with a step of 1, no quota and prices in BYN.
    const auto lot = pick(118, "l.combined = 0 AND l.price_step = 1 AND l.currency = 'BYN' AND l.quota IS NULL");
    ASSERT_GT(lot.lotId, 0);
    periodActive(2);
    const double startCost = number(rowOf(*petrov, lot.numLot).at(24));

    const auto first = bid(*petrov, lot, lot.premium); // at the current value: allowed with no bid standing
    ASSERT_EQ(first.a.code, 0) << first.a.msg;
    EXPECT_EQ(first.good, lot.lotId);
    EXPECT_GT(first.demand, 0);
    // In a list row, cell 19 counts the bids, 20 holds the leading trader's id, 24 the current
    // value and 31 the leading premium. A bid at the lot's own premium changes the count and the
    // leader but leaves the value as it was.
    auto row = rowOf(*luk, lot.numLot);
    EXPECT_EQ(row.at(19), "1");
    EXPECT_EQ(std::stoi(row.at(20)), idOf(kPetrov));
    EXPECT_FALSE(row.at(3).empty()); // the countdown runs from the bid
    EXPECT_DOUBLE_EQ(number(row.at(24)), startCost);

    const auto second = bid(*luk, lot, lot.premium + 2 * lot.step);
    ASSERT_EQ(second.a.code, 0) << second.a.msg;
    row = rowOf(*petrov, lot.numLot);
    EXPECT_EQ(row.at(19), "2");
    EXPECT_EQ(std::stoi(row.at(20)), idOf(kLukashevich));
    EXPECT_GT(number(row.at(24)), startCost);
    EXPECT_DOUBLE_EQ(number(row.at(31)), lot.premium + 2 * lot.step);

    // Raising one's own leading bid needs a yes: 241 with the question, then the bid with p_Leading 1.
    const auto ask = bid(*luk, lot, lot.premium + 3 * lot.step);
    EXPECT_EQ(ask.a.code, trading::ErrCode::ConfirmLeadingBid);
    EXPECT_EQ(ask.a.msg, "Ваша заявка по лоту № " + std::to_string(lot.numLot) + " уже ведущая. Подать новую заявку?");
    EXPECT_EQ(bidsOn(lot.lotId), 2);
    const auto yes = bid(*luk, lot, lot.premium + 3 * lot.step, 1);
    ASSERT_EQ(yes.a.code, 0) << yes.a.msg;
    EXPECT_EQ(bidsOn(lot.lotId), 3);
    // The stored bid is priced by the server from its premium, whatever prices the request carried.
    auto stored = db().queryOne("SELECT dg.price FROM demand_goods dg WHERE dg.demand_id = ?", {I(yes.demand)});
    auto start = db().queryOne("SELECT start_price FROM goods WHERE lot_id = ?", {I(lot.lotId)});
    ASSERT_TRUE(stored && start);
    // The expected price is the start price raised by the premium in percent and rounded to two
    // places; a start price of 200 with a premium of 4 would give 208.00.
    EXPECT_DOUBLE_EQ(stored->real(0), roundMoney(start->real(0) * (1 + (lot.premium + 3 * lot.step) / 100), 2));
}

// Each row breaks one rule of an otherwise acceptable bid, and the exact text shows which check
// refused it. The order of the rows matters: the first runs in period 1, the second moves the
// session to period 2, and the others stay there.
TEST_F(TradingFloorTest, EachRefusedBidHasItsTextAndLeavesNothing) {
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    auto seller = client(kSokolova);
    auto wrongSession = client(kPetrov, kPurchaseSession);
    // The step of 2 makes half a percent an invalid distance, and the lot's owner, trader 1, is
    // neither the buyers nor the seller used in the table.
    const auto lot = pick(118, "l.combined = 0 AND l.price_step = 2 AND d.trader_id = 1");
    const auto other = pick(118, "l.combined > 0");
    ASSERT_GT(lot.lotId, 0);
    ASSERT_GT(other.lotId, 0);
    const std::string no = "№ " + std::to_string(lot.numLot);
    periodActive(1);
    using Mutate = std::function<void(TDemandInfo&)>;
    const Mutate none = [](TDemandInfo&) {};
    struct Case {
        const char* what;
        // A null client marks the row that sends the combined form for this single lot; the loop
        // then uses petrov's connection.
        IBrovServer* who;
        int period;           // 0: as it stands
        Mutate mutate;
        std::string text;
    };
    const Case cases[] = {
        {"period 1", petrov.get(), 0, none,
         "Заявки по лотам принимаются только во втором и четвёртом торговых периодах, пока они активны"},
        {"a seller", seller.get(), 2, none, "Подавать заявки на покупку может только покупатель"},
        {"below the current value", petrov.get(), 0, [&](TDemandInfo& d) { d.p_CUR_RATE_BONUS_DISCOUNT = lot.premium - lot.step; },
         "Цена заявки ниже текущей цены лота"},
        {"not a whole step", petrov.get(), 0, [&](TDemandInfo& d) { d.p_CUR_RATE_BONUS_DISCOUNT = lot.premium + 0.5; },
         "Премия заявки должна отличаться от премии лота на целое число шагов цены (шаг 2 %)"},
        {"premium out of range", petrov.get(), 0, [](TDemandInfo& d) { d.p_CUR_RATE_BONUS_DISCOUNT = -100; },
         "Премия/скидка должна быть больше -100 % и меньше 1000 %"},
        {"part of the lot", petrov.get(), 0, [](TDemandInfo& d) { d.p_Arr_TGoodInfo[0].p_LOT_VALUE -= 1; },
         "Заявка подаётся на весь объём лота " + no},
        {"goods of another lot", petrov.get(), 0, [&](TDemandInfo& d) { d.p_Arr_TGoodInfo[0].p_ID_GOOD = other.lotId + 1; },
         "Состав товаров заявки не совпадает с лотом " + no},
        {"no goods", petrov.get(), 0, [](TDemandInfo& d) { d.p_Arr_TGoodInfo.clear(); },
         "Состав товаров заявки не совпадает с лотом " + no},
        {"unknown VAT", petrov.get(), 0, [](TDemandInfo& d) { d.p_ACT_Trader_Value = "7"; }, "Неизвестная ставка НДС: 7"},
        {"another firm's client", petrov.get(), 0, [](TDemandInfo& d) { d.p_RegNumClient = "ДМЗ-01"; },
         "Клиент ДМЗ-01 не относится к вашей фирме"},
        {"the combined form for a single lot", nullptr, 0, none, "Лот " + no + " не сборный"},
        {"a lot of another session", wrongSession.get(), 0, none,
         "Лот " + no + " не относится к выбранной торговой сессии"},
    };
    for (const auto& cs : cases) {
        if (cs.period) periodActive(cs.period);
        IBrovServer& c = cs.who ? *cs.who : *petrov;
        // The details are read anew for each row so that one row's change does not carry over into
        // the next. The premium is set to the lowest accepted value before the change is made,
        // which leaves the row's own fault as the reason for refusal.
        auto d = bidderDetails(c, lot.demandId);
        ASSERT_EQ(d.a.code, 0) << d.a.msg;
        d.di.p_CUR_RATE_BONUS_DISCOUNT = lot.premium;
        cs.mutate(d.di);
        Sent s;
        if (cs.who) s = sendBid(c, d.di);
        else c.AddOppositeCombDemand(d.di, s.good, s.demand, s.a.msg, s.a.code);
        EXPECT_EQ(s.a.code, kErrRefused) << cs.what;
        EXPECT_EQ(s.a.msg, cs.text) << cs.what;
        // This has to hold after each row, not just at the end: a bid left behind would change the
        // rule for later rows from reaching the lot's value to beating the leader.
        EXPECT_EQ(bidsOn(lot.lotId), 0) << cs.what;
    }
    // With a bid standing, an equal one is refused: a bid must beat the lead by a whole step.
    ASSERT_EQ(bid(*petrov, lot, lot.premium).a.code, 0);
    // The second buyer sends the equal bid, because the leader would be asked to confirm instead.
    // With a step of 2, the lead has to be beaten by 2 percentage points, which the next bid does
    // exactly.
    const auto same = bid(*luk, lot, lot.premium);
    EXPECT_EQ(same.a.code, kErrRefused);
    EXPECT_EQ(same.a.msg, "Цена заявки должна быть выше ведущей заявки не менее чем на шаг цены (2 %)");
    EXPECT_EQ(bid(*luk, lot, lot.premium + lot.step).a.code, 0);
    EXPECT_EQ(bidsOn(lot.lotId), 2);
    // The owner bids on nothing of his own.
    auto owner = client(kSokolova);
    const auto own = pick(118, "d.trader_id = 2 AND l.combined = 0");
    // The bidder is also a seller, yet the text is about ownership and not direction, so the
    // ownership check comes before the one that refused the seller in the table.
    const auto mine = bid(*owner, own, own.premium);
    EXPECT_EQ(mine.a.msg, "Нельзя подать заявку на собственный лот");
}

// On a purchase session the roles turn round: sellers make the offers, each has to undercut the
// leader, and the buyer's price is an upper limit. The test covers the direction first and then
// the limit once VAT is added.
TEST_F(TradingFloorTest, PurchaseLotsTakeOffersDownwardsWithinTheCeiling) {
    auto kovalev = client(kKovalev, kPurchaseSession);
    auto sokolova = client(kSokolova, kPurchaseSession);
    auto buyer = client(kZhuk, kPurchaseSession);
    // The first lot is used for the price direction, where VAT must not interfere; the second has
    // no VAT and is used for the ceiling.
    const auto lot = pick(kPurchaseSession, "l.combined = 0 AND d.vat_id = 1 AND d.trader_id <> 5");
    const auto noVat = pick(kPurchaseSession, "l.combined = 0 AND d.vat_id = 4");
    ASSERT_GT(lot.lotId, 0);
    ASSERT_GT(noVat.lotId, 0);
    periodActive(2);
    const auto up = bid(*kovalev, lot, lot.premium + lot.step);
    EXPECT_EQ(up.a.msg, "Цена предложения выше текущей цены лота");
    const auto byBuyer = bid(*buyer, lot, lot.premium - lot.step);
    EXPECT_EQ(byBuyer.a.msg, "Подавать предложения на продажу может только продавец");
    // An offer below the current price opens the bidding. The next seller fails at the same
    // premium and succeeds two steps lower, so an offer may skip steps as long as it undercuts by
    // at least one.
    ASSERT_EQ(bid(*kovalev, lot, lot.premium - lot.step).a.code, 0);
    const auto notLower = bid(*sokolova, lot, lot.premium - lot.step);
    EXPECT_EQ(notLower.a.msg,
              "Цена предложения должна быть ниже ведущего предложения не менее чем на шаг цены (" +
                  formatNumber(lot.step) + " %)");
    ASSERT_EQ(bid(*sokolova, lot, lot.premium - 3 * lot.step).a.code, 0);
    EXPECT_EQ(bidsOn(lot.lotId), 2);

    // A lot without VAT: an offer with the seller's 20 % costs more than the buyer's ceiling unless lowered.
    auto d = bidderDetails(*kovalev, noVat.demandId);
    d.di.p_CUR_RATE_BONUS_DISCOUNT = noVat.premium;
    d.di.p_ACT_Trader_Value = "20";
    auto over = sendBid(*kovalev, d.di);
    EXPECT_EQ(over.a.code, kErrRefused);
    EXPECT_TRUE(QString::fromStdString(over.a.msg).startsWith(QString::fromUtf8("Стоимость предложения с учётом НДС ("))) << over.a.msg;
    EXPECT_TRUE(QString::fromStdString(over.a.msg).contains(QString::fromUtf8("превышает предельную стоимость лота"))) << over.a.msg;
    // The same offer with its goods' prices lowered below the premium's (as the terminal lowers them to
    // the ceiling) is taken at those prices.
    auto lowered = bidderDetails(*sokolova, noVat.demandId);
    // The price below is worked out from one good's quantity, so it is right only when the lot has
    // a single good.
    ASSERT_EQ(lowered.di.p_Arr_TGoodInfo.size(), 1u);
    const double ceiling = lowered.di.p_PRICE;
    const double quantity = lowered.di.p_Arr_TGoodInfo[0].p_LOT_VALUE;
    lowered.di.p_CUR_RATE_BONUS_DISCOUNT = noVat.premium;
    lowered.di.p_ACT_Trader_Value = "20";
    // The ceiling is stripped of VAT, divided by the quantity and cut by 1 % to leave room for
    // rounding. With a ceiling of 1200 and a quantity of 10 the price is 99.00, the goods cost
    // 990, and with VAT the offer is 1188.
    lowered.di.p_Arr_TGoodInfo[0].p_PRICE = roundMoney(ceiling / 1.2 / quantity * 0.99, 2);
    const auto taken = sendBid(*sokolova, lowered.di);
    ASSERT_EQ(taken.a.code, 0) << taken.a.msg;
    const double cost = db().queryOne("SELECT cost FROM demands WHERE id = ?", {I(taken.demand)})->real(0);
    EXPECT_LE(cost, ceiling);
    // The goods' total is rounded before VAT is added and the result is rounded again. The
    // tolerance allows a difference of one hundredth from rounding in another order.
    EXPECT_NEAR(cost, roundMoney(roundMoney(lowered.di.p_Arr_TGoodInfo[0].p_PRICE * quantity, 2) * 1.2, 2), 0.011);

    // Lowered by whole steps until 1.2 x price fits: at least -16.67 %.
    const double steps = std::ceil((100 - 100 / 1.2) / noVat.step) + 1;
    d.di.p_CUR_RATE_BONUS_DISCOUNT = noVat.premium - steps * noVat.step;
    EXPECT_EQ(sendBid(*kovalev, d.di).a.code, 0);
    // One offer is the lowered one and the other is the one just taken; the offer refused at the
    // ceiling is not counted.
    EXPECT_EQ(bidsOn(noVat.lotId), 2);

    // Counter-demands on a purchase lot come from sellers too, with the seller's maker.
    auto counter = bidderDetails(*sokolova, noVat.demandId);
    counter.di.p_Arr_TGoodInfo[0].p_PRICE = roundMoney(counter.di.p_Arr_TGoodInfo[0].p_PRICE * 0.9, 2);
    counter.di.p_SIZE_GOOD = "ООО «МТЗ»";
    counter.di.p_OKSMT_MADE = "Беларусь";
    // The buyer must not be the lot's owner, or the refusal could be about ownership instead of
    // direction. The choice therefore switches to another buyer when the owner is trader 3.
    const int owner = count("SELECT trader_id FROM demands WHERE id = ?", {I(noVat.demandId)});
    auto otherBuyer = client(owner == 3 ? kLukashevich : kPetrov, kPurchaseSession);
    EXPECT_EQ(sendCounter(*otherBuyer, counter).a.msg, "Подавать встречные заявки на продажу может только продавец");
    const auto placed = sendCounter(*sokolova, counter);
    ASSERT_EQ(placed.a.code, 0) << placed.a.msg;
    // The buyer reads the counter-demand by its own id and sees the seller's maker and the
    // seller's direction, not those of the lot.
    const auto shown = details(*buyer, placed.demand);
    EXPECT_EQ(shown.di.p_SIZE_GOOD, "ООО «МТЗ»");
    EXPECT_EQ(shown.di.p_ID_Naprav, trading::Direction::Seller);
}

// Refused corrections come first and must leave the lot untouched, then one that changes premium,
// quantity, delivery and payment together is accepted, and finally the same owner is refused
// because the period has changed.
TEST_F(TradingFloorTest, ACorrectionIsTheOwnersAndOnlyInPeriodOne) {
    auto kovalev = client(kKovalev);
    auto sokolova = client(kSokolova);
    const auto lot = pick(118, "l.combined = 0 AND d.trader_id = 1 AND l.quota IS NULL");
    ASSERT_GT(lot.lotId, 0);
    periodActive(1);
    auto d = details(*kovalev, lot.demandId);
    ASSERT_EQ(d.a.code, 0) << d.a.msg;
    // The quantity that the lot holds is the upper limit for a correction: one more is refused in
    // the table, and one less is accepted further down.
    const double baseQty = d.di.p_Arr_TGoodInfo[0].p_LOT_VALUE;

    struct Case {
        const char* what;
        IBrovServer* who;
        std::function<void(Details&)> mutate;
        std::string text;
    };
    // Each row alters freshly read details in one respect. In the payment row, 60 % prepaid and 60
    // % deferred make 120, so the shares do not add up to 100.
    const Case refused[] = {
        {"another's lot", sokolova.get(), [](Details&) {}, "Корректировать можно только собственный лот"},
        {"more than the lot holds", kovalev.get(), [&](Details& x) { x.di.p_Arr_TGoodInfo[0].p_LOT_VALUE = baseQty + 1; },
         "Количество товара больше допустимого"},
        {"nothing left", kovalev.get(), [](Details& x) { x.di.p_Arr_TGoodInfo[0].p_LOT_VALUE = 0; },
         "Количество товара должно быть больше 0"},
        {"a payment condition not allowed", kovalev.get(), [](Details& x) { x.pc.p_PREPAYMENT = 60; x.pc.p_DEFERRED_1 = 60; },
         "Сумма процентов предоплаты и отсрочки должна равняться 100"},
        {"a delivery period without its method", kovalev.get(), [](Details& x) { x.dp.p_DELIVERY_METHOD = 99; },
         "Не указано начало поставки"},
        {"an unknown delivery term", kovalev.get(), [](Details& x) { x.di.p_CUR_INCOTERM_DELIVERY = "XYZ"; },
         "Неизвестное условие поставки: XYZ"},
    };
    for (const auto& cs : refused) {
        auto x = details(*cs.who, lot.demandId);
        cs.mutate(x);
        const auto s = sendCorrection(*cs.who, x);
        EXPECT_EQ(s.a.code, kErrRefused) << cs.what;
        EXPECT_EQ(s.a.msg, cs.text) << cs.what;
    }
    // One check after the loop is enough, since an accepted correction in an earlier row would
    // have left the flag set.
    EXPECT_EQ(count("SELECT corrected FROM demands WHERE id = ?", {I(lot.demandId)}), 0);

    // These details were read before the refused attempts and can still be sent, since none of
    // those changed the lot.
    d.di.p_CUR_RATE_BONUS_DISCOUNT = lot.premium + 3;
    d.di.p_Arr_TGoodInfo[0].p_LOT_VALUE = baseQty - 1;
    d.di.p_DELIVERY_CONDITION = "Самовывоз со склада продавца";
    d.pc.p_DELIVERIES = 1;
    // A prepayment of -1 means that there is no such share, not a share to be added: otherwise the
    // total with the 100 % deferral would be 99 and fail the rule checked above. The payment text
    // below accordingly speaks of deferral alone.
    d.pc.p_PREPAYMENT = -1;
    d.pc.p_DEFERRED_1 = 100;
    d.pc.p_DEFERRED_MOMENT = 3;
    d.pc.p_DEFERRED_TERM_1 = 15;
    const auto s = sendCorrection(*kovalev, d);
    ASSERT_EQ(s.a.code, 0) << s.a.msg;
    // A correction changes the lot in place, so both ids come back unchanged, whereas a
    // counter-demand gets a good and a demand of its own.
    EXPECT_EQ(s.good, lot.lotId);
    EXPECT_EQ(s.demand, lot.demandId);
    const auto after = details(*kovalev, lot.demandId);
    EXPECT_EQ(after.di.p_USL_OPL,
              "Отсрочка платежа 100% в течение 15 банковских дней с даты отгрузки товара (на весь объём поставки)");
    EXPECT_DOUBLE_EQ(after.di.p_LOT_VALUE, baseQty - 1);
    EXPECT_DOUBLE_EQ(after.di.p_CUR_RATE_BONUS_DISCOUNT, lot.premium + 3);
    EXPECT_EQ(after.di.p_DELIVERY_CONDITION, "Самовывоз со склада продавца");
    // Another trader's list shows the correction as well: cell 11 is the corrected mark and cell
    // 14 the new quantity.
    const auto row = rowOf(*sokolova, lot.numLot);
    EXPECT_EQ(row.at(11), "1");
    EXPECT_DOUBLE_EQ(number(row.at(14)), baseQty - 1);

    periodActive(2);
    // The details are sent back just as they were read, so the period is what the refusal is
    // about.
    const auto late = sendCorrection(*kovalev, details(*kovalev, lot.demandId));
    EXPECT_EQ(late.a.msg, "Корректировать лот можно только в первом и третьем торговых периодах, пока они активны");
}

// Follows a counter-demand on a combined lot through its life: refusals, placing, a duplicate,
// what others see of it, withdrawal, and a new one in its place. Later steps use the ids and the
// state that earlier ones leave behind, so their order cannot be changed freely.
TEST_F(TradingFloorTest, ACounterDemandHasItsOwnTermsAndOnlyItsAuthorWithdrawsIt) {
    auto petrov = client(kPetrov);
    auto zhuk = client(kZhuk);
    auto seller = client(kKovalev);
    const auto lot = pick(118, "l.combined > 0 AND l.combined <= 5 AND d.trader_id = 1");
    ASSERT_GT(lot.lotId, 0);
    // Builds a valid counter-demand from what the given client sees of the lot, with prices 3 %
    // lower and its own payment and delivery terms. The quantity drops by one but never below 1,
    // so a good with a quantity of 1 keeps it.
    auto counterOf = [&](IBrovServer& c) {
        auto d = bidderDetails(c, lot.demandId);
        for (auto& g : d.di.p_Arr_TGoodInfo) {
            g.p_PRICE = roundMoney(g.p_PRICE * 0.97, 2);
            g.p_LOT_VALUE = std::max(1.0, g.p_LOT_VALUE - 1);
        }
        d.pc.p_DELIVERIES = 1;
        d.pc.p_PREPAYMENT = -1;
        d.pc.p_DEFERRED_1 = 100;
        d.pc.p_DEFERRED_MOMENT = 4;
        d.pc.p_DEFERRED_TERM_1 = 45;
        d.dp.p_DELIVERY_METHOD = 1;
        d.dp.p_STAT_TERM = 1;
        d.di.p_CUR_INCOTERM_DELIVERY = "DAP";
        d.di.p_ACT_Trader_Value = "20";
        return d;
    };
    periodActive(1);
    EXPECT_EQ(sendCounter(*petrov, counterOf(*petrov)).a.msg,
              "Встречные заявки принимаются только во втором торговом периоде, пока он активен");
    periodActive(2);
    EXPECT_EQ(sendCounter(*seller, counterOf(*seller)).a.msg, "Нельзя подать встречную заявку на собственный лот");
    // The contents are a buyer's and would be valid from him, so the sender's direction is what
    // gets refused.
    EXPECT_EQ(sendCounter(*client(kSokolova), counterOf(*petrov)).a.msg,
              "Подавать встречные заявки на покупку может только покупатель");
    // The lot's own terms sent back unchanged are refused: a counter-demand has to differ in
    // something.
    auto unchanged = bidderDetails(*petrov, lot.demandId);
    EXPECT_EQ(sendCounter(*petrov, unchanged).a.msg,
              "Встречная заявка не отличается от условий лота: измените цену, количество, условия оплаты или поставки");
    auto zero = counterOf(*petrov);
    zero.di.p_Arr_TGoodInfo[0].p_PRICE = 0;
    EXPECT_EQ(sendCounter(*petrov, zero).a.msg, "Цена товара должна быть больше 0");
    auto single = counterOf(*petrov);
    Sent wrongForm;
    // The single-lot operation is called directly to send a combined lot in the wrong form. It
    // must be refused even though the contents would be valid in the combined form.
    petrov->AddAlterDemand(single.di, single.pc, single.dp, wrongForm.good, wrongForm.demand, wrongForm.a.msg,
                           wrongForm.a.code);
    EXPECT_EQ(wrongForm.a.msg, "Лот № " + std::to_string(lot.numLot) + " сборный: заявка подаётся на все его товары");
    // Kind 2 marks counter-demands in the store. None may exist after the refusals, or the first
    // valid one below would be turned down as a second.
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2", {I(lot.lotId)}), 0);

    // Kept as it was sent, because it is used three times: for the duplicate, for comparing the
    // goods that others see, and for placing it again after withdrawal.
    const auto sent = counterOf(*petrov);
    const auto s = sendCounter(*petrov, sent);
    ASSERT_EQ(s.a.code, 0) << s.a.msg;
    EXPECT_NE(s.good, lot.lotId); // the counter-demand's own good
    const auto again = sendCounter(*petrov, sent);
    EXPECT_EQ(again.a.msg, "У вас уже есть встречная заявка по лоту № " + std::to_string(lot.numLot) +
                               ": отзовите её, чтобы подать новую");
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2", {I(lot.lotId)}), 1);

    // The list counts it (image 4: counter-demands and no bid), the queue shows it with its own terms.
    const auto row = rowOf(*zhuk, lot.numLot);
    EXPECT_EQ(row.at(21), "1");
    EXPECT_EQ(row.at(19), "0");
    std::string text, msg;
    int code = -1;
    zhuk->GetBuyerDemands(lot.lotId, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    const auto queue = split(text);
    ASSERT_EQ(queue.size(), 1u);
    // The row width is checked before single cells are read. Cell 0 is the counter-demand's good,
    // 12 its payment text, 16 its delivery term, 21 its demand id and 22 its author.
    ASSERT_EQ(queue[0].size(), 38u);
    EXPECT_EQ(std::stoi(queue[0][0]), s.good);
    EXPECT_EQ(std::stoi(queue[0][21]), s.demand);
    EXPECT_EQ(std::stoi(queue[0][22]), idOf(kPetrov));
    EXPECT_EQ(queue[0][16], "DAP");
    EXPECT_EQ(queue[0][12],
              "Отсрочка платежа 100% в течение 45 банковских дней с даты поступления товара на склад покупателя "
              "(на весь объём поставки)");
    EXPECT_EQ(queue[0][37], "1");
    const auto cd = details(*zhuk, s.demand);
    ASSERT_EQ(cd.a.code, 0) << cd.a.msg;
    EXPECT_EQ(cd.di.p_ID_GOOD, s.good);
    EXPECT_EQ(cd.di.p_CUR_INCOTERM_DELIVERY, "DAP");
    EXPECT_EQ(cd.di.p_ID_CLIENT_BUYER, "СМТ-01");
    // The goods are asked for by the counter-demand's good id, not the lot's, and come in the
    // order in which they were sent: cell 0 is the lot's good, 5 the offered price and 18 the
    // offered quantity.
    zhuk->GetCombDemandInfo(s.good, text, msg, code);
    const auto goods = split(text);
    ASSERT_EQ(goods.size(), sent.di.p_Arr_TGoodInfo.size());
    for (std::size_t i = 0; i < goods.size(); ++i) { // the lot's goods, at the counter-demand's prices
        EXPECT_EQ(std::stoi(goods[i][0]), sent.di.p_Arr_TGoodInfo[i].p_ID_GOOD);
        EXPECT_DOUBLE_EQ(number(goods[i][5]), sent.di.p_Arr_TGoodInfo[i].p_PRICE);
        EXPECT_DOUBLE_EQ(number(goods[i][18]), sent.di.p_Arr_TGoodInfo[i].p_LOT_VALUE);
    }

    Answer a;
    // A trader who is not the author is refused. The author then tries the lot's own demand id,
    // which is reported as not found because that demand is no counter-demand.
    zhuk->DelAlterDemand(s.demand, a.msg, a.code);
    EXPECT_EQ(a.msg, "Отозвать можно только свою встречную заявку");
    petrov->DelAlterDemand(lot.demandId, a.msg, a.code);
    EXPECT_EQ(a.msg, "Встречная заявка № " + std::to_string(lot.demandId) + " не найдена");
    petrov->DelAlterDemand(s.demand, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    // Withdrawal changes the status and keeps the row, which is how a second attempt can be told
    // that it was already withdrawn and not that the number is unknown.
    EXPECT_EQ(count("SELECT status FROM demands WHERE id = ?", {I(s.demand)}), DemandStatus::Withdrawn);
    petrov->DelAlterDemand(s.demand, a.msg, a.code);
    EXPECT_EQ(a.msg, "Встречная заявка № " + std::to_string(s.demand) + " уже отозвана");
    EXPECT_EQ(rowOf(*zhuk, lot.numLot).at(21), "0");
    const auto renewed = sendCounter(*petrov, sent); // withdrawn, a new one may follow
    ASSERT_EQ(renewed.a.code, 0) << renewed.a.msg;
    // The new counter-demand is still open and belongs to the caller, so the move to period 3 is
    // what blocks its withdrawal.
    ex.control().setPeriodState(3, trading::PeriodState::Active);
    petrov->DelAlterDemand(renewed.demand, a.msg, a.code);
    EXPECT_EQ(a.msg, "Отозвать встречную заявку можно только во втором торговом периоде, пока он активен");
}

// Deals are made when a period has ended and a call notices it, so each settlement here takes two
// steps: advance the clock, then ask for a row. One lot is sold in period 2, one stays without
// bids, and a combined one is sold in period 4.
TEST_F(TradingFloorTest, TheLeadingBidBecomesADealWhenPeriodTwoOrFourEnds) {
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    const auto sold = pick(118, "l.combined = 0 AND l.num_lot > 10");
    // A number above the sold lot's guarantees a different lot, and the third lot differs from
    // both by being combined.
    const auto open = pick(118, "l.combined = 0 AND l.num_lot > " + std::to_string(sold.numLot));
    const auto later = pick(118, "l.combined > 0");
    periodActive(2);
    ASSERT_EQ(bid(*petrov, sold, sold.premium).a.code, 0);
    const auto lead = bid(*luk, sold, sold.premium + sold.step);
    ASSERT_EQ(lead.a.code, 0);
    // A leading bid alone makes no deal while its period is still running.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE session_id = 118"), 0);

    ex.control().advance(600); // period 2 runs out: its pause
    EXPECT_FALSE(rowOf(*petrov, open.numLot).empty()); // the call that sees the pause settles
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE session_id = 118"), 1);
    auto deal = db().queryOne("SELECT lot_id, demand_id, buyer_trader_id, seller_trader_id, period, sum_deal, "
                              "reg_number FROM deals WHERE session_id = 118");
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->i32(0), sold.lotId);
    // The deal goes to the last leader, not the first bidder, and its sum is the stored cost of
    // that winning bid.
    EXPECT_EQ(deal->i32(1), lead.demand);
    EXPECT_EQ(deal->i32(2), idOf(kLukashevich));
    EXPECT_EQ(deal->i32(3), count("SELECT trader_id FROM demands WHERE id = ?", {I(sold.demandId)}));
    EXPECT_EQ(deal->i32(4), 2);
    EXPECT_DOUBLE_EQ(deal->real(5), db().queryOne("SELECT cost FROM demands WHERE id = ?", {I(lead.demand)})->real(0));
    // The registration number is the session id followed by a five-digit sequence, which starts at
    // 1 for this session.
    EXPECT_EQ(deal->text(6), "118-00001");
    EXPECT_EQ(count("SELECT COUNT(*) FROM deal_goods WHERE deal_id = (SELECT id FROM deals WHERE session_id = 118)"), 1);
    EXPECT_TRUE(rowOf(*petrov, sold.numLot).empty()); // sold: off the floor
    EXPECT_FALSE(rowOf(*petrov, open.numLot).empty()); // no bids: open for period 3

    periodActive(4);
    // Period 4 accepts bids and this one is three steps above the premium, so the existing deal is
    // what refuses it.
    const auto onSold = bid(*petrov, sold, sold.premium + 3 * sold.step);
    EXPECT_EQ(onSold.a.msg, "По лоту № " + std::to_string(sold.numLot) + " уже заключена сделка");
    ASSERT_EQ(bid(*luk, later, later.premium).a.code, 0);
    ex.control().advance(300); // period 4 ends
    // The returned row does not matter; the call is made so that the server notices the end of
    // period 4 and settles.
    rowOf(*petrov, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM deals WHERE session_id = 118"), 2);
    EXPECT_EQ(count("SELECT period FROM deals WHERE lot_id = ?", {I(later.lotId)}), 4);
    // The deal must list each good of the combined lot. The combined column holds their number
    // here, whereas a single lot has 0 in it and still gives one deal good, as checked above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deal_goods WHERE deal_id = (SELECT id FROM deals WHERE lot_id = ?)",
                    {I(later.lotId)}),
              count("SELECT combined FROM lots WHERE id = ?", {I(later.lotId)}));
    // State 1 marks a lot with a deal, so the lot that had no bids is not among the two.
    EXPECT_EQ(count("SELECT COUNT(*) FROM lots WHERE state = 1 AND session_id = 118"), 2);
}

// Compares two failures that look alike to the caller, since both raise a transport error: in one
// the bid was stored, in the other it was not. The caller can tell them apart only by reading the
// lot again.
TEST_F(TradingFloorTest, ABidWhoseAnswerIsLostReachesTheStoreExactlyOnce) {
    auto petrov = client(kPetrov);
    const auto lot = pick(118, "l.combined = 0");
    periodActive(2);
    auto d = bidderDetails(*petrov, lot.demandId);
    d.di.p_CUR_RATE_BONUS_DISCOUNT = lot.premium;

    // Committed, then the connection dropped: the caller sees the transport error, the store one bid.
    ex.control().clearCalls();
    // The details were read before the fault is set up, and the fault names one operation and
    // applies once, so it falls on the submission and the later reads work.
    ex.control().inject({"AddOppositeDemand", "commitDrop", 1});
    Sent s;
    EXPECT_THROW(petrov->AddOppositeDemand(d.di, s.good, s.demand, s.a.msg, s.a.code), soap::TransportError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 1 AND trader_id = ?",
                    {I(lot.lotId), I(idOf(kPetrov))}),
              1);
    int sends = 0;
    for (const auto& call : ex.control().calls()) sends += call.operation == "AddOppositeDemand";
    EXPECT_EQ(sends, 1); // a fresh connection: curl does not send it again
    const auto row = rowOf(*petrov, lot.numLot); // the next page shows the bid
    EXPECT_EQ(row.at(19), "1");
    EXPECT_EQ(std::stoi(row.at(20)), idOf(kPetrov));

    // Dropped before anything was done: the store holds no new bid and the caller is told it failed.
    const auto other = pick(118, "l.combined = 0 AND l.id <> " + std::to_string(lot.lotId));
    auto e = bidderDetails(*petrov, other.demandId);
    e.di.p_CUR_RATE_BONUS_DISCOUNT = other.premium;
    ex.control().inject({"AddOppositeDemand", "drop", 1});
    Sent t;
    EXPECT_THROW(petrov->AddOppositeDemand(e.di, t.good, t.demand, t.a.msg, t.a.code), soap::TransportError);
    // The output keeps its initial 0 because no answer arrived to fill it. After a lost answer
    // that alone does not say whether a bid was stored.
    EXPECT_EQ(t.demand, 0);
    EXPECT_EQ(bidsOn(other.lotId), 0);
    EXPECT_EQ(rowOf(*petrov, other.numLot).at(19), "0");
    // The same bid sent again once the line is back is taken once.
    const auto retry = sendBid(*petrov, e.di);
    ASSERT_EQ(retry.a.code, 0) << retry.a.msg;
    EXPECT_EQ(bidsOn(other.lotId), 1);
}

// Checking the lead and storing the bid have to happen as one step on the server: if two requests
// could both see the old lead, both equal bids would be taken.
TEST_F(TradingFloorTest, BidsSentAtOnceAtTheSamePriceAreTakenOnce) {
    // Bounded: three buyers, five rounds, one bid each per round, on loopback.
    std::vector<std::unique_ptr<IBrovServer>> buyers;
    for (Who w : {kPetrov, kLukashevich, kZhuk}) buyers.push_back(client(w));
    const auto lot = pick(118, "l.combined = 0 AND l.num_lot > 100");
    periodActive(2);
    std::vector<Details> ready;
    // The details are read before the threads start, so that each thread has nothing to do but
    // submit and the bids arrive close together.
    for (auto& c : buyers) ready.push_back(bidderDetails(*c, lot.demandId));
    for (int round = 0; round < 5; ++round) {
        // The answers have their full size from the start, so each thread writes to its own
        // element and needs no lock.
        std::vector<Sent> answers(buyers.size());
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // run; by reference, a thread could write to another's answer.
        for (std::size_t i = 0; i < buyers.size(); ++i)
            threads.emplace_back([&, i] {
                TDemandInfo di = ready[i].di;
                // Each round asks one step more than the last. Round 0 is at the lot's premium,
                // allowed while no bid stands, and with a step of 1 round 3 is at 3 points above
                // it, just enough to beat round 2.
                di.p_CUR_RATE_BONUS_DISCOUNT = lot.premium + round * lot.step;
                // The winner of the previous round is still leading and would otherwise be asked
                // to confirm. Confirming in advance lets all three compete on the same terms.
                di.p_Leading = 1;
                answers[i] = sendBid(*buyers[i], di);
            });
        // The answers may be read only after the threads have finished writing them.
        for (auto& t : threads) t.join();
        int taken = 0;
        for (const auto& a : answers) {
            taken += a.a.code == 0;
            if (a.a.code != 0) {
                EXPECT_EQ(a.a.msg, "Цена заявки должна быть выше ведущей заявки не менее чем на шаг цены (" +
                                       formatNumber(lot.step) + " %)");
            }
        }
        // Exactly one must win: 0 would mean that the bids blocked each other, 2 that both were
        // checked against the same old lead. The total below shows that the losers stored nothing.
        EXPECT_EQ(taken, 1) << "round " << round;
        EXPECT_EQ(bidsOn(lot.lotId), round + 1);
    }
}

// Counter-demands and bids are counted separately, so a bid on a lot that already has a queue
// changes the lead and leaves the queue alone.
TEST_F(TradingFloorTest, ALotWithCounterDemandsTakesABidBesideThem) {
    auto petrov = client(kPetrov);
    const auto lot = pick(118, "l.num_lot = 5");
    auto row = rowOf(*petrov, lot.numLot);
    EXPECT_EQ(row.at(21), "2"); // counter-demands queued, no bid: the terminal shows image 4
    EXPECT_EQ(row.at(19), "0");
    std::string text, msg;
    int code = -1;
    petrov->GetBuyerDemands(lot.lotId, text, msg, code);
    ASSERT_EQ(code, 0) << msg;
    const auto queue = split(text);
    // Two counter-demands belong to this lot from the seed, which is why it is chosen by its
    // number.
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue[0][37], "2");
    EXPECT_TRUE(queue[0][23].empty()); // seeded: no time placed
    periodActive(2);
    ASSERT_EQ(bid(*petrov, lot, lot.premium).a.code, 0);
    row = rowOf(*petrov, lot.numLot);
    EXPECT_EQ(row.at(21), "2"); // the queue stays; the lead is the caller's (image 0) ...
    EXPECT_EQ(row.at(19), "1");
    EXPECT_EQ(std::stoi(row.at(20)), idOf(kPetrov));
    auto zhuk = client(kZhuk);
    EXPECT_EQ(std::stoi(rowOf(*zhuk, lot.numLot).at(20)), idOf(kPetrov)); // ... another's for everyone else (2)
}

// Runs each kind of submission with its answer lost after the work is done. The cases share one
// store and depend on their order: the withdrawal needs the counter-demand that the case before it
// placed.
TEST_F(TradingFloorTest, EverySubmissionWhoseAnswerIsLostIsCarriedOutOnce) {
    auto kovalev = client(kKovalev);
    auto petrov = client(kPetrov);
    const auto own = pick(118, "l.combined = 0 AND d.trader_id = 1 AND l.quota IS NULL");
    // This lot belongs to another seller, so the buyer may both counter it and bid on it.
    const auto other = pick(118, "l.combined = 0 AND d.trader_id = 2");
    int counterId = 0; // placed by the counter-demand case, withdrawn by the next
    struct Case {
        const char* operation;
        int period;
        std::function<void()> send;     // raises the transport error
        std::function<int()> changes;   // what the store holds of it
        int want;
    };
    const Case cases[] = {
        {"EditEngDemand", 1,
         [&] {
             auto d = details(*kovalev, own.demandId);
             // The quantity is lowered by one so that the correction has something to change.
             d.di.p_Arr_TGoodInfo[0].p_LOT_VALUE -= 1;
             Sent s;
             kovalev->EditEngDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
         },
         [&] { return count("SELECT corrected FROM demands WHERE id = ?", {I(own.demandId)}); }, 1},
        {"AddAlterDemand", 2,
         [&] {
             auto d = bidderDetails(*petrov, other.demandId);
             // The price must differ from the lot's, or the counter-demand would be refused as
             // unchanged and there would be nothing to store.
             d.di.p_Arr_TGoodInfo[0].p_PRICE = roundMoney(d.di.p_Arr_TGoodInfo[0].p_PRICE * 0.95, 2);
             Sent s;
             petrov->AddAlterDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
         },
         [&] {
             // The call that placed the counter-demand failed before returning its id, so the id
             // is looked up in the store. This check therefore also prepares the next case;
             // without a row it yields 0.
             counterId = count("SELECT COALESCE(MAX(id), 0) FROM demands WHERE lot_id = ? AND kind = 2 AND trader_id = ?",
                               {I(other.lotId), I(idOf(kPetrov))});
             return count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 2 AND trader_id = ?",
                          {I(other.lotId), I(idOf(kPetrov))});
         },
         1},
        {"DelAlterDemand", 2,
         [&] {
             Answer a;
             // The id is captured by reference, so this reads the value set by the previous case,
             // not the 0 it had when the table was built.
             petrov->DelAlterDemand(counterId, a.msg, a.code);
         },
         [&] { return count("SELECT COUNT(*) FROM demands WHERE id = ? AND status = 1", {I(counterId)}); }, 1},
        {"AddOppositeDemand", 2,
         [&] {
             auto d = bidderDetails(*petrov, other.demandId);
             Sent s;
             petrov->AddOppositeDemand(d.di, s.good, s.demand, s.a.msg, s.a.code);
         },
         [&] { return bidsOn(other.lotId); }, 1},
    };
    for (const auto& cs : cases) {
        periodActive(cs.period);
        // The log is emptied for each case, and below only calls of the tested operation are
        // counted, so reading the details beforehand does not add to the number of sends.
        ex.control().clearCalls();
        ex.control().inject({cs.operation, "commitDrop", 1});
        EXPECT_THROW(cs.send(), soap::TransportError) << cs.operation;
        // The error alone does not show what happened on the server, so the store is asked after
        // it. Together with the single send, the count rules out both a lost submission and a
        // repeated one.
        EXPECT_EQ(cs.changes(), cs.want) << cs.operation;
        int sends = 0;
        for (const auto& call : ex.control().calls()) sends += call.operation == cs.operation;
        EXPECT_EQ(sends, 1) << cs.operation;
    }
}

// The broker's operations of the stand-in's trading server, through the terminal's client proxy: each one is
// refused to a trader (and leaves the store and the clock as they were) and carried out for the broker; the
// periods and the stage moved by hand move the session clock; deals fixed, deleted and made again; the last
// bid removed; lots without demand closed; the look-ups that name the parties; the section's lists.
#include "FloorFixture.h"

#include "exchange/Market.h"
#include "exchange/TradingService.h"
#include "soap/Errors.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <tuple>

using namespace exchange;
using I = std::int64_t;

namespace {
// Compared in full with ErrMsg, and searched for inside the fault text of CheckDeals, which has no
// ErrMsg.
const char* const kBrokerOnly = "Операция доступна только маклеру биржи";
} // namespace

class AdministrationTest : public TradingFloorTest {
protected:
    static constexpr Who kMakler{"makler", "Makler-1"};

    static TPeriodData period(int type, int state) {
        TPeriodData p;
        p.per_ID_Type_Period = type;
        p.per_ID_State = state;
        return p;
    }
    // The session record is sent empty: the session comes from the login of the client, as the
    // refusal for session 117 below shows.
    static Answer setPeriod(IBrovServer& c, int type, int state) {
        Answer a;
        c.SetPeriod(TSessionData(), period(type, state), a.msg, a.code);
        return a;
    }
    // Checks the answer with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    static TPeriodData periodState(IBrovServer& c) {
        TPeriodData p;
        Answer a;
        c.GetPeriodState(p, a.msg, a.code);
        EXPECT_EQ(a.code, 0) << a.msg;
        return p;
    }
    int deals(int session = kLiveSession) {
        return count("SELECT COUNT(*) FROM deals WHERE session_id = ?", {I(session)});
    }
    // MAX over no rows is NULL, and COALESCE makes it 0, so 0 means that the lot has no deal. With
    // several deals the highest id is returned.
    int dealOf(int lotId) { return count("SELECT COALESCE(MAX(id), 0) FROM deals WHERE lot_id = ?", {I(lotId)}); }
    int leadOf(int lotId) { return count("SELECT COALESCE(lead_demand_id, 0) FROM lots WHERE id = ?", {I(lotId)}); }
    // Everything a broker's operation can change, to see that a refusal changed nothing.
    std::string storeImage() {
        // Counts notice added and removed rows, the sums a changed status or state. The clock's
        // values are part of the image too, so comparing two images relies on the clock standing
        // still between the calls.
        std::string s;
        for (const char* sql : {"SELECT COUNT(*), COALESCE(SUM(status), 0) FROM demands",
                                "SELECT COUNT(*), COALESCE(SUM(state), 0) FROM lots", "SELECT COUNT(*) FROM deals",
                                "SELECT COUNT(*) FROM deal_fixing", "SELECT COUNT(*) FROM session_admission"}) {
            // An aggregate without GROUP BY gives one row even for an empty table, so the result
            // can be used without a check.
            const auto r = db().queryOne(sql);
            for (std::size_t i = 0; i < r->size(); ++i) s += r->text(i) + " ";
        }
        const auto st = ex.control().state();
        return s + std::to_string(st.stage) + " " + std::to_string(st.period) + " " + std::to_string(st.state) + " " +
               std::to_string(st.remainingSeconds);
    }
};

TEST_F(AdministrationTest, EveryBrokerOperationRefusesATraderAndServesTheBroker) {
    auto trader = client(kPetrov);
    auto broker = client(kMakler);
    auto luk = client(kLukashevich);
    const auto lot = pick(118, "l.combined = 0");
    periodActive(2);
    // Two bids on one lot prepare the end of the table: with the deal on the second bid deleted,
    // the first leads again, and it is the one that DelLastBuyDemandById then removes.
    const auto first = bid(*trader, lot, lot.premium);
    ASSERT_EQ(first.a.code, 0) << first.a.msg;
    ASSERT_EQ(bid(*luk, lot, lot.premium + lot.step).a.code, 0);
    const int bidId = first.demand;
    // Moving on to period 3 ends period 2 and turns the leading bid into a deal, whose id the
    // calls below need.
    ASSERT_EQ(setPeriod(*broker, 3, trading::PeriodState::Active).code, 0);
    const int deal = dealOf(lot.lotId);
    ASSERT_GT(deal, 0);

    using Call = std::function<Answer(IBrovServer&)>;
    struct Case {
        const char* operation;
        Call call;
    };
    // The order is part of the test. Period 3 stays current, so SetPeriodState names the running
    // period and NoDemandForDeal is past the end of period 2. FixedDeals needs a deal to exist,
    // and NoFixedDeals must release it before Del_Deal, which refuses a fixed one.
    const Case cases[] = {
        {"SetPeriod", [](IBrovServer& c) { return setPeriod(c, 3, trading::PeriodState::Active); }},
        {"SetPeriodState",
         [](IBrovServer& c) {
             Answer a;
             c.SetPeriodState(period(3, trading::PeriodState::Active), TSessionData(), a.msg, a.code);
             return a;
         }},
        {"SetSessionStage",
         [](IBrovServer& c) {
             Answer a;
             TPeriodData p;
             TSessionData s;
             c.SetSessionStage(p, s, a.msg, a.code);
             return a;
         }},
        {"SetTraderTime",
         [](IBrovServer& c) {
             Answer a;
             TPeriodData p;
             // Times travel as fractions of a day, 300 s being 300 / 86400. The divisor is written
             // as a double because integer division would give 0.
             p.per_Time_Remaind = 300 / 86400.0;
             c.SetTraderTime(p, a.msg, a.code);
             return a;
         }},
        {"SetControlActiveSession",
         [](IBrovServer& c) {
             Answer a;
             c.SetControlActiveSession(1, 0, a.msg, a.code);
             return a;
         }},
        {"FixedDeals",
         [](IBrovServer& c) {
             Answer a;
             c.FixedDeals(a.msg, a.code);
             return a;
         }},
        {"NoFixedDeals",
         [](IBrovServer& c) {
             Answer a;
             c.NoFixedDeals(a.msg, a.code);
             return a;
         }},
        {"NoDemandForDeal",
         [](IBrovServer& c) {
             Answer a;
             c.NoDemandForDeal(a.msg, a.code);
             return a;
         }},
        {"GetDopDemandInfoForMacler",
         [&](IBrovServer& c) {
             Answer a;
             std::string buyer, branch;
             c.GetDopDemandInfoForMacler(lot.lotId, buyer, branch, a.msg, a.code);
             return a;
         }},
        {"GetDopDealInfoForMacler",
         [&](IBrovServer& c) {
             Answer a;
             std::string seller, buyer;
             c.GetDopDealInfoForMacler(deal, seller, buyer, a.msg, a.code);
             return a;
         }},
        {"GetTraderInfoForMacler",
         [&](IBrovServer& c) {
             Answer a;
             std::string who, branch;
             int fund = 0;
             c.GetTraderInfoForMacler(bidId, who, branch, fund, a.msg, a.code);
             return a;
         }},
        {"GetActiveTradersList",
         [](IBrovServer& c) {
             Answer a;
             std::string rows;
             c.GetActiveTradersList(1, 50, rows, a.msg, a.code);
             return a;
         }},
        {"GetActiveTradersCount",
         [](IBrovServer& c) {
             Answer a;
             int n = 0;
             c.GetActiveTradersCount(n, a.msg, a.code);
             return a;
         }},
        // Changes last: the deal goes, then the lot's last bid.
        {"Del_Deal",
         [&](IBrovServer& c) {
             Answer a;
             c.Del_Deal(deal, 0, a.msg, a.code);
             return a;
         }},
        {"DelLastBuyDemandById",
         [&](IBrovServer& c) {
             Answer a;
             c.DelLastBuyDemandById(lot.demandId, a.msg, a.code);
             return a;
         }},
    };
    // The trader goes first, in the very state in which the broker then succeeds, so the refusal
    // is due to the role. The image is taken anew for each operation, because the broker's call
    // before it may have changed the store.
    for (const auto& cs : cases) {
        const std::string before = storeImage();
        const Answer refused = cs.call(*trader);
        EXPECT_EQ(refused.code, kErrRefused) << cs.operation;
        EXPECT_EQ(refused.msg, kBrokerOnly) << cs.operation;
        EXPECT_EQ(storeImage(), before) << cs.operation;
        const Answer served = cs.call(*broker);
        EXPECT_EQ(served.code, 0) << cs.operation << ": " << served.msg;
    }
    // Their effects, in the order above: the deal deleted, then the bid before it was the last one.
    EXPECT_EQ(deals(), 0);
    EXPECT_EQ(leadOf(lot.lotId), 0);

    // CheckDeals has no ErrCode: a trader gets a fault, the broker an answer.
    try {
        trader->CheckDeals();
        // Reached when no exception came; without it a served trader would pass unnoticed.
        ADD_FAILURE() << "CheckDeals served a trader";
    } catch (const soap::RemoteError& e) {
        EXPECT_NE(std::string(e.what()).find(kBrokerOnly), std::string::npos) << e.what();
    }
    // False because the session's one deal was deleted above; the answer is true while deals not
    // yet fixed remain.
    EXPECT_FALSE(broker->CheckDeals());

    // The section's lists and the periods are everybody's.
    for (auto* c : {trader.get(), broker.get()}) {
        std::string rows;
        Answer a;
        c->GetPeriods(0, rows, a.msg, a.code);
        EXPECT_EQ(a.code, 0) << a.msg;
        EXPECT_FALSE(rows.empty());
        for (auto get : {&IBrovServer::GetBrovGroup, &IBrovServer::GetBrovDeliv, &IBrovServer::GetBrovDelivPeriod}) {
            rows.clear();
            ((*c).*get)(rows, a.msg, a.code);
            EXPECT_EQ(a.code, 0) << a.msg;
            EXPECT_FALSE(rows.empty());
        }
    }
}

TEST_F(AdministrationTest, PeriodsAndTheStageMovedByHandMoveTheSessionClock) {
    using namespace trading;
    auto broker = client(kMakler);
    auto trader = client(kPetrov);
    ASSERT_EQ(setPeriod(*broker, 2, PeriodState::Active).code, 0);
    auto p = periodState(*trader);
    EXPECT_EQ(p.per_ID_Type_Period, 2);
    EXPECT_EQ(p.per_ID_State, PeriodState::Active);

    // The current period's state only.
    Answer a;
    // Type 0 stands for whichever period is current, here 2. Naming 2 itself works as well, naming
    // 3 is refused even though the period exists.
    broker->SetPeriodState(period(0, PeriodState::Pause), TSessionData(), a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(ex.control().state().state, PeriodState::Pause);
    broker->SetPeriodState(period(3, PeriodState::Active), TSessionData(), a.msg, a.code);
    EXPECT_EQ(a.code, kErrRefused);
    EXPECT_EQ(a.msg, "Сейчас идёт Второй торговый период: состояние меняется только у текущего периода");
    broker->SetPeriodState(period(2, PeriodState::Active), TSessionData(), a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(ex.control().state().state, PeriodState::Active);

    // Time left in the period: the clock itself moves.
    TPeriodData t;
    t.per_Time_Remaind = 100 / 86400.0;
    broker->SetTraderTime(t, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    // The record comes back filled by the server. Half a second of tolerance covers the conversion
    // to a fraction of a day and back.
    EXPECT_NEAR(t.per_Time_Remaind * 86400, 100, 0.5);
    EXPECT_NEAR(ex.control().state().remainingSeconds, 100, 0.5);
    // 40 of the 100 seconds just set are used up, which leaves 60.
    ex.control().advance(40);
    EXPECT_NEAR(periodState(*trader).per_Time_Remaind * 86400, 60, 0.5);

    // The stage: returned with the period, seen by the trader; 0 gives it back to the timeline.
    TPeriodData sp;
    TSessionData ss;
    ss.s_ID_Stage_Session = SessionStage::Summing;
    broker->SetSessionStage(sp, ss, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(ss.s_ID_Stage_Session, SessionStage::Summing);
    EXPECT_EQ(sp.per_ID_Type_Period, 2);
    TSessionData seen;
    trader->GetSessionState(seen, a.msg, a.code);
    EXPECT_EQ(seen.s_ID_Stage_Session, SessionStage::Summing);
    // The summing stage was set by hand; 0 lifts it, and the stage follows the clock again, which
    // means trading in period 2.
    ss.s_ID_Stage_Session = 0;
    broker->SetSessionStage(sp, ss, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(ss.s_ID_Stage_Session, SessionStage::Trading);

    // The schedule as things stand: period 1 over, 2 current and active, 3 and 4 to come.
    std::string text;
    broker->GetPeriods(2, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    // Field 1 is the session and field 2 the period type. The answer may list other sessions too,
    // so their rows are dropped and the rest are found by type.
    std::map<int, std::vector<std::string>> of118;
    for (const auto& row : split(text))
        if (row.at(1) == "118") of118[std::stoi(row.at(2))] = row;
    ASSERT_EQ(of118.size(), 4u);
    const int states[] = {PeriodState::Finished, PeriodState::Active, PeriodState::NotActive, PeriodState::NotActive};
    for (int type = 1; type <= 4; ++type) {
        EXPECT_EQ(std::stoi(of118[type].at(4)), states[type - 1]) << type;
        // Field 8 marks the current period. Field 0 is the period's own id, 1180 + type, for
        // example 1182 for period 2.
        EXPECT_EQ(of118[type].at(8), type == 2 ? "1" : "0") << type;
        EXPECT_EQ(std::stoi(of118[type].at(0)), 1180 + type);
    }
    broker->GetPeriods(7, text, a.msg, a.code); // no session of that market type
    EXPECT_EQ(a.code, 0);
    EXPECT_TRUE(text.empty());

    // Bad values are refused and move nothing.
    const std::string before = storeImage();
    struct Bad {
        const char* what;
        std::function<Answer()> call;
        std::string text;
    };
    const Bad bad[] = {
        {"period 0", [&] { return setPeriod(*broker, 0, PeriodState::Active); }, "Торговый период должен быть от 1 до 4"},
        {"period 5", [&] { return setPeriod(*broker, 5, PeriodState::Active); }, "Торговый период должен быть от 1 до 4"},
        {"state 5", [&] { return setPeriod(*broker, 2, 5); },
         "Состояние периода должно быть от 0 до 4 (не активен, остановлен, пауза, активен, завершён)"},
        {"state -1", [&] { return setPeriod(*broker, 2, -1); },
         "Состояние периода должно быть от 0 до 4 (не активен, остановлен, пауза, активен, завершён)"},
        {"stage 13",
         [&] {
             Answer r;
             TPeriodData p13;
             TSessionData s13;
             s13.s_ID_Stage_Session = 13;
             broker->SetSessionStage(p13, s13, r.msg, r.code);
             return r;
         },
         "Неизвестная стадия торговой сессии: 13"},
        {"more time than the period has",
         [&] {
             Answer r;
             TPeriodData p601;
             // The period lasts 600 s, so 601 is the first whole second too many; -1 in the next
             // case is the first below the range.
             p601.per_Time_Remaind = 601 / 86400.0;
             broker->SetTraderTime(p601, r.msg, r.code);
             return r;
         },
         "Оставшееся время периода должно быть от 0 до 600 с"},
        {"negative time",
         [&] {
             Answer r;
             TPeriodData pn;
             pn.per_Time_Remaind = -1 / 86400.0;
             broker->SetTraderTime(pn, r.msg, r.code);
             return r;
         },
         "Оставшееся время периода должно быть от 0 до 600 с"},
        {"admission flag 2",
         [&] {
             Answer r;
             broker->SetControlActiveSession(2, 0, r.msg, r.code);
             return r;
         },
         "Признаки контроля допуска принимают значения 0 или 1"},
    };
    for (const auto& b : bad) {
        const Answer r = b.call();
        EXPECT_EQ(r.code, kErrRefused) << b.what;
        EXPECT_EQ(r.msg, b.text) << b.what;
    }
    EXPECT_EQ(storeImage(), before);

    // A session of another day is not run by the clock.
    auto other = client(kMakler, 117);
    // The client is a broker logged in to session 117: the role is right, so what is refused is
    // the session.
    const Answer frozen = setPeriod(*other, 2, PeriodState::Active);
    EXPECT_EQ(frozen.code, kErrRefused);
    EXPECT_EQ(frozen.msg, "Сессия № 117 не ведётся по часам биржи: её периоды и стадия не меняются");

    // The admission controls come back in every trader's period state.
    broker->SetControlActiveSession(1, 1, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    p = periodState(*trader);
    // The first flag comes back as per_Admission_Violation, the second as per_Admission_Deposit.
    // The last call below clears the first and leaves the second set.
    EXPECT_EQ(p.per_Admission_Violation, 1);
    EXPECT_EQ(p.per_Admission_Deposit, 1);
    broker->SetControlActiveSession(0, 1, a.msg, a.code);
    EXPECT_EQ(periodState(*trader).per_Admission_Violation, 0);
}

TEST_F(AdministrationTest, DealsAreFixedDeletedAndMadeAgain) {
    using namespace trading;
    auto broker = client(kMakler);
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    // The different price steps guarantee two different lots: keep has its deal deleted with the
    // earlier bid kept, reset with a return to the start price.
    const auto keep = pick(118, "l.combined = 0 AND l.price_step = 1 AND l.currency = 'BYN'");
    const auto reset = pick(118, "l.combined = 0 AND l.price_step = 2 AND l.currency = 'BYN'");
    ASSERT_GT(keep.lotId, 0);
    ASSERT_GT(reset.lotId, 0);
    // A deal numbered after the two, left standing: new deals must not take its number.
    const auto last = pick(118, "l.combined = 0 AND l.id > " + std::to_string(std::max(keep.lotId, reset.lotId)));
    ASSERT_GT(last.lotId, 0);
    Answer a;
    broker->FixedDeals(a.msg, a.code);
    EXPECT_EQ(a.code, kErrRefused);
    EXPECT_EQ(a.msg, "В торговой сессии № 118 нет сделок");
    periodActive(2);
    // Holds Petrov's bid on keep, the first lot of the loop. It is overbid by one step at once and
    // must lead again when the deal of that lot is deleted.
    int firstBid = 0;
    for (const auto& l : {keep, reset}) {
        const auto s = bid(*petrov, l, l.premium);
        ASSERT_EQ(s.a.code, 0) << s.a.msg;
        if (!firstBid) firstBid = s.demand;
        ASSERT_EQ(bid(*luk, l, l.premium + l.step).a.code, 0);
    }
    // One bid is enough for a deal, so three lots give three deals when period 3 starts.
    ASSERT_EQ(bid(*petrov, last, last.premium).a.code, 0);
    ASSERT_EQ(setPeriod(*broker, 3, PeriodState::Active).code, 0);
    ASSERT_EQ(deals(), 3);
    const int keepDeal = dealOf(keep.lotId), resetDeal = dealOf(reset.lotId);
    EXPECT_TRUE(broker->CheckDeals());

    // The parties as the broker sees them.
    std::string seller, buyer;
    broker->GetDopDealInfoForMacler(keepDeal, seller, buyer, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    // The lot that pick found may belong to either of two sellers, so the expected name follows
    // its trader_id. The text is compared as a prefix because the second one stops in the middle
    // of the client code.
    const std::string owner = count("SELECT trader_id FROM demands WHERE id = ?", {I(keep.demandId)}) == 1
                                  ? "Ковалёв Андрей Николаевич (ОАО «ДМЗ»), клиент ДМЗ-01"
                                  : "Соколова Ирина Владимировна (ООО «МТЗ»), клиент МТЗ-0";
    EXPECT_EQ(seller.substr(0, owner.size()), owner);
    EXPECT_EQ(buyer.rfind("Лукашевич Ольга Петровна (", 0), 0u) << buyer;

    // Fixed deals stay.
    broker->FixedDeals(a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_FALSE(broker->CheckDeals());
    broker->Del_Deal(keepDeal, 0, a.msg, a.code);
    EXPECT_EQ(a.code, kErrRefused);
    // The refusal names the registration number, not the id that was passed, so it is read from
    // the store.
    const std::string reg = db().queryOne("SELECT reg_number FROM deals WHERE id = ?", {I(keepDeal)})->text(0);
    EXPECT_EQ(a.msg, "Сделка " + reg + " зафиксирована: отмените фиксацию, чтобы её удалить");
    EXPECT_EQ(deals(), 3);
    broker->NoFixedDeals(a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_TRUE(broker->CheckDeals());

    // Without the start price the previous bid leads again; with it, none stands.
    broker->Del_Deal(keepDeal, 0, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(leadOf(keep.lotId), firstBid);
    // The deal had taken the lot off the list; deleting it opens the lot for bids again.
    EXPECT_EQ(count("SELECT state FROM lots WHERE id = ?", {I(keep.lotId)}), LotState::Open);
    broker->Del_Deal(resetDeal, 1, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(leadOf(reset.lotId), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 1 AND status = 0", {I(reset.lotId)}), 0);
    // The bids had gone up to premium + step; the return to the start price undoes that in the lot
    // as well.
    EXPECT_DOUBLE_EQ(db().queryOne("SELECT cur_premium FROM lots WHERE id = ?", {I(reset.lotId)})->real(0),
                     reset.premium);
    EXPECT_EQ(deals(), 1);
    EXPECT_EQ(rowOf(*petrov, keep.numLot).at(5), std::to_string(keep.numLot)); // back on the list

    struct Bad {
        const char* what;
        int deal, withStart;
        std::string text;
    };
    // resetDeal is deleted by now too, yet the answer to flag 2 is about the flag: it is checked
    // before the deal is looked up.
    const Bad bad[] = {
        {"deleted already", keepDeal, 0, "Сделка № " + std::to_string(keepDeal) + " не найдена"},
        {"flag 2", resetDeal, 2, "Признак возврата к начальной цене принимает значения 0 или 1"},
    };
    for (const auto& b : bad) {
        broker->Del_Deal(b.deal, b.withStart, a.msg, a.code);
        EXPECT_EQ(a.code, kErrRefused) << b.what;
        EXPECT_EQ(a.msg, b.text) << b.what;
    }

    // Sold again in period 4, each under a number of its own.
    ASSERT_EQ(setPeriod(*broker, 4, PeriodState::Active).code, 0);
    // keep still has its standing bid, while reset lost all of its bids and needs a new one. The
    // end of period 4 turns both into deals.
    ASSERT_EQ(bid(*luk, reset, reset.premium).a.code, 0);
    ASSERT_EQ(setPeriod(*broker, 4, PeriodState::Finished).code, 0);
    EXPECT_EQ(deals(), 3); // the standing one, the keep lot's standing bid and the new bid
    // The deal on last kept its number while the two before it went. A number taken from the count
    // of deals would be 2 and then 3, and 3 could be the standing deal's.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT num_deal) FROM deals WHERE session_id = 118"), 3);
    EXPECT_GT(dealOf(keep.lotId), 0);
    EXPECT_GT(dealOf(reset.lotId), 0);
}

TEST_F(AdministrationTest, TheLastBidIsRemovedAndLotsWithoutDemandAreClosed) {
    using namespace trading;
    auto broker = client(kMakler);
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    // Lot 5 is excluded because it has counter-demands. quiet must be another lot, as it is the
    // one that gets no bid.
    const auto lot = pick(118, "l.combined = 0 AND l.num_lot <> 5");
    const auto quiet = pick(118, "l.combined = 0 AND l.num_lot <> 5 AND l.id <> " + std::to_string(lot.lotId));
    periodActive(2);
    const auto first = bid(*petrov, lot, lot.premium);
    const auto second = bid(*luk, lot, lot.premium + lot.step);
    ASSERT_EQ(second.a.code, 0) << second.a.msg;

    Answer a;
    // The first bid was overbid, so removing it is refused; the leading one has to go before it.
    broker->DelLastBuyDemandById(first.demand, a.msg, a.code);
    EXPECT_EQ(a.code, kErrRefused);
    EXPECT_EQ(a.msg, "Заявка № " + std::to_string(first.demand) + " не последняя по лоту № " +
                         std::to_string(lot.numLot) + ": удалить можно только последнюю");
    broker->DelLastBuyDemandById(second.demand, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(leadOf(lot.lotId), first.demand);
    // Field 20 of a list row is the leading bidder's trader id, so the list must show Petrov
    // again.
    EXPECT_EQ(std::stoi(rowOf(*petrov, lot.numLot).at(20)), idOf(kPetrov));
    broker->DelLastBuyDemandById(lot.demandId, a.msg, a.code); // the lot's own demand: its last bid
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(leadOf(lot.lotId), 0);
    // The same call once more: with the last bid gone it has nothing to remove.
    broker->DelLastBuyDemandById(lot.demandId, a.msg, a.code);
    EXPECT_EQ(a.msg, "По лоту № " + std::to_string(lot.numLot) + " нет заявок");
    broker->DelLastBuyDemandById(999999, a.msg, a.code);
    EXPECT_EQ(a.msg, "Заявка № 999999 не найдена");

    // Closing the lots without demand waits for the end of period 2.
    ASSERT_EQ(bid(*petrov, lot, lot.premium).a.code, 0);
    broker->NoDemandForDeal(a.msg, a.code);
    EXPECT_EQ(a.code, kErrRefused);
    EXPECT_EQ(a.msg, "Снять лоты без спроса можно только после окончания второго торгового периода");
    // The new bid above gives the lot a demand again, so this end of period 2 sells it; quiet has
    // none and stays open.
    ASSERT_EQ(setPeriod(*broker, 3, PeriodState::Active).code, 0);
    // Counted after period 3 has started, so the lot just sold is already off the list.
    const int open = page(*petrov).total();
    const int withCounters = count("SELECT COUNT(*) FROM lots WHERE session_id = 118 AND state = 0 AND alter_count > 0");
    ASSERT_GT(withCounters, 0); // lot 5
    broker->NoDemandForDeal(a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    // Lots with counter-demands are spared; the other open lots have neither bid nor
    // counter-demand and are closed, so the list shrinks to the first kind.
    EXPECT_EQ(page(*petrov).total(), withCounters);
    EXPECT_LT(withCounters, open);
    EXPECT_EQ(count("SELECT state FROM lots WHERE id = ?", {I(lot.lotId)}), LotState::Sold);
    EXPECT_EQ(count("SELECT state FROM lots WHERE id = ?", {I(quiet.lotId)}), LotState::Closed);
    // Nobody bids on a closed lot in period 4.
    ASSERT_EQ(setPeriod(*broker, 4, PeriodState::Active).code, 0);
    const auto late = bid(*petrov, quiet, quiet.premium);
    EXPECT_EQ(late.a.code, kErrRefused);
    EXPECT_EQ(late.a.msg, "Лот № " + std::to_string(quiet.numLot) + " снят с торгов: спроса по нему нет");
}

TEST_F(AdministrationTest, TheBrokersLookupsNameTheParties) {
    auto broker = client(kMakler);
    auto petrov = client(kPetrov);
    auto luk = client(kLukashevich);
    const auto lot = pick(118, "l.combined = 0 AND l.num_lot <> 5");
    const auto five = pick(118, "l.num_lot = 5");
    periodActive(2);
    const auto placed = bid(*petrov, lot, lot.premium);
    ASSERT_EQ(placed.a.code, 0) << placed.a.msg;
    const auto bidRow = db().queryOne("SELECT client_code, branch_id, fund_id FROM demands WHERE id = ?",
                                      {I(placed.demand)});
    const std::string petrovText = "Петров Сергей Александрович (" +
                                   db().queryOne("SELECT name_sh FROM firms WHERE id = 3")->text(0) + "), клиент " +
                                   bidRow->text(0);
    // A demand without a matching branch is expected to give an empty branch name, not an error.
    const auto branchRow = db().queryOne("SELECT name FROM branches WHERE id = ?", {bidRow->i64(1)});
    const std::string petrovBranch = branchRow ? branchRow->text(0) : std::string();

    Answer a;
    std::string who, branch;
    // Starts at -1, so an argument left unwritten would be noticed.
    int fund = -1;
    broker->GetTraderInfoForMacler(placed.demand, who, branch, fund, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    EXPECT_EQ(who, petrovText);
    EXPECT_EQ(branch, petrovBranch);
    EXPECT_EQ(fund, bidRow->i32(2));

    // A lot names its leading bidder, a counter-demand's good its author, a lot without bids nobody.
    const auto counter = db().queryOne("SELECT alt_good_id, trader_id FROM demands WHERE lot_id = ? AND kind = 2 "
                                       "ORDER BY id LIMIT 1",
                                       {I(five.lotId)});
    ASSERT_TRUE(counter);
    const auto quiet = pick(118, "l.bid_count = 0 AND l.alter_count = 0");
    // The inner join yields no row for a demand without a branch, which becomes the same empty
    // name as above.
    auto branchOf = [&](int demandId) {
        const auto r = db().queryOne("SELECT b.name FROM demands d JOIN branches b ON b.id = d.branch_id "
                                     "WHERE d.id = ?",
                                     {I(demandId)});
        return r ? r->text(0) : std::string();
    };
    const int counterId = count("SELECT id FROM demands WHERE alt_good_id = ?", {counter->i64(0)});
    struct Case {
        const char* what;
        // Either a lot's id or the alt_good_id of a counter-demand: GetDopDemandInfoForMacler
        // accepts both.
        int good;
        std::string prefix, branch;
    };
    const Case cases[] = {
        {"a lot with a bid", lot.lotId, petrovText, petrovBranch},
        {"a counter-demand", counter->i32(0),
         counter->i32(1) == 4 ? "Лукашевич Ольга Петровна (" : "Жук Дмитрий Викторович (", branchOf(counterId)},
        {"a lot without bids", quiet.lotId, "", ""},
    };
    for (const auto& c : cases) {
        // Filled with x beforehand, so the answer has to overwrite them even for the lot without
        // bids.
        std::string buyer = "x", buyerBranch = "x";
        broker->GetDopDemandInfoForMacler(c.good, buyer, buyerBranch, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << c.what << ": " << a.msg;
        EXPECT_EQ(buyer.substr(0, c.prefix.size()), c.prefix) << c.what;
        // An empty prefix would match any text, so the lot without bids needs this second check.
        EXPECT_EQ(buyer.empty(), c.prefix.empty()) << c.what;
        EXPECT_EQ(buyerBranch, c.branch) << c.what;
    }
    broker->GetDopDemandInfoForMacler(999999, who, branch, a.msg, a.code);
    EXPECT_EQ(a.msg, "Товар № 999999 не найден");
    broker->GetTraderInfoForMacler(999999, who, branch, fund, a.msg, a.code);
    EXPECT_EQ(a.msg, "Заявка № 999999 не найдена");
    broker->GetDopDealInfoForMacler(999999, who, branch, a.msg, a.code);
    EXPECT_EQ(a.msg, "Сделка № 999999 не найдена");

    // The workplaces of the session, page by page.
    for (auto* c : {petrov.get(), luk.get()}) {
        // This call registers a workplace. The broker makes none, so the count below is 2 with
        // three clients logged in.
        c->Check_Current_Log("Минск, рабочее место 1", a.msg, a.code);
        ASSERT_EQ(a.code, 0) << a.msg;
    }
    int n = 0;
    broker->GetActiveTradersCount(n, a.msg, a.code);
    EXPECT_EQ(n, 2);
    std::string text;
    broker->GetActiveTradersList(1, 1, text, a.msg, a.code);
    ASSERT_EQ(a.code, 0) << a.msg;
    auto rows = split(text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0].at(0)), idOf(kPetrov));
    EXPECT_EQ(rows[0].at(1), "Петров Сергей Александрович");
    EXPECT_EQ(rows[0].at(3), "petrov");
    EXPECT_EQ(rows[0].at(6), "Минск, рабочее место 1");
    // Field 8 holds the number of all workplaces, not of the rows on this page.
    EXPECT_EQ(rows[0].at(8), "2");
    broker->GetActiveTradersList(2, 1, text, a.msg, a.code);
    rows = split(text);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::stoi(rows[0].at(0)), idOf(kLukashevich));
    broker->GetActiveTradersList(3, 1, text, a.msg, a.code);
    EXPECT_TRUE(text.empty());
    // The nearest sizes outside the accepted range of 1 to 500.
    for (int size : {0, 501}) {
        broker->GetActiveTradersList(1, size, text, a.msg, a.code);
        EXPECT_EQ(a.msg, "Размер страницы должен быть от 1 до 500 строк") << size;
    }
    broker->GetActiveTradersList(0, 10, text, a.msg, a.code);
    EXPECT_EQ(a.msg, "Номер страницы начинается с 1");
}

TEST_F(AdministrationTest, TheSectionsListsCountTheOpenLotsOfTheSession) {
    auto trader = client(kPetrov);
    const int open = page(*trader).total();
    ASSERT_GT(open, 0);
    struct Case {
        const char* what;
        bool (IBrovServer::*call)(std::string&, std::string&, int&);
        // Describes a row by positions: its number of fields, where the lot count stands, and the
        // first and last field of the key, both included.
        std::size_t fields, countAt, keyFrom, keyTo;
        bool eachLotOnce; // a combined lot has goods of several groups
    };
    const Case cases[] = {
        {"GetBrovGroup", &IBrovServer::GetBrovGroup, 4, 3, 1, 2, false},
        {"GetBrovDeliv", &IBrovServer::GetBrovDeliv, 4, 3, 1, 2, true},
        {"GetBrovDelivPeriod", &IBrovServer::GetBrovDelivPeriod, 5, 4, 1, 3, true},
    };
    for (const auto& c : cases) {
        std::string text;
        Answer a;
        ((*trader).*c.call)(text, a.msg, a.code);
        ASSERT_EQ(a.code, 0) << c.what << ": " << a.msg;
        const auto rows = split(text);
        ASSERT_FALSE(rows.empty()) << c.what;
        int total = 0, n = 0;
        std::set<std::string> keys;
        for (const auto& r : rows) {
            ASSERT_EQ(r.size(), c.fields) << c.what;
            EXPECT_EQ(std::stoi(r.at(0)), ++n) << c.what;
            std::string key;
            // The separator keeps fields apart: without it "1", "23" and "12", "3" would give the
            // same key.
            for (std::size_t i = c.keyFrom; i <= c.keyTo; ++i) key += r.at(i) + "|";
            EXPECT_TRUE(keys.insert(key).second) << c.what << ": " << key;
            total += std::stoi(r.at(c.countAt));
        }
        // Where each lot falls into one row, the counts add up to the open lots. A combined lot
        // may be counted in several groups, so there the sum may be larger, but not smaller.
        if (c.eachLotOnce) EXPECT_EQ(total, open) << c.what;
        else EXPECT_GE(total, open) << c.what;
    }
    // A purchase session lists its own lots.
    auto buyerSide = client(kKovalev, kPurchaseSession);
    std::string text;
    Answer a;
    buyerSide->GetBrovDeliv(text, a.msg, a.code);
    int total = 0;
    for (const auto& r : split(text)) total += std::stoi(r.at(3));
    EXPECT_EQ(total, page(*buyerSide).total());
}

namespace {

// One call of an operation of the proxy with every argument at its default (0, empty, empty records), as a
// careless SOAP tool might send it. The answer's ErrCode and ErrMsg, when the operation has them.
struct Outcome {
    bool served = true;    // false: the "not served" fault
    std::string fault;     // any other fault's text
    // Stays empty both for an operation without ErrCode and after a fault, so served and fault are
    // looked at first.
    std::optional<int> code;
    std::string msg;
};

// The argument types are deduced from the method pointer, so one template fits every signature of
// this shape that returns bool.
template <class... A>
Outcome callWithDefaults(IBrovServer& c, std::string_view name, bool (IBrovServer::*method)(A...)) {
    // decay_t removes the references, so the tuple owns a value for each parameter, and its
    // default constructor zeroes the ints. The method gets these values as lvalues and can write
    // its outputs into them.
    std::tuple<std::decay_t<A>...> args;
    Outcome out;
    try {
        std::apply([&](auto&... a) { (c.*method)(a...); }, args);
    } catch (const soap::RemoteError& e) {
        const std::string text = e.what();
        // This phrase marks an operation that is not served, any other text is a real fault. In
        // both cases there is no answer to read, so the function returns without looking at the
        // outputs.
        if (text.find("пока не обслуживается") != std::string::npos) out.served = false;
        else out.fault = text;
        return out;
    }
    // The description lists the parameters in the order of the method's arguments; that is what
    // lets a position stand for a name.
    const auto* op = IBrovServerDesc().find(name);
    std::size_t i = 0;
    std::apply(
        [&](auto&... a) {
            // The comma fold runs from left to right, so i moves in step with the arguments. if
            // constexpr is needed because the assignments would not compile for other argument
            // types, such as the records.
            auto look = [&](auto& v) {
                const auto param = op->params.at(i++).name;
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, int>) {
                    if (param == "ErrCode") out.code = v;
                } else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    if (param == "ErrMsg") out.msg = v;
                }
            };
            (look(a), ...);
            (void)look; // an operation without parameters (CheckDeals)
        },
        args);
    return out;
}

// Served by the deals look-ups and the third period's operations, which live beside these; once they are
// in the tree this list is empty and every operation must be served.
bool hasCyrillic(const std::string& s) { return QString::fromStdString(s).contains(QRegularExpression("[А-Яа-яЁё]")); }

} // namespace

// Every operation of the interface, as the broker and as a trader, with default arguments: each is served,
// answers without dropping the connection, and a refusal says why in
// Russian. User_LogOff comes last: it ends the key.
TEST_F(AdministrationTest, EveryOperationAnswersTheBrokerAndATraderWithDefaultArguments) {
    struct Op {
        std::string name;
        std::function<Outcome(IBrovServer&)> call;
    };
    std::vector<Op> ops;
// Each entry of the included file expands to one push_back, so an operation added to the interface
// is called here without further work.
#define VEMLO_OPERATION(Name, Ret, ChangesState, seq)                                                              \
    ops.push_back({#Name, [](IBrovServer& c) { return callWithDefaults(c, #Name, &IBrovServer::Name); }});
#include "server/BrovServerIntf.def"
#undef VEMLO_OPERATION
    ASSERT_EQ(ops.size(), IBrovServerDesc().operations.size());
    // Moves the one entry that fails the test to the end and leaves the others in their order.
    std::stable_partition(ops.begin(), ops.end(), [](const Op& o) { return o.name != "User_LogOff"; });

    for (Who who : {kMakler, kPetrov}) {
        // A new login for each role, because the round before has ended its own key.
        auto c = client(who);
        // Set again for each role, since the broker's round runs operations that can move the
        // period.
        periodActive(2);
        for (const auto& op : ops) {
            const Outcome o = op.call(*c);
            const std::string what = std::string(who.login) + " " + op.name;
            EXPECT_TRUE(o.served) << what;
            if (!o.served) continue;
            if (op.name == "CheckDeals") {
                // No ErrCode: the trader's refusal is a fault, the broker's answer a plain result.
                EXPECT_EQ(o.fault.empty(), who.login == std::string("makler")) << what << ": " << o.fault;
                continue;
            }
            EXPECT_TRUE(o.fault.empty()) << what << ": " << o.fault;
            ASSERT_TRUE(o.code) << what;
            // Default arguments may well be refused; what counts is that the refusal is explained.
            if (*o.code != 0) {
                EXPECT_TRUE(hasCyrillic(o.msg)) << what << ": " << *o.code << " " << o.msg;
            }
        }
        // The key is gone after User_LogOff: the next call is refused for it.
        Answer a;
        TPeriodData p;
        c->GetPeriodState(p, a.msg, a.code);
        EXPECT_EQ(a.code, trading::ErrCode::SessionKey) << who.login;
    }
}

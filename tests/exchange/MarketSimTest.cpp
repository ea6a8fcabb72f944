// The living market: with the manual clock a seed gives the same bids, corrections and messages every time
// (another seed other ones); the market moves the leading bids and turns lots into deals; the program
// with --market trades on its own while a terminal watches.
#include "ExchangeFixture.h"

#include "exchange/MarketSim.h"
#include "exchange/SessionClock.h"
#include "exchange/Sql.h"
#include "exchange/Store.h"
#include "exchange/TradingService.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>

using namespace exchange;

namespace {

struct Played {
    std::vector<std::string> bids, corrections, messages;
    MarketSim::Counts counts;
    int lotsOutbid = 0, deals = 0;
    std::set<std::string> traders; // logins that bid or placed a counter-demand
};

std::vector<std::string> rowsOf(Database& db, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& r : db.query(sql)) {
        std::string line;
        for (std::size_t i = 0; i < r.size(); ++i) line += r.text(i) + "|";
        out.push_back(line);
    }
    return out;
}

// A session played by the market alone: period 1, part of period 2, part of period 4.
Played play(std::uint32_t seed, std::set<std::string> spared = {}) {
    Store store(":memory:");
    ClockConfig cfg;
    cfg.manual = true;
    SessionClock clock(cfg);
    TradingService service(store, clock);
    MarketOptions options;
    options.enabled = true;
    options.seed = seed;
    options.paceSeconds = 5;
    options.spared = std::move(spared);
    MarketSim market(service, store, clock, options);
    market.catchUp(); // the participants log in
    const auto seeded = store.db().queryOne("SELECT COALESCE(MAX(id), 0) FROM demands")->i64(0);
    auto run = [&](int seconds) {
        for (int t = 0; t < seconds; t += 5) {
            clock.advance(5);
            EXPECT_EQ(market.catchUp(), 1);
        }
    };
    run(60 + 600);
    clock.setPeriodState(trading::PeriodType::Second, trading::PeriodState::Active);
    run(300);
    clock.setPeriodState(trading::PeriodType::Fourth, trading::PeriodState::Active);
    run(120);

    Played p;
    auto& db = store.db();
    p.bids = rowsOf(db, "SELECT l.session_id, l.num_lot, d.kind, d.trader_id, d.premium, d.placed, d.status, "
                        "d.value FROM demands d JOIN lots l ON l.id = d.lot_id WHERE d.kind IN (1, 2) ORDER BY d.id");
    p.corrections = rowsOf(db, "SELECT lot_id, premium, value FROM demands WHERE kind = 0 AND corrected = 1 "
                               "ORDER BY lot_id");
    p.messages = rowsOf(db, "SELECT sender, recipient, text FROM trader_messages ORDER BY id");
    p.counts = market.counts();
    p.lotsOutbid = db.queryOne("SELECT COUNT(*) FROM (SELECT lot_id FROM demands WHERE kind = 1 GROUP BY lot_id "
                               "HAVING COUNT(DISTINCT trader_id) > 1)")
                       ->i32(0);
    p.deals = db.queryOne("SELECT COUNT(*) FROM deals")->i32(0);
    for (const auto& r : db.query("SELECT DISTINCT t.login FROM demands d JOIN traders t ON t.id = d.trader_id "
                                  "WHERE d.id > ? AND d.kind IN (1, 2)",
                                  {seeded}))
        p.traders.insert(r.text(0));
    return p;
}

} // namespace

TEST(MarketSim, SparedLoginsAreNeverTradedAs) {
    const Played all = play(7), spared = play(7, {"petrov", "kovalev"});
    EXPECT_TRUE(all.traders.count("petrov") && all.traders.count("kovalev")) << "the seed must use both";
    EXPECT_FALSE(spared.traders.count("petrov"));
    EXPECT_FALSE(spared.traders.count("kovalev"));
    EXPECT_GT(spared.counts.bids, 0) << "the others still trade";
    EXPECT_EQ(spared.counts.refused, 0);
}

TEST(MarketSim, TheSameSeedGivesTheSameMarketAndAnotherSeedAnother) {
    const Played a = play(7), b = play(7), c = play(8);
    ASSERT_FALSE(a.bids.empty());
    EXPECT_EQ(a.bids, b.bids);
    EXPECT_EQ(a.corrections, b.corrections);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_NE(a.bids, c.bids);

    // Every kind of move was made, through the same rules as a terminal's.
    EXPECT_GT(a.counts.corrections, 0);
    EXPECT_GT(a.counts.bids, 0);
    EXPECT_GT(a.counts.counters, 0);
    EXPECT_GT(a.counts.messages, 0);
    EXPECT_EQ(a.counts.refused, 0); // the market keeps the rules it trades by
    // A trader sees a market that moves: outbid on lots, lots sold when period 2 ended.
    EXPECT_GT(a.lotsOutbid, 0);
    EXPECT_GT(a.deals, 0);
    // Both sides of the messages: to the broker (-2) and from the broker to everybody (-1).
    bool toBroker = false, toAll = false;
    for (const auto& m : a.messages) {
        toBroker = toBroker || m.find("|-2|") != std::string::npos;
        toAll = toAll || m.find("|-1|") != std::string::npos;
    }
    EXPECT_TRUE(toBroker);
    EXPECT_TRUE(toAll);
}

namespace {
// The trading server as the market sees it, keeping the corrections sent in period 3.
class WatchedService : public TradingService {
public:
    using TradingService::TradingService;
    struct Sent {
        TDemandInfo di;
        TPaymentCondition pc;
        int ownKind = -1;
        // The lot's first standing counter-demand when the correction came: id, premium, payment shares.
        std::optional<SqlRow> counter;
        std::vector<SqlRow> counterGoods; // good, price, quantity
    };
    std::vector<Sent> inPeriodThree;

    bool EditEngDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp,
                       int& good, int& demand, std::string& ErrMsg, int& ErrCode) override {
        keep(v, pc);
        return TradingService::EditEngDemand(ctx, v, pc, dp, good, demand, ErrMsg, ErrCode);
    }
    bool EditEngCombinedDemand(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc,
                               const TDeliveryPeriod& dp, int& good, int& demand, std::string& ErrMsg,
                               int& ErrCode) override {
        keep(v, pc);
        return TradingService::EditEngCombinedDemand(ctx, v, pc, dp, good, demand, ErrMsg, ErrCode);
    }

private:
    void keep(const TDemandInfo& v, const TPaymentCondition& pc) {
        if (clock_.read().periodType != trading::PeriodType::Third) return;
        Sent s{v, pc, -1, std::nullopt, {}};
        auto& db = store_.db();
        const auto own = db.queryOne("SELECT lot_id, kind FROM demands WHERE id = ?", {std::int64_t(v.p_ID_Demand)});
        if (own) {
            s.ownKind = own->i32(1);
            s.counter = db.queryOne("SELECT id, premium, pc_prepayment, pc_deferred, pc_deliveries FROM demands "
                                    "WHERE lot_id = ? AND kind = 2 AND status = 0 ORDER BY id LIMIT 1",
                                    {own->i64(0)});
            if (s.counter)
                s.counterGoods = db.query("SELECT good_id, price, lot_value FROM demand_goods WHERE demand_id = ?",
                                          {s.counter->i64(0)});
        }
        inPeriodThree.push_back(std::move(s));
    }
};
} // namespace

// In period 3 an owner accepts a counter-demand: his correction carries exactly its conditions.
TEST(MarketSim, AnAcceptanceCarriesTheCounterDemandsConditions) {
    Store store(":memory:");
    ClockConfig cfg;
    cfg.manual = true;
    SessionClock clock(cfg);
    WatchedService service(store, clock);
    MarketOptions options;
    options.seed = 11;
    options.paceSeconds = 5;
    MarketSim market(service, store, clock, options);
    market.catchUp();
    clock.setPeriodState(trading::PeriodType::Third, trading::PeriodState::Active);
    for (int t = 0; t < 300; t += 5) {
        clock.advance(5);
        market.catchUp();
    }
    ASSERT_FALSE(service.inPeriodThree.empty());
    for (const auto& sent : service.inPeriodThree) {
        EXPECT_EQ(sent.ownKind, 0) << "the lot's own demand is corrected";
        ASSERT_TRUE(sent.counter) << "a lot with a counter-demand standing";
        const SqlRow& counter = *sent.counter;
        EXPECT_DOUBLE_EQ(sent.di.p_CUR_RATE_BONUS_DISCOUNT, counter.real(1));
        EXPECT_EQ(sent.pc.p_PREPAYMENT, counter.i32(2));
        EXPECT_EQ(sent.pc.p_DEFERRED_1, counter.i32(3));
        EXPECT_EQ(sent.pc.p_DELIVERIES, counter.i32(4));
        ASSERT_EQ(sent.counterGoods.size(), sent.di.p_Arr_TGoodInfo.size());
        for (const auto& g : sent.counterGoods) {
            const auto it = std::find_if(sent.di.p_Arr_TGoodInfo.begin(), sent.di.p_Arr_TGoodInfo.end(),
                                         [&](const TGoodInfo& x) { return x.p_ID_GOOD == g.i32(0); });
            ASSERT_NE(it, sent.di.p_Arr_TGoodInfo.end());
            EXPECT_DOUBLE_EQ(it->p_PRICE, g.real(1));
            EXPECT_DOUBLE_EQ(it->p_LOT_VALUE, g.real(2));
        }
    }
}

TEST(MarketSim, NothingHappensUntilTheClockMovesAndAJumpIsNotReplayed) {
    Store store(":memory:");
    ClockConfig cfg;
    cfg.manual = true;
    SessionClock clock(cfg);
    TradingService service(store, clock);
    MarketOptions options;
    options.paceSeconds = 3;
    MarketSim market(service, store, clock, options);
    EXPECT_EQ(market.catchUp(), 0);
    EXPECT_EQ(market.catchUp(), 0); // the clock stands
    clock.advance(9);
    EXPECT_EQ(market.catchUp(), 3);
    clock.advance(3.0 * MarketSim::kMaxSteps + 30);
    EXPECT_EQ(market.catchUp(), MarketSim::kMaxSteps);
    clock.advance(3);
    EXPECT_EQ(market.catchUp(), 1); // what a long jump left over is skipped, not made up later
}

// The program with --market: bids appear on their own once period 2 runs, and the terminal's list shows them.
TEST(MarketSim, TheProgramsMarketBidsWhileATerminalWatches) {
    ExchangeProcess::Options o;
    o.extraArgs = {"--market", "--market-seed", "3", "--market-pace", "1"};
    ExchangeProcess ex(o);
    ex.start();
    ex.control().setPeriodState(trading::PeriodType::Second, trading::PeriodState::Active);
    IBrovServer watcher(exchangeTestOptions(ex.tradingEndpoint()));
    watcher.setHeader(testing_support::traderHeader(
        testing_support::loginByPassword(exchangeTestOptions(ex.loginEndpoint()), "petrov", "Pokupatel-1"), 118));
    int withBids = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (withBids == 0 && std::chrono::steady_clock::now() < deadline) {
        ex.control().advance(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string text, msg;
        int code = -1;
        watcher.GetFilterDemands(500, 1, 0, 0, 0, 0, 0, "%%", "%%", "%%", "%%", "%%", text, msg, code);
        ASSERT_EQ(code, 0) << msg;
        const TextTable t(text);
        for (std::size_t i = 0; i < t.rowCount(); ++i)
            if (t.field(i, 19) != "0") ++withBids;
    }
    EXPECT_GT(withBids, 0);
}

#pragma once
// The trading floor of the stand-in exchange under test: clients of seeded traders, the periods set by the
// manual clock, a page of the demand list read back as the terminal splits it, and a read-only look into
// the store to check what a submission left there.
#include "ExchangeFixture.h"

#include "exchange/Sql.h"
#include "server/TextTable.h"
#include "server/TradingCodes.h"

#include <map>
#include <string>
#include <vector>

class TradingFloorTest : public ExchangeTest {
protected:
    static constexpr int kPurchaseSession = 45;
    struct Who { const char* login; const char* password; };
    static constexpr Who kKovalev{"kovalev", "Prodavec-1"}, kSokolova{"sokolova", "Prodavec-2"},
        kPetrov{"petrov", "Pokupatel-1"}, kLukashevich{"lukashevich", "Pokupatel-2"}, kZhuk{"zhuk", "Pokupatel-3"};

    struct Answer {
        int code = -1;
        std::string msg;
    };
    using Rows = std::vector<std::vector<std::string>>;

    std::unique_ptr<IBrovServer> client(Who w, int session = kLiveSession) {
        auto c = std::make_unique<IBrovServer>(at(ex.tradingEndpoint()));
        auto h = headerOf(login(w.login, w.password), session);
        ids_[w.login] = h.ID_Trader;
        c->setHeader(h);
        return c;
    }
    int idOf(Who w) const { return ids_.at(w.login); }

    // Period 1 active (from the lead), period 2 or 4 active (the clock jumps there).
    void periodActive(int period) {
        if (period == 1) ex.control().advance(60);
        else ex.control().setPeriodState(period, trading::PeriodState::Active);
    }

    static Rows split(const std::string& text) {
        Rows out;
        const TextTable t(text);
        for (std::size_t i = 0; i < t.rowCount(); ++i) {
            std::vector<std::string> row;
            for (auto f : t.row(i)) row.emplace_back(f);
            out.push_back(std::move(row));
        }
        return out;
    }

    struct Page {
        Answer a;
        Rows rows;
        std::vector<int> lots() const {
            std::vector<int> out;
            for (const auto& r : rows) out.push_back(std::stoi(r.at(5)));
            return out;
        }
        int total() const { return rows.empty() ? 0 : std::stoi(rows.back().at(27)); }
    };
    struct Filter {
        int size = 50, frame = 1, numLot = 0, orderBy = 0, kind = 0;
        double lotValue = 0, price = 0;
        std::string name = "%%", sort = "%%", delivery = "%%", unit = "%%", currency = "%%";
    };
    static Page page(IBrovServer& c) { return page(c, Filter()); }
    static Page page(IBrovServer& c, const Filter& f) {
        Page p;
        std::string text;
        c.GetFilterDemands(f.size, f.frame, f.numLot, f.orderBy, f.kind, f.lotValue, f.price, f.name, f.sort,
                           f.delivery, f.unit, f.currency, text, p.a.msg, p.a.code);
        p.rows = split(text);
        return p;
    }
    // The list row of a lot number (all lots of the session on one page of 500).
    static std::vector<std::string> rowOf(IBrovServer& c, int numLot) {
        Filter f;
        f.numLot = numLot;
        const auto p = page(c, f);
        return p.rows.empty() ? std::vector<std::string>() : p.rows.front();
    }

    // The store, read beside the running program.
    exchange::Database& db() {
        if (!db_) db_ = std::make_unique<exchange::Database>(ex.dbPath().toStdString());
        return *db_;
    }
    int count(const std::string& sql, const std::vector<exchange::SqlValue>& params = {}) {
        return db().queryOne(sql, params)->i32(0);
    }

    // A lot of a session picked by a condition on the lot l and its own demand d.
    struct LotPick { int lotId = 0, numLot = 0, demandId = 0; double step = 0, premium = 0; };
    LotPick pick(int session, const std::string& where) {
        auto r = db().queryOne("SELECT l.id, l.num_lot, d.id, l.price_step, d.premium FROM lots l JOIN demands d "
                               "ON d.lot_id = l.id AND d.kind = 0 WHERE l.session_id = ? AND " + where +
                                   " ORDER BY l.num_lot LIMIT 1",
                               {std::int64_t(session)});
        if (!r) return {};
        return {r->i32(0), r->i32(1), r->i32(2), r->real(3), r->real(4)};
    }

    struct Details {
        Answer a;
        TDemandInfo di;
        TPaymentCondition pc;
        TDeliveryPeriod dp;
    };
    static Details details(IBrovServer& c, int demandId) {
        Details d;
        c.GetDemandInfo(demandId, d.di, d.pc, d.dp, d.a.msg, d.a.code);
        return d;
    }

    // The details as a bidder sends them back: with the bidder's own client (as the terminal fills IdClient).
    static Details bidderDetails(IBrovServer& c, int demandId) {
        auto d = details(c, demandId);
        d.di.p_RegNumClient = d.di.p_ID_CLIENT_BUYER;
        return d;
    }

    struct Sent {
        Answer a;
        int good = 0, demand = 0;
    };
    static Sent sendBid(IBrovServer& c, const TDemandInfo& di) {
        Sent s;
        if (di.p_BASE_GOOD > 0) c.AddOppositeCombDemand(di, s.good, s.demand, s.a.msg, s.a.code);
        else c.AddOppositeDemand(di, s.good, s.demand, s.a.msg, s.a.code);
        return s;
    }
    // A bid on the lot at the premium, built from the lot's details as the terminal would send it.
    Sent bid(IBrovServer& c, const LotPick& lot, double premium, int leading = 0) {
        auto d = bidderDetails(c, lot.demandId);
        EXPECT_EQ(d.a.code, 0) << d.a.msg;
        d.di.p_CUR_RATE_BONUS_DISCOUNT = premium;
        d.di.p_Leading = leading;
        return sendBid(c, d.di);
    }
    static Sent sendCounter(IBrovServer& c, const Details& d) {
        Sent s;
        if (d.di.p_BASE_GOOD > 0) c.AddAlterCombDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
        else c.AddAlterDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
        return s;
    }
    static Sent sendCorrection(IBrovServer& c, const Details& d) {
        Sent s;
        if (d.di.p_BASE_GOOD > 0) c.EditEngCombinedDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
        else c.EditEngDemand(d.di, d.pc, d.dp, s.good, s.demand, s.a.msg, s.a.code);
        return s;
    }
    int bidsOn(int lotId) { return count("SELECT COUNT(*) FROM demands WHERE lot_id = ? AND kind = 1", {std::int64_t(lotId)}); }

private:
    std::map<std::string, int> ids_;
    std::unique_ptr<exchange::Database> db_;
};

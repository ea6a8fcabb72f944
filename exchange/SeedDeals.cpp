// The deals of the finished session 117: one bid of a buyer on most lots, concluded as period 2 would
// have concluded it. Fixed choices, so every fresh store holds the same deals.
#include "exchange/Market.h"
#include "exchange/Seed.h"
#include "exchange/Store.h"

#include <QDateTime>

#include <cstdint>

namespace exchange {

namespace {
using I = std::int64_t;
constexpr int kFinishedSession = 117;
} // namespace

void seedFinishedDeals(Store& store) {
    Database& db = store.db();
    Market market(store);
    struct Buyer { int trader, client, branch; };
    const Buyer buyers[] = {{3, 4, 1}, {4, 6, 4}, {5, 7, 6}, {3, 5, 3}};
    const auto stateFund = db.queryOne("SELECT id FROM funds WHERE state = 1 ORDER BY id LIMIT 1");
    // Yesterday at noon, as a day count.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    const double yesterday = double(epoch.daysTo(QDateTime::currentDateTime())) - 0.5;
    int n = 0;
    for (auto& r : db.query("SELECT id FROM lots WHERE session_id = ? ORDER BY num_lot", {I(kFinishedSession)})) {
        const auto lot = market.lot(r.i32(0));
        const auto own = market.lotDemand(lot->id);
        if (!own || ++n % 7 == 0) continue; // every seventh lot found no buyer
        const Buyer& b = buyers[n % 4];
        DemandRow bid = *own;
        bid.kind = DemandKind::Bid;
        bid.traderId = b.trader;
        bid.clientCode = db.queryOne("SELECT code FROM clients WHERE id = ?", {I(b.client)})->text(0);
        bid.branchId = b.branch;
        bid.fundId = stateFund && n % 5 == 1 ? stateFund->i32(0) : own->fundId;
        bid.period = 2;
        bid.placed = yesterday - 0.01 * n;
        bid.premium = lot->priceStep * (n % 4);
        bid.maker.clear();
        bid.country.clear();
        std::vector<GoodPrice> prices;
        for (const auto& g : market.goods(lot->id))
            prices.push_back({g.id, market.unitPrice(*lot, g, bid.premium), g.lotValue});
        const auto t = market.totals(prices, market.vat(bid.vatId).value_or(VatRow{}), lot->currency);
        bid.value = t.value;
        bid.cost = t.cost;
        bid.id = market.insertDemand(bid, prices);
        market.refreshLot(lot->id);
        market.makeDeal(*market.lot(lot->id), *market.demand(bid.id), 2, yesterday);
    }
}

} // namespace exchange

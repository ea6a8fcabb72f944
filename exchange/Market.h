#pragma once
// The trading floor of the stand-in exchange: lots, their goods and the demands on them, read and changed
// by the rules of docs/stand-in-exchange.md. Prices are unit prices without VAT; a lot's value is the sum of
// its goods' rounded price x quantity, its cost the value with VAT, both in the lot's currency.
#include "exchange/Store.h"
#include "exchange/SessionClock.h"
#include "server/BrovServerClasses.h"

#include <optional>
#include <string>
#include <vector>

namespace exchange {

// x rounded half away from zero to the decimals, after a first rounding to four more (as the terminal does).
double roundMoney(double x, int decimals);
// "1 234 567,89": the amounts of the list, with the currency's decimals.
std::string formatAmount(double x, int decimals);

struct Refusal {
    int code = 0;
    std::string text;
};

struct LotRow {
    int id = 0, sessionId = 0, numLot = 0, combined = 0, state = 0, bidCount = 0, alterCount = 0;
    int leadDemandId = 0, leadTraderId = 0;
    std::string title, currency, quotaCurrency;
    double priceStep = 0, startPremium = 0, curPremium = 0, curValue = 0, curCost = 0, startCost = 0, totalQty = 0;
    double lastBid = 0;
    std::optional<double> quota;
};

struct GoodRow {
    int id = 0, lotId = 0, position = 0;
    std::string name, sort, size, marka, standart, tnved, okrb, unit, maker, country;
    double baseQty = 0, lotValue = 0, startPrice = 0, price = 0;
};

struct DemandRow {
    int id = 0, lotId = 0, kind = 0, traderId = 0, branchId = 0, fundId = 0, period = 0, status = 0, corrected = 0;
    int vatId = 0, altGoodId = 0;
    std::string clientCode, currency, incoterm, location, deliveryCondition, addInformation, maker, country;
    std::string uslOpl, deliveryPeriod;
    double placed = 0, premium = 0, value = 0, cost = 0;
    TPaymentCondition pc;
    TDeliveryPeriod dp;
};

namespace DemandKind {
enum : int { Lot = 0, Bid = 1, Counter = 2 };
}
// lots.state: open on the floor, sold (a deal), or closed by the broker without a deal (no demand).
namespace LotState {
// Closed: no demand for it once period 2 ended (the broker's call); Withdrawn: by its owner.
enum : int { Open = 0, Sold = 1, Closed = 2, Withdrawn = 3 };
}
namespace DemandStatus {
enum : int { Standing = 0, Withdrawn = 1, Deal = 2 };
}

// One price and quantity per good of a lot.
struct GoodPrice {
    int goodId = 0;
    double price = 0, lotValue = 0;
};

struct ListQuery {
    int sessionId = 0, size = 0, frame = 1, numLot = 0, orderBy = 0, kind = 0;
    int ownerId = 0;    // only this trader's lots
    int bidderId = 0;   // only lots this trader has a bid or a counter-demand on
    double lotValue = 0, price = 0;
    std::string name, sort, delivery, unit, currency; // LIKE patterns
};

class Market {
public:
    explicit Market(Store& store) : store_(store), db_(store.db()) {}

    int decimals(const std::string& currency);
    // The letter code of a currency given by letter code or number ("BYN", "933"); empty when unknown.
    std::string letterCode(const std::string& codeOrNumber);
    std::string numberOf(const std::string& letterCode);
    // amount x (1 + percent / 100) from one currency into another by the rate table, rounded to the target.
    std::optional<double> convert(double amount, double percent, const std::string& from, const std::string& to);

    std::optional<VatRow> vat(int id);
    // A VAT text as the terminal sends it ("20", "Без НДС", "-"); empty when no such rate.
    std::optional<VatRow> vatByText(const std::string& text);
    // "20" for a percent, "Без НДС" for none: the text of a rate in the demand's record.
    static std::string vatText(const VatRow& v);
    static bool vatIsNone(const VatRow& v) { return v.text == "Без НДС"; }

    std::optional<LotRow> lot(int id);
    std::optional<LotRow> lotByNumber(int sessionId, int numLot);
    std::vector<GoodRow> goods(int lotId);
    std::optional<DemandRow> demand(int id);
    std::optional<DemandRow> demandByAltGood(int goodId);
    std::optional<DemandRow> lotDemand(int lotId); // the lot's own demand
    std::vector<GoodPrice> demandGoods(int demandId);
    std::vector<DemandRow> counterDemands(int lotId);

    // The unit price of a good at a premium: the quotation converted (quoted lots) or the start price, raised.
    double unitPrice(const LotRow& lot, const GoodRow& good, double premium);
    struct Totals { double value = 0, cost = 0; };
    Totals totals(const std::vector<GoodPrice>& prices, const VatRow& vat, const std::string& currency);
    // The current price of each good: the leading bid's, else the lot's own.
    std::vector<GoodPrice> currentPrices(const LotRow& lot);

    // A page of the list and the number of lots that match.
    std::vector<LotRow> list(const ListQuery& q, int& total);

    // Recomputes the lot's standing values from its demands (inside the caller's transaction).
    void refreshLot(int lotId);
    int nextGoodId();
    int insertDemand(const DemandRow& d, const std::vector<GoodPrice>& goods);
    void updateDemandTerms(const DemandRow& d);

    // The leading bid of every open lot of the live sessions becomes a deal; `period` is 2 or 4. Once per period.
    int settle(int period, double now);
    // The winning demand (a bid, or an accepted counter-demand) becomes the lot's deal on the lot's own terms
    // (inside the caller's transaction); the lot closes. Returns the deal's id, 0 when the lot has no own
    // demand or session.
    std::int64_t makeDeal(const LotRow& lot, const DemandRow& winner, int period, double now);

private:
    Store& store_;
    Database& db_;
};

} // namespace exchange

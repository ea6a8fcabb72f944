// The trading floor of period 3: the lots left without a deal after period 2 stay on the list with the
// counter-demands placed on them; their owner corrects them, accepts a counter-demand by a correction that
// carries its conditions (the counter-demand becomes the lot's deal), or withdraws them. The rules are in
// docs/stand-in-exchange.md; the sender is always the trader of the session key.
#include "exchange/TradingRules.h"

namespace exchange {

namespace {
using namespace trading;
using namespace rules;
using I = std::int64_t;

// The counter-demand whose conditions a correction carries: its goods' prices and quantities (to the
// currency's smallest unit), currency, VAT, delivery term and condition, place, payment condition and
// delivery period all as it stands.
bool carries(Market& m, const DemandRow& counter, const DemandRow& sent, const std::vector<GoodPrice>& prices) {
    if (counter.currency != sent.currency || counter.vatId != sent.vatId || counter.incoterm != sent.incoterm ||
        counter.deliveryCondition != sent.deliveryCondition || counter.location != sent.location ||
        counter.uslOpl != sent.uslOpl || counter.deliveryPeriod != sent.deliveryPeriod)
        return false;
    const double unit = std::pow(10.0, -m.decimals(sent.currency)) / 2;
    const auto theirs = m.demandGoods(counter.id);
    if (theirs.size() != prices.size()) return false;
    for (const auto& p : prices) {
        const auto it = std::find_if(theirs.begin(), theirs.end(), [&](const GoodPrice& g) { return g.goodId == p.goodId; });
        if (it == theirs.end() || std::fabs(it->price - p.price) >= unit || std::fabs(it->lotValue - p.lotValue) > kEps)
            return false;
    }
    return true;
}
} // namespace

bool TradingService::correctThird(const Trade& t, const TDemandInfo& v, const TPaymentCondition& pc,
                                  const TDeliveryPeriod& dp, int& goodNew, int& demandNew, std::string& ErrMsg,
                                  int& ErrCode) {
    const double premium = v.p_CUR_RATE_BONUS_DISCOUNT;
    if (!premiumInRange(premium)) return refuse(ErrCode, ErrMsg, kPremiumRange);
    std::map<int, TGoodInfo> sent;
    std::string err;
    if (!matchGoods(t.goods, v.p_Arr_TGoodInfo, t.lot.numLot, sent, err)) return refuse(ErrCode, ErrMsg, err);
    const std::string currency = v.p_CODE_VAL.empty() ? t.lot.currency : market_.letterCode(v.p_CODE_VAL);
    if (currency.empty()) return refuse(ErrCode, ErrMsg, "Неизвестная валюта: " + v.p_CODE_VAL);
    const int dec = market_.decimals(currency);
    // The owner's prices are taken as sent: the terminal derives them from the quotation and the premium, or
    // copies them from the counter-demand it accepts.
    std::vector<GoodPrice> prices;
    for (const auto& g : t.goods) {
        const auto& s = sent[g.id];
        if (s.p_LOT_VALUE <= 0) return refuse(ErrCode, ErrMsg, "Количество товара должно быть больше 0");
        if (s.p_LOT_VALUE > g.baseQty + kEps) return refuse(ErrCode, ErrMsg, "Количество товара больше допустимого");
        if (roundMoney(s.p_PRICE, dec) <= 0) return refuse(ErrCode, ErrMsg, "Цена товара должна быть больше 0");
        prices.push_back({g.id, roundMoney(s.p_PRICE, dec), s.p_LOT_VALUE});
    }
    DemandRow d = t.own;
    if (!v.p_ACT_Value.empty()) {
        const auto vat = market_.vatByText(v.p_ACT_Value);
        if (!vat) return refuse(ErrCode, ErrMsg, "Неизвестная ставка НДС: " + v.p_ACT_Value);
        d.vatId = vat->id;
    }
    if (!takeTerms(v, pc, dp, d, ErrCode, ErrMsg)) return false;
    const std::string place = trimmed(v.p_Location);
    if (!place.empty() && place != "-") d.location = place;
    const std::string condition = trimmed(v.p_DELIVERY_CONDITION);
    if (!condition.empty()) d.deliveryCondition = condition;
    d.addInformation = trimmed(v.p_ADD_INFORMATION);
    d.premium = premium;
    d.currency = currency;

    std::optional<DemandRow> accepted;
    for (const auto& c : market_.counterDemands(t.lot.id))
        if (carries(market_, c, d, prices)) {
            accepted = c;
            break;
        }

    Database& db = store_.db();
    db.transaction([&] {
        for (const auto& p : prices)
            db.exec("UPDATE goods SET price = ?, lot_value = ? WHERE id = ?", {p.price, p.lotValue, I(p.goodId)});
        db.exec("UPDATE lots SET currency = ? WHERE id = ?", {currency, I(t.lot.id)});
        db.exec("UPDATE demands SET premium = ?, vat_id = ?, incoterm = ?, location = ?, currency = ?, "
                "delivery_condition = ?, delivery_condition_lc = ?, add_information = ?, corrected = 1 WHERE id = ?",
                {premium, I(d.vatId), d.incoterm, d.location, d.currency, d.deliveryCondition,
                 QString::fromStdString(d.deliveryCondition).toLower().toStdString(), d.addInformation, I(d.id)});
        market_.updateDemandTerms(d);
        market_.refreshLot(t.lot.id);
        if (accepted) market_.makeDeal(*market_.lot(t.lot.id), *accepted, PeriodType::Third, t.clock.curTime);
    });
    goodNew = t.lot.id;
    demandNew = t.own.id;
    return ok(ErrCode, ErrMsg);
}

bool TradingService::WithdrawDemand(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) {
    return store_.db().transaction([&] {
        Trader t;
        if (!authorize(ctx, t, ErrCode, ErrMsg)) return false;
        const auto d = market_.demand(p_ID_Demand);
        const auto l = d && d->kind == DemandKind::Lot ? market_.lot(d->lotId) : std::nullopt;
        const auto session = l ? store_.session(l->sessionId) : std::nullopt;
        if (!session) return refuse(ErrCode, ErrMsg, "Заявка " + lotNo(p_ID_Demand) + " не найдена");
        if (session->id != ctx.header->Session_ID)
            return refuse(ErrCode, ErrMsg, "Лот " + lotNo(l->numLot) + " не относится к выбранной торговой сессии");
        if (d->traderId != t.id) return refuse(ErrCode, ErrMsg, "Снять можно только собственную заявку");
        if (l->state == LotState::Withdrawn) return refuse(ErrCode, ErrMsg, "Лот " + lotNo(l->numLot) + " уже снят с торгов");
        if (l->state != LotState::Open)
            return refuse(ErrCode, ErrMsg, "По лоту " + lotNo(l->numLot) + " уже заключена сделка");
        const auto clock = clock_.read();
        if (session->stage || !(periodActive(clock, PeriodType::First) || periodActive(clock, PeriodType::Third)))
            return refuse(ErrCode, ErrMsg, "Снять заявку можно только в первом и третьем торговых периодах, пока они активны");
        Database& db = store_.db();
        // The counter-demands on the lot go with it.
        db.exec("UPDATE demands SET status = ? WHERE lot_id = ? AND status = ?",
                {I(DemandStatus::Withdrawn), I(l->id), I(DemandStatus::Standing)});
        db.exec("UPDATE lots SET state = ? WHERE id = ?", {I(LotState::Withdrawn), I(l->id)});
        return ok(ErrCode, ErrMsg);
    });
}

} // namespace exchange

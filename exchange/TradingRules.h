#pragma once
// The trading floor's shared pieces, used by the periods' sources (TradingDemands.cpp, TradingThirdPeriod.cpp):
// what a submission is about, its answers and the checks every period makes in the same way.
#include "exchange/SessionClock.h"
#include "exchange/Store.h"
#include "exchange/TextRows.h"
#include "exchange/TradingService.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace exchange {

// What a submission is about: the caller, the session, the lot and its own demand.
struct TradingService::Trade {
    Trader trader;
    SessionRow session;
    LotRow lot;
    DemandRow own;
    std::vector<GoodRow> goods;
    ClockReading clock;
};

namespace rules {

constexpr double kEps = 1e-6;
inline constexpr const char* kCorrectionPeriods =
    "Корректировать лот можно только в первом и третьем торговых периодах, пока они активны";
inline constexpr const char* kPremiumRange = "Премия/скидка должна быть больше -100 % и меньше 1000 %";

inline bool ok(int& ErrCode, std::string& ErrMsg) {
    ErrCode = 0;
    ErrMsg.clear();
    return true;
}

inline bool refuse(int& ErrCode, std::string& ErrMsg, std::string text, int code = kErrRefused) {
    ErrCode = code;
    ErrMsg = std::move(text);
    return false;
}

inline std::string lotNo(int n) { return "№ " + std::to_string(n); }

// The lot's owner stands on this side; the other side bids and counters.
inline int ownerSide(int sessionType) {
    return sessionType == trading::SessionType::Reversed ? trading::Direction::Buyer : trading::Direction::Seller;
}
inline int bidderSide(int sessionType) {
    return sessionType == trading::SessionType::Reversed ? trading::Direction::Seller : trading::Direction::Buyer;
}

inline bool periodActive(const ClockReading& r, int type) {
    return r.stage == trading::SessionStage::Trading && r.periodType == type &&
           r.periodState == trading::PeriodState::Active;
}

inline std::string trimmed(const std::string& s) { return QString::fromStdString(s).simplified().toStdString(); }

inline bool premiumInRange(double p) { return std::isfinite(p) && p > -100 && p < 1000; }

// The goods of a request against the lot's: each good once, none else; quantities checked by the caller.
inline bool matchGoods(const std::vector<GoodRow>& goods, const std::vector<TGoodInfo>& sent, int numLot,
                       std::map<int, TGoodInfo>& out, std::string& err) {
    for (const auto& s : sent) {
        const bool known = std::any_of(goods.begin(), goods.end(), [&](const GoodRow& g) { return g.id == s.p_ID_GOOD; });
        if (!known || out.count(s.p_ID_GOOD) || !std::isfinite(s.p_PRICE) || !std::isfinite(s.p_LOT_VALUE))
            return err = "Состав товаров заявки не совпадает с лотом " + lotNo(numLot), false;
        out[s.p_ID_GOOD] = s;
    }
    if (out.size() != goods.size()) return err = "Состав товаров заявки не совпадает с лотом " + lotNo(numLot), false;
    return true;
}

} // namespace rules
} // namespace exchange

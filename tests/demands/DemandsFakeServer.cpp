/*
 * Answers the demand operations of the test server, with data the test has stored or with the
 * scripted texts of the base class. The test side fills demands_, goods_ and fund_ through the
 * setters and reads the recorded calls back, while the operations read and write the same members
 * as requests arrive, so both sides take demandsMutex_. A list operation first records its
 * arguments and then lets textOperation answer. GetDemandInfo and GetBuyerFund ask enter first and
 * touch the stored data once it has returned true.
 */
#include "tests/demands/DemandsFakeServer.h"

namespace vemlo::test {

std::vector<DemandsFakeServer::ListCall> DemandsFakeServer::listCalls() const {
    std::lock_guard lock(demandsMutex_);
    // The return value is copied while the lock is held, so the test can walk its vector while
    // further list calls are being appended.
    return listCalls_;
}

void DemandsFakeServer::setDemand(int idDemand, const TDemandInfo& demand) {
    std::lock_guard lock(demandsMutex_);
    // Stores a copy and replaces an earlier record of the same id, so a test can change a demand
    // between two requests.
    demands_[idDemand] = demand;
}

void DemandsFakeServer::setFund(int fund) {
    std::lock_guard lock(demandsMutex_);
    fund_ = fund;
}

void DemandsFakeServer::setGoods(int idGood, std::string response) {
    std::lock_guard lock(demandsMutex_);
    goods_[idGood] = std::move(response);
}

int DemandsFakeServer::count(const std::string& operation) const {
    int n = 0;
    // Walks the record kept by the base class, not listCalls_, so operations other than the lists
    // can be counted too. The name must match exactly; each match adds 1.
    for (const std::string& c : calls())
        n += c == operation;
    return n;
}

bool DemandsFakeServer::GetFilterDemands(Context& ctx, int size, int frame, int numLot, int orderBy, int flt,
                                         double lotValue, double price, const std::string& name,
                                         const std::string& sort, const std::string& cond, const std::string& unit,
                                         const std::string& currency, std::string& r, std::string& m, int& c) {
    {
        // The inner block ends the lock before textOperation runs, so the mutex is held for the
        // append alone. The arguments are recorded whatever the answer turns out to be.
        std::lock_guard lock(demandsMutex_);
        // The values are positional and must follow the field order of ListCall. This operation
        // has no trader and no naprav, so their places get 0 and -1.
        listCalls_.push_back({"GetFilterDemands", size, 0, frame, numLot, orderBy, flt, -1, lotValue, price, name,
                              sort, cond, unit, currency});
    }
    return textOperation("GetFilterDemands", ctx, r, m, c);
}

bool DemandsFakeServer::GetOwnFilterDemands(Context& ctx, int size, int idTrader, int frame, int numLot,
                                            int orderBy, double lotValue, double price, const std::string& name,
                                            const std::string& sort, const std::string& cond,
                                            const std::string& unit, const std::string& currency, std::string& r,
                                            std::string& m, int& c) {
    {
        std::lock_guard lock(demandsMutex_);
        listCalls_.push_back({"GetOwnFilterDemands", size, idTrader, frame, numLot, orderBy, -1, -1, lotValue,
                              price, name, sort, cond, unit, currency});
    }
    return textOperation("GetOwnFilterDemands", ctx, r, m, c);
}

bool DemandsFakeServer::GetOwnBuyFilterDemands(Context& ctx, int size, int naprav, int idTrader, int frame,
                                               int numLot, int orderBy, double lotValue, double price,
                                               const std::string& name, const std::string& sort,
                                               const std::string& cond, const std::string& unit,
                                               const std::string& currency, std::string& r, std::string& m,
                                               int& c) {
    {
        std::lock_guard lock(demandsMutex_);
        // naprav comes before idTrader in the parameters but after flt in ListCall. All of these
        // are ints, so a swapped pair would compile and record wrong values.
        listCalls_.push_back({"GetOwnBuyFilterDemands", size, idTrader, frame, numLot, orderBy, -1, naprav,
                              lotValue, price, name, sort, cond, unit, currency});
    }
    return textOperation("GetOwnBuyFilterDemands", ctx, r, m, c);
}

bool DemandsFakeServer::GetDemandInfo(Context& ctx, int id, TDemandInfo& d, TPaymentCondition& pc,
                                      TDeliveryPeriod& dp, std::string& m, int& c) {
    // When enter returns false the call still counts as answered: m and c stay as enter left them,
    // and the three records are not filled.
    if (!enter("GetDemandInfo", ctx, m, c))
        return true;
    std::lock_guard lock(demandsMutex_);
    auto it = demands_.find(id);
    if (it == demands_.end()) {
        // An unknown demand is reported in the answer itself, by code and message, while the
        // return value stays true. For id 9 the message is "Заявка 9 не найдена".
        c = 1;
        m = "Заявка " + std::to_string(id) + " не найдена";
        return true;
    }
    d = it->second;
    // The good comes from the stored record, but both texts are built from the requested id, so a
    // test can tell which demand they belong to.
    pc.p_ID_GOOD = d.p_ID_GOOD;
    pc.p_P_C_TEXT = "Оплата заявки " + std::to_string(id);
    dp.p_D_P_TEXT = "Поставка заявки " + std::to_string(id);
    return true;
}

bool DemandsFakeServer::GetCombDemandInfo(Context& ctx, int idGood, std::string& r, std::string& m, int& c) {
    {
        std::lock_guard lock(demandsMutex_);
        // A good with a text of its own is answered here. For any other good the block ends and
        // releases the lock before textOperation gives the common response.
        if (auto it = goods_.find(idGood); it != goods_.end()) {
            if (!enter("GetCombDemandInfo", ctx, m, c))
                return true;
            r = it->second;
            return true;
        }
    }
    return textOperation("GetCombDemandInfo", ctx, r, m, c);
}

bool DemandsFakeServer::GetBuyerFund(Context& ctx, int, int, int& r, std::string& m, int& c) {
    if (enter("GetBuyerFund", ctx, m, c)) {
        std::lock_guard lock(demandsMutex_);
        r = fund_;
    }
    return true;
}

bool DemandsFakeServer::GetVal(Context& ctx, int, std::string& r, std::string& m, int& c) {
    return textOperation("GetVal", ctx, r, m, c);
}

bool DemandsFakeServer::GetCountryMaker(Context& ctx, int, int, int, int, int client, std::string& r,
                                        std::string& m, int& c) {
    {
        std::lock_guard lock(demandsMutex_);
        lastCountryClient = client;
    }
    return textOperation("GetCountryMaker", ctx, r, m, c);
}

bool DemandsFakeServer::GetBuyerDemands(Context& ctx, int, std::string& r, std::string& m, int& c) {
    return textOperation("GetBuyerDemands", ctx, r, m, c);
}

bool DemandsFakeServer::GetLocationListLot(Context& ctx, int, int, std::string& r, std::string& m, int& c) {
    return textOperation("GetLocationListLot", ctx, r, m, c);
}

bool DemandsFakeServer::GetIncotermDeliveryLink(Context& ctx, int, std::string& r, std::string& m, int& c) {
    return textOperation("GetIncotermDeliveryLink", ctx, r, m, c);
}

} // namespace vemlo::test

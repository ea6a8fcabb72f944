#pragma once
// The trading server of the demands tests: the core tests' loopback server with the list, details,
// counter-demand and lot-level operations answering scripted Response texts (laid out as the terminal
// reads them) and recording the arguments of the list operations.
#include "tests/core/FakeBrovServer.h"

#include <string>
#include <vector>

namespace vemlo::test {

class DemandsFakeServer : public FakeBrovServer {
public:
    // The arguments of one list call, as the server received them.
    struct ListCall {
        std::string operation;
        int size = 0, idTrader = 0, frameNum = 0, numLot = 0, orderBy = 0, flt = -1, naprav = -1;
        double lotValue = 0, price = 0;
        std::string nameGood, sort, deliveryCondition, unit, currency;
    };

    std::vector<ListCall> listCalls() const;
    // The demand record GetDemandInfo answers with, by demand id (unknown ids: ErrCode 1).
    void setDemand(int idDemand, const TDemandInfo& demand);
    void setFund(int fund);
    // The GetCombDemandInfo answer for one good (others: the "GetCombDemandInfo" response).
    void setGoods(int idGood, std::string response);
    // The number of calls of one operation so far.
    int count(const std::string& operation) const;

    bool GetFilterDemands(Context& ctx, int v_Size, int v_Frame_Num, int v_Num_Lot, int v_OrderBy, int v_Flt,
                          double v_Lot_Value, double v_Price, const std::string& v_Name_Good,
                          const std::string& v_Sort, const std::string& v_Delivery_Condition,
                          const std::string& v_Unit, const std::string& v_Currency, std::string& Response,
                          std::string& ErrMsg, int& ErrCode) override;
    bool GetOwnFilterDemands(Context& ctx, int v_Size, int v_ID_Trader, int v_Frame_Num, int v_Num_Lot,
                             int v_OrderBy, double v_Lot_Value, double v_Price, const std::string& v_Name_Good,
                             const std::string& v_Sort, const std::string& v_Delivery_Condition,
                             const std::string& v_Unit, const std::string& v_Currency, std::string& Response,
                             std::string& ErrMsg, int& ErrCode) override;
    bool GetOwnBuyFilterDemands(Context& ctx, int v_Size, int v_Naprav, int v_ID_Trader, int v_Frame_Num,
                                int v_Num_Lot, int v_OrderBy, double v_Lot_Value, double v_Price,
                                const std::string& v_Name_Good, const std::string& v_Sort,
                                const std::string& v_Delivery_Condition, const std::string& v_Unit,
                                const std::string& v_Currency, std::string& Response, std::string& ErrMsg,
                                int& ErrCode) override;
    bool GetDemandInfo(Context& ctx, int p_ID_Demand, TDemandInfo& v_DemandInfo,
                       TPaymentCondition& v_PaymentCondition, TDeliveryPeriod& v_DeliveryPeriod,
                       std::string& ErrMsg, int& ErrCode) override;
    bool GetCombDemandInfo(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                           int& ErrCode) override;
    bool GetBuyerFund(Context& ctx, int p_ID_Good, int p_ID_Trader, int& Response, std::string& ErrMsg,
                      int& ErrCode) override;
    bool GetVal(Context& ctx, int p_Id_Good, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetCountryMaker(Context& ctx, int p_ID_Session, int p_ID_Demand, int p_ID_Good, int p_ID_Trader,
                         int p_ID_Client, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBuyerDemands(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                         int& ErrCode) override;
    bool GetLocationListLot(Context& ctx, int p_ID_Session, int p_Num_Lot, std::string& Response,
                            std::string& ErrMsg, int& ErrCode) override;
    bool GetIncotermDeliveryLink(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                                 int& ErrCode) override;

    int lastCountryClient = -1;

private:
    mutable std::mutex demandsMutex_;
    std::vector<ListCall> listCalls_;
    std::map<int, TDemandInfo> demands_;
    std::map<int, std::string> goods_;
    std::map<std::string, int> counts_;
    int fund_ = 7;
};

} // namespace vemlo::test

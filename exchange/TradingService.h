/*
 * Declares the server class whose overrides answer the terminal's calls, each taking the call
 * context and reporting its outcome by a bool, most of them also by ErrCode and ErrMsg. Rows and
 * transactions come through the Store, the current period through the SessionClock, and work on
 * lots, demands and deals through the Market. The third-period code shows the usual path of a
 * change: establish the caller with authorize(), load the rows, check ownership, state and period,
 * then write inside a transaction. The private helpers pass a Trade record between the checks of a
 * submission and the code that carries it out.
 */
#pragma once
// The trading server IBrovServer of the stand-in exchange: sessions, workplace and direction, period and
// session state from the clock, the currency list and the reference lists, and the readable texts of
// payment conditions and delivery periods, and the trading floor of periods 1 and 2 (TradingDemands.cpp:
// the demand list, details, bids, corrections and counter-demands by the rules of docs/stand-in-exchange.md).
// Every call must carry a live session key of its trader.
// Operations not overridden here answer the fault "Операция <name> пока не обслуживается".
#include "exchange/Market.h"
#include "server/BrovServerIntf.h"
#include "server/TradingCodes.h"

#include "soap/Dispatcher.h"

#include <functional>

namespace exchange {

// These four types appear below only in references or in a function signature, so a declaration is
// enough. Market and soap::Dispatcher are held by value and need their full definitions, hence the
// includes.
class Store;
class SessionClock;
struct Trader;
class TextRows;

// ErrCode values of the stand-in's refusals (the terminal's names, server/TradingCodes.h).
enum TradingErr : int {
    // The enum is unscoped with int as its base, so its values can be assigned straight to the
    // int& ErrCode of a call without a cast.
    kErrRefused = trading::ErrCode::Refused,              // the request cannot be carried out (the text says why)
    kErrSessionKey = trading::ErrCode::SessionKey,        // no live session key for this trader
    kErrNoPeriodState = trading::ErrCode::PeriodStateBusy, // the period state is not available yet (the terminal retries)
    kErrConfirmLeading = trading::ErrCode::ConfirmLeadingBid, // the bid needs the trader's yes (ErrMsg asks)
};

// The display name of a trading period ("Первый торговый период").
const char* periodName(int type);

// Holds the store and the clock by reference, so both must outlive the service, and the reference
// members also rule out assigning one service to another. The caller's identity comes from
// authorize(), which fills a Trader: WithdrawDemand, for one, compares the demand's traderId with
// that Trader and not with anything sent in the request. Keep to this when adding a call that
// changes data.
class TradingService : public IBrovServerImpl {
public:
    TradingService(Store& store, SessionClock& clock);
    // The reference is valid only while the service lives, and being const it gives no way to
    // change the dispatcher through non-const members.
    const soap::Dispatcher& dispatcher() const { return dispatcher_; }

    // ErrCode comes before ErrMsg here, while most calls below have them the other way round. The
    // order is fixed by the interface: with override, a signature that differs from the base does
    // not compile.
    bool ResetConnsection(Context& ctx, int& ErrCode, std::string& ErrMsg) override;
    bool Get_Sessions(Context& ctx, int id_session_type, int& ErrCode, std::string& ErrMsg,
                      std::string& Ses_Response) override;
    bool Check_Current_Log(Context& ctx, const std::string& Location, std::string& ErrMsg, int& ErrCode) override;
    bool User_LogOff(Context& ctx, int& ErrCode, std::string& ErrMsg) override;
    bool GetSalerBuyerState(Context& ctx, std::string& ErrMsg, int& ErrCode) override;
    bool GetPeriodState(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) override;
    bool GetSessionState(Context& ctx, TSessionData& SessionData, std::string& ErrMsg, int& ErrCode) override;
    bool GetCurrencyList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBuyerClients(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBranchesList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetIncotermDelivery(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    // The session is named twice in a call like this, by p_ID_session and by
    // ctx.header->Session_ID, and the two can differ. WithdrawDemand shows the check for such a
    // case: it refuses a lot whose session is not the one in the header.
    bool GetFunds(Context& ctx, int p_ID_session, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetVEMLONDS(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetVEMLOStepPrice(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetVolumes(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetPaymentMoments(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetPaymentConditions(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetDelivMethod(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetTerm(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    // There is no separate output for the text, so the record is passed by non-const reference to
    // carry it back. paymentConditionText() takes the same record as const and returns the text by
    // value.
    bool GetPaymentConditionText(Context& ctx, TPaymentCondition& p_PaymentCondition, std::string& ErrMsg,
                                 int& ErrCode) override;
    bool GetDeliveryPeriodText(Context& ctx, TDeliveryPeriod& p_DeliveryPeriod, std::string& ErrMsg,
                               int& ErrCode) override;
    // Trader messages and deposits
    bool GetAllTraders(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetActiveTraders(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetCountNewMsg(Context& ctx, int MsgID, int& CoutNewMsg, std::string& ErrMsg, int& ErrCode) override;
    bool SendMessage(Context& ctx, int IDTo, const std::string& MsgText, int& IDMsg, std::string& ErrMsg,
                     int& ErrCode) override;
    bool ReceiveMessage(Context& ctx, std::string& Response, int MsgID, std::string& ErrMsg, int& ErrCode) override;
    bool GetMessageTempl(Context& ctx, std::string& Response, const std::string& SoftGUID, std::string& ErrMsg,
                         int& ErrCode) override;
    bool GetFirmDepositInfo(Context& ctx, int ASessionID, const std::string& AFirmNameSh,
                            const std::string& AClientNameSh, int p_Frame_Num, int p_Size, std::string& Response,
                            std::string& ErrMsg, int& ErrCode) override;
    bool SetControlDeposit(Context& ctx, int ASessionID, int AControlDeposit, std::string& ErrMsg,
                           int& ErrCode) override;
    bool SetExcludedDepositFirm(Context& ctx, int ASessionID, int AFrimID, int AClientID, int AExcluded,
                                std::string& ErrMsg, int& ErrCode) override;

    // The trading floor (TradingDemands.cpp).
    bool GetFilterDemands(Context& ctx, int v_Size, int v_Frame_Num, int v_Num_Lot, int v_OrderBy, int v_Flt,
                          double v_Lot_Value, double v_Price, const std::string& v_Name_Good, const std::string& v_Sort,
                          const std::string& v_Delivery_Condition, const std::string& v_Unit,
                          const std::string& v_Currency, std::string& Response, std::string& ErrMsg,
                          int& ErrCode) override;
    // v_ID_Trader is a value sent by the terminal and is not proof of who is calling; the trader
    // behind the session key is the one authorize() returns.
    bool GetOwnFilterDemands(Context& ctx, int v_Size, int v_ID_Trader, int v_Frame_Num, int v_Num_Lot, int v_OrderBy,
                             double v_Lot_Value, double v_Price, const std::string& v_Name_Good,
                             const std::string& v_Sort, const std::string& v_Delivery_Condition,
                             const std::string& v_Unit, const std::string& v_Currency, std::string& Response,
                             std::string& ErrMsg, int& ErrCode) override;
    bool GetOwnBuyFilterDemands(Context& ctx, int v_Size, int v_Naprav, int v_ID_Trader, int v_Frame_Num,
                                int v_Num_Lot, int v_OrderBy, double v_Lot_Value, double v_Price,
                                const std::string& v_Name_Good, const std::string& v_Sort,
                                const std::string& v_Delivery_Condition, const std::string& v_Unit,
                                const std::string& v_Currency, std::string& Response, std::string& ErrMsg,
                                int& ErrCode) override;
    bool GetDemandInfo(Context& ctx, int p_ID_Demand, TDemandInfo& v_DemandInfo, TPaymentCondition& v_PaymentCondition,
                       TDeliveryPeriod& v_DeliveryPeriod, std::string& ErrMsg, int& ErrCode) override;
    bool GetCombDemandInfo(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                           int& ErrCode) override;
    bool GetBuyerFund(Context& ctx, int p_ID_Good, int p_ID_Trader, int& Response, std::string& ErrMsg,
                      int& ErrCode) override;
    bool GetVal(Context& ctx, int p_Id_Good, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetCountryMaker(Context& ctx, int p_ID_Session, int p_ID_Demand, int p_ID_Good, int p_ID_Trader,
                         int p_ID_Client, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBuyerDemands(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                         int& ErrCode) override;
    bool GetLocationListLot(Context& ctx, int p_ID_Session, int p_Num_Lot, std::string& Response, std::string& ErrMsg,
                            int& ErrCode) override;
    bool GetLocationList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetIncotermDeliveryLink(Context& ctx, int p_ID_Good, std::string& Response, std::string& ErrMsg,
                                 int& ErrCode) override;
    bool GetConvertCurrencyByCode(Context& ctx, double p_Percent, double p_Summ_From, const std::string& p_Code_Val_From,
                                  const std::string& p_Code_Val_To, double& p_Summ_To, std::string& ErrMsg,
                                  int& ErrCode) override;
    // The three records are read-only input; the results come back in p_ID_GOOD_NEW and
    // p_ID_Demand_NEW, which mean something only when the call returns true.
    bool EditEngDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                       const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                       std::string& ErrMsg, int& ErrCode) override;
    bool EditEngCombinedDemand(Context& ctx, const TDemandInfo& v_DemandInfo,
                               const TPaymentCondition& v_PaymentCondition, const TDeliveryPeriod& v_DeliveryPeriod,
                               int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW, std::string& ErrMsg, int& ErrCode) override;
    bool AddOppositeDemand(Context& ctx, const TDemandInfo& v_DemandInfo, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                           std::string& ErrMsg, int& ErrCode) override;
    bool AddOppositeCombDemand(Context& ctx, const TDemandInfo& v_DemandInfo, int& p_ID_GOOD_NEW,
                               int& p_ID_Demand_NEW, std::string& ErrMsg, int& ErrCode) override;
    bool AddAlterDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                        const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                        std::string& ErrMsg, int& ErrCode) override;
    bool AddAlterCombDemand(Context& ctx, const TDemandInfo& v_DemandInfo, const TPaymentCondition& v_PaymentCondition,
                            const TDeliveryPeriod& v_DeliveryPeriod, int& p_ID_GOOD_NEW, int& p_ID_Demand_NEW,
                            std::string& ErrMsg, int& ErrCode) override;
    bool DelAlterDemand(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) override;

    // Administration and the broker (Administration.cpp): the periods and the session's stage moved by the
    // broker, the broker's deal operations and look-ups, the section's own lists.
    bool GetPeriods(Context& ctx, int id_type_market, std::string& Response, std::string& ErrMsg,
                    int& ErrCode) override;
    bool SetPeriod(Context& ctx, const TSessionData& SessionData, const TPeriodData& PeriodData,
                   std::string& ErrMsg, int& ErrCode) override;
    // Takes the period record before the session record, the reverse of SetPeriod above. The two
    // types differ, so swapped arguments are caught by the compiler.
    bool SetPeriodState(Context& ctx, const TPeriodData& PeriodData, const TSessionData& SessionData,
                        std::string& ErrMsg, int& ErrCode) override;
    // The session's stage also matters to the traders' calls: WithdrawDemand refuses when the
    // session has a stage set, even if the clock shows period 1 or 3 as active.
    bool SetSessionStage(Context& ctx, TPeriodData& PeriodData, TSessionData& SessionData, std::string& ErrMsg,
                         int& ErrCode) override;
    bool SetTraderTime(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) override;
    bool SetControlActiveSession(Context& ctx, int AAdmViolation, int AAdmDeposit, std::string& ErrMsg,
                                 int& ErrCode) override;
    bool FixedDeals(Context& ctx, std::string& ErrMsg, int& ErrCode) override;
    bool NoFixedDeals(Context& ctx, std::string& ErrMsg, int& ErrCode) override;
    bool Del_Deal(Context& ctx, int p_ID_Deal, int WithStartPrice, std::string& ErrMsg, int& ErrCode) override;
    // Has neither ErrCode nor ErrMsg, so a reason set by a helper such as authorize() has no
    // parameter to travel back in; the caller sees only the bool.
    bool CheckDeals(Context& ctx) override;
    bool NoDemandForDeal(Context& ctx, std::string& ErrMsg, int& ErrCode) override;
    bool DelLastBuyDemandById(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) override;
    bool GetDopDemandInfoForMacler(Context& ctx, int p_ID_Good, std::string& p_BUYER, std::string& p_BUYER_BRANCH,
                                   std::string& ErrMsg, int& ErrCode) override;
    bool GetDopDealInfoForMacler(Context& ctx, int p_ID_Deal, std::string& p_SALER, std::string& p_BUYER,
                                 std::string& ErrMsg, int& ErrCode) override;
    bool GetTraderInfoForMacler(Context& ctx, int p_ID_Demand, std::string& p_TRADER, std::string& p_TRADER_BRANCH,
                                int& p_id_finance, std::string& ErrMsg, int& ErrCode) override;
    bool GetActiveTradersList(Context& ctx, int p_Frame_Num, int p_Size, std::string& Response, std::string& ErrMsg,
                              int& ErrCode) override;
    bool GetActiveTradersCount(Context& ctx, int& p_Count, std::string& ErrMsg, int& ErrCode) override;
    bool GetBrovGroup(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBrovDeliv(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBrovDelivPeriod(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;

    // Deals (TradingDeals.cpp)
    bool GetDealsList(Context& ctx, int p_Own_Sign, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetDealsCount(Context& ctx, int p_Own_Sign, const std::string& p_Code_Ed_Izm, const std::string& p_Code_Val_Out,
                       int& p_Count, double& p_SumDeals, double& p_SumLotValue, std::string& ErrMsg,
                       int& ErrCode) override;
    bool GetDealsEdIzmList(Context& ctx, int p_Own_Sign, std::string& Response, std::string& ErrMsg,
                           int& ErrCode) override;
    bool GetDealInfo(Context& ctx, TDealInfo& p_Deal, std::string& ErrMsg, int& ErrCode) override;
    // Names the deal by its own parameter and uses p_Deal for the answer, unlike GetDealInfo
    // above, which has no id parameter besides the record.
    bool GetDealParamsByID(Context& ctx, int p_ID_Deal, TDealInfo& p_Deal, std::string& ErrMsg, int& ErrCode) override;
    bool GetFirmsParamsByDeal(Context& ctx, int p_ID_Deal, std::string& Response, std::string& ErrMsg,
                              int& ErrCode) override;
    bool GetTradersParamsByDeal(Context& ctx, int p_ID_Deal, std::string& Response, std::string& ErrMsg,
                                int& ErrCode) override;

    // Third period (TradingThirdPeriod.cpp): the lot's owner withdraws his lot.
    bool WithdrawDemand(Context& ctx, int p_ID_Demand, std::string& ErrMsg, int& ErrCode) override;

    // The texts composed for a record; empty with err set when the record is not a valid one.
    std::string paymentConditionText(const TPaymentCondition& pc, std::string& err);
    // Takes no Context, so it cannot check the session key; a call that answers a trader with this
    // text must authorize him itself.
    std::string deliveryPeriodText(const TDeliveryPeriod& dp, std::string& err);
    // Applies the submitted terms to d, which the caller has already filled with the current row.
    // correctThird() calls it before looking for a matching counter-demand, since the comparison
    // reads the delivery term, payment condition and delivery period from d. On false the caller
    // returns at once, so ErrCode and ErrMsg must already hold the refusal.
    bool takeTerms(const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp, DemandRow& d,
                   int& ErrCode, std::string& ErrMsg);

protected:
    // The caller's trader when the header carries a live key of that trader and firm; otherwise ErrCode
    // and ErrMsg say why. A call without the header is refused with a fault.
    bool authorize(const Context& ctx, Trader& trader, int& ErrCode, std::string& ErrMsg);
    // A list answer for an authorized caller: fill writes the rows for the caller's trader.
    bool answerRows(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode,
                    const std::function<void(const Trader&, TextRows&)>& fill);

    // Administration and the broker (Administration.cpp): authorize() for the broker's side only (the broker
    // and his assistant); a trader is refused with ErrCode 1.
    bool authorizeBroker(const Context& ctx, Trader& trader, int& ErrCode, std::string& ErrMsg);

    // Gives the database for direct SQL and for transaction(), whose lambda result becomes the
    // result of the call. WithdrawDemand makes all its checks inside the transaction, so the state
    // it tests and the state it updates belong together, and its refusals all come before the
    // first UPDATE.
    Store& store_;
    // Take one reading per call and test everything against it. WithdrawDemand checks periods 1
    // and 3 on the same reading, and correctThird() stamps a deal with the curTime kept in the
    // Trade; separate readings could fall on either side of a period's end.
    SessionClock& clock_;
    // Declared after store_ and clock_, and members are built in that order, so both references
    // are bound before it. Its calls in correctThird() depend on order: goods, lot and demand are
    // updated first, then refreshLot() runs, and only then is the lot read again for makeDeal(). A
    // deal made from the earlier copy in the Trade would use the values from before the
    // correction.
    Market market_;

private:
    // Carries the lot, the owner's demand row, the lot's goods and the clock reading.
    // correctThird() starts from a copy of own, so an empty VAT text, an empty or "-" place and an
    // empty delivery condition keep their current values, and an empty currency code keeps the
    // lot's. The additional information is different: it is overwritten even when blank.
    struct Trade;
    enum class Submission { Correction, Bid, Counter };
    // The common checks of a submission; false with the refusal set.
    bool beginTrade(Context& ctx, const TDemandInfo& v, bool combinedForm, Trade& t, int& ErrCode, std::string& ErrMsg);
    // goodNew and demandNew need not name new rows. The third-period correction updates in place
    // and returns the lot's id and the owner's existing demand id; on a refusal it leaves both
    // untouched. It also checks prices after rounding: in a currency with two decimals 0.004
    // becomes 0 and is refused.
    bool correct(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp,
                 bool combinedForm, int& goodNew, int& demandNew, std::string& ErrMsg, int& ErrCode);
    // Has no payment condition or delivery period among its parameters, unlike correct() and
    // counter(), so a bid cannot propose its own through those records.
    bool bid(Context& ctx, const TDemandInfo& v, bool combinedForm, int& goodNew, int& demandNew, std::string& ErrMsg,
             int& ErrCode);
    // The terms of a counter-demand decide whether the owner can accept it in period 3. There
    // currency, VAT, delivery terms, place, payment condition and delivery period must be equal,
    // and the goods must pair up by id, with quantities within kEps and prices closer than half
    // the smallest unit. With two decimals that half is 0.005, so 100.00 against 100.01 is no
    // match. If several counter-demands fit, the first one listed becomes the deal.
    bool counter(Context& ctx, const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp,
                 bool combinedForm, int& goodNew, int& demandNew, std::string& ErrMsg, int& ErrCode);
    // WithdrawDemand does not go through this helper but has its own checks: the demand must be
    // the caller's own lot, still open, in the header's session. It then marks every demand on the
    // lot that is still Standing as Withdrawn, whoever placed it, along with the lot itself.
    bool withdraw(Context& ctx, int demandId, std::string& ErrMsg, int& ErrCode);
    // Third period (TradingThirdPeriod.cpp): the owner's correction, or his acceptance of a counter-demand.
    bool correctThird(const Trade& t, const TDemandInfo& v, const TPaymentCondition& pc, const TDeliveryPeriod& dp,
                      int& goodNew, int& demandNew, std::string& ErrMsg, int& ErrCode);
    // The body is not in this header, so only a source file that sees the definition can
    // instantiate it. WithdrawDemand and correctThird() call the database's transaction()
    // directly.
    template <class Fn>
    bool inOneTransaction(Fn&& fn);
    // The query is taken by value, so adjusting it while listing does not affect the caller's
    // copy.
    bool listDemands(Context& ctx, ListQuery q, std::string& Response, std::string& ErrMsg, int& ErrCode);
    // Periods 2 and 4 that have ended turn their leading bids into deals (once each).
    void settleEndedPeriods();

    // As the last member it is built after the store, clock and market members and destroyed
    // before them.
    soap::Dispatcher dispatcher_;
};

} // namespace exchange

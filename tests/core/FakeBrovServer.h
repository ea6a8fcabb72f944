#pragma once
// An in-process trading server for the core tests: the IBrovServer skeleton served over loopback HTTP,
// with scripted answers and faults per operation and a log of the operations called, in order.
#include "server/BrovServerIntf.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vemlo::test {

class FakeBrovServer : public IBrovServerImpl {
public:
    // What an operation answers besides its normal result.
    struct Fault {
        int httpStatus = 0;      // non-zero: the HTTP layer answers with this status (transport error)
        bool soapFault = false;  // a SOAP fault with `message`
        int errCode = 0;         // non-zero: ErrCode and ErrMsg = message
        std::string message;
        int times = -1;          // how many calls it applies to (-1: all)
    };

    FakeBrovServer();
    ~FakeBrovServer() override;

    std::string url() const; // http://127.0.0.1:<port>/soap/IBrovServer

    void setFault(const std::string& operation, Fault fault);
    void clearFaults();
    // The Response text an operation answers with.
    void setResponse(const std::string& operation, std::string response);
    // The header sent back with GetSalerBuyerState (none: no header in the response).
    void setDirectionHeader(std::optional<TTraderHeader> header);

    std::vector<std::string> calls() const;
    std::optional<TTraderHeader> lastRequestHeader() const;

    TPeriodData period;
    TSessionData session;
    // The Boolean result of the served operations; the client must not look at it.
    std::atomic<bool> successReturn{true};

    // --- served operations -----------------------------------------------------------------------------
    bool GetPeriodState(Context& ctx, TPeriodData& PeriodData, std::string& ErrMsg, int& ErrCode) override;
    bool GetSessionState(Context& ctx, TSessionData& SessionData, std::string& ErrMsg, int& ErrCode) override;
    bool GetSalerBuyerState(Context& ctx, std::string& ErrMsg, int& ErrCode) override;
    bool User_LogOff(Context& ctx, int& ErrCode, std::string& ErrMsg) override;
    bool GetCurrencyList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBuyerClients(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetBranchesList(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetIncotermDelivery(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetFunds(Context& ctx, int p_ID_session, std::string& Response, std::string& ErrMsg,
                  int& ErrCode) override;
    bool GetVEMLONDS(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetVEMLOStepPrice(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetVolumes(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetPaymentMoments(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetPaymentConditions(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetDelivMethod(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;
    bool GetTerm(Context& ctx, std::string& Response, std::string& ErrMsg, int& ErrCode) override;

    int fundsSessionAsked = -1;

protected:
    // Records the call; applies a scripted SOAP fault or ErrCode. False: the ErrCode was set.
    bool enter(const char* operation, const Context& ctx, std::string& errMsg, int& errCode);
    bool textOperation(const char* operation, const Context& ctx, std::string& response, std::string& errMsg,
                       int& errCode);
private:
    // For the HTTP layer: the status to fail the operation with, or 0.
    int httpFailure(const std::string& operation);

    struct Http;
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
    std::map<std::string, std::string> responses_;
    std::optional<TTraderHeader> directionHeader_;
    std::vector<std::string> calls_;
    std::optional<TTraderHeader> lastHeader_;
    std::unique_ptr<Http> http_;
};

} // namespace vemlo::test

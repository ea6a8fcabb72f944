/*
 * Runs three deposit operations against the trading server in one pattern: a lambda makes the
 * request through FServer.call and leaves its answer in locals captured by reference. When call
 * returns false, that answer is dropped and the caller gets an empty text or false. The header is
 * kept by reference, so it must outlive this object.
 */
#include "deposit/DepositDataModule.h"

TDepositDataModule::TDepositDataModule(const TAppSettings& settings, const TTraderHeader& header,
                                       TCallBackRefreshInterfaceProcedure refresh, TCallBackErrorProcedire error)
    : FServer(settings), FOwnSoapHeader(header), FRefresh(std::move(refresh)), FError(std::move(error)) {}

std::string TDepositDataModule::GetFirmsDeposit(int ASessionID, const std::string& AFirmName,
                                                const std::string& AClientName, int APage, int ACount) {
    std::string response;
    if (!FServer.call(FOwnSoapHeader, [&](IBrovServer& s, std::string& msg, int& code) {
            s.GetFirmDepositInfo(ASessionID, AFirmName, AClientName, APage, ACount, response, msg, code);
        }, FError))
        return {};
    return response;
}

bool TDepositDataModule::SetSessionDepositControlState(int ASessionID, int AState) {
    bool result = false;
    if (!FServer.call(FOwnSoapHeader, [&](IBrovServer& s, std::string& msg, int& code) {
            // Both signs of success are needed: a true result with a non-zero code still counts as
            // false.
            result = s.SetControlDeposit(ASessionID, AState, msg, code) && code == 0;
        }, FError))
        return false;
    return result;
}

void TDepositDataModule::SetFirmDepositControlState(int ASessionID, int AFirmID, int AClientID, int AState) {
    FServer.call(FOwnSoapHeader, [&](IBrovServer& s, std::string& msg, int& code) {
        s.SetExcludedDepositFirm(ASessionID, AFirmID, AClientID, AState, msg, code);
    }, FError);
}

#pragma once
// TDepositDataModule: the deposit screen's access to the trading server. Each operation attaches the
// shared header; a SOAP fault goes to the error callback and yields an empty text or false; a transport
// error or a non-zero ErrCode is raised. The calls run off the user-interface thread (core/ScreenServer.h).
#include "core/ScreenServer.h"

#include <exception>
#include <functional>
#include <string>

class TAppSettings;

class TDepositDataModule {
public:
    using TCallBackRefreshInterfaceProcedure = std::function<void()>;
    using TCallBackErrorProcedire = std::function<void(const std::exception& ErrorExc)>;

    TDepositDataModule(const TAppSettings& settings, const TTraderHeader& header,
                       TCallBackRefreshInterfaceProcedure refresh, TCallBackErrorProcedire error);

    std::string GetFirmsDeposit(int ASessionID, const std::string& AFirmName, const std::string& AClientName,
                                int APage, int ACount);
    bool SetSessionDepositControlState(int ASessionID, int AState);
    void SetFirmDepositControlState(int ASessionID, int AFirmID, int AClientID, int AState);
    bool Busy() const { return FServer.busy(); }

private:
    vemlo::TScreenServer FServer;
    const TTraderHeader& FOwnSoapHeader;
    TCallBackRefreshInterfaceProcedure FRefresh;
    TCallBackErrorProcedire FError;
};

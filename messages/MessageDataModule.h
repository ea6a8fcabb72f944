#pragma once
// TMessageDataModule: the messages screen's access to the trading server. Each operation attaches the
// shared header; a SOAP fault goes to the error callback and the operation yields an empty result; a
// transport error or a non-zero ErrCode is raised to the caller. The calls run off the user-interface
// thread while it waits (core/ScreenServer.h).
#include "core/ScreenServer.h"

#include <exception>
#include <functional>
#include <string>

class TAppSettings;

using TCallBackRefreshInterfaceProcedure = std::function<void()>;
using TCallBackErrorProcedire = std::function<void(const std::exception& ErrorExc)>;

class TMessageDataModule {
public:
    // settings and header are the data module's and must outlive this object.
    TMessageDataModule(const TAppSettings& settings, const TTraderHeader& header,
                       TCallBackRefreshInterfaceProcedure refresh, TCallBackErrorProcedire error);

    std::string GetAllTraders();
    std::string ReceiveMessage(int AMsgID);
    void SendMessage(int AIDTo, const std::string& AMsgText, int& AIDMsg);
    std::string GetMessageTempl(const std::string& ASoftwareID);

    // A call is waiting for the server (the screen defers refreshes meanwhile).
    bool Busy() const { return FServer.busy(); }

private:
    // Runs one operation; false when it ended in a SOAP fault (already handed to the error callback).
    bool call(const vemlo::TScreenServer::Operation& op);

    vemlo::TScreenServer FServer;
    const TTraderHeader& FOwnSoapHeader;
    TCallBackRefreshInterfaceProcedure FRefresh;
    TCallBackErrorProcedire FError;
};

#pragma once
// Logging in to the stand-in exchange from tests: a seeded trader's password login and the trading
// header it gives.
#include "exchange/Secrets.h"
#include "exchange/Seed.h"
#include "interfaces/LoginIntf.h"
#include "server/BrovServerIntf.h"

#include <string>

namespace testing_support {

// A password login of a seeded trader at the login service the options point to.
inline TAuthorizedUserData loginByPassword(soap::HttpOptions loginService, const std::string& name,
                                           const std::string& password) {
    ILogin client(std::move(loginService));
    TAuthorisationData a;
    a.Login = name;
    a.Password = exchange::passwordHashForm(password);
    a.IDApplication = exchange::kTerminalSoftwareId;
    a.ApplicationVersion = "1.0.0.1";
    TAuthorizedUserData u;
    client.LoginByPassword(a, u);
    return u;
}

// The trading-server header of a login, for a session of the stand-in's section 3.
inline TTraderHeader traderHeader(const TAuthorizedUserData& u, int session) {
    TTraderHeader h;
    h.ID_Trader = u.IDTrader;
    h.ID_Firm = u.IDFirm;
    h.Role = u.IDRole;
    h.SessionKey = u.SessionKey;
    h.Session_ID = session;
    h.Section_ID = 3;
    return h;
}

} // namespace testing_support

#pragma once
// A fresh stand-in exchange per test (manual clock, new store), and clients of its services.
#include "connection/PathLoaderSrvIntf.h"
#include "exchange/ExchangeProcess.h"
#include "exchange/Secrets.h"
#include "exchange/Seed.h"
#include "login/LoginIntf.h"
#include "messages/VESKInfoIntf.h"
#include "server/BrovServerIntf.h"
#include "update/UpdateSrvIntf.h"

#include <gtest/gtest.h>

class ExchangeTest : public ::testing::Test {
protected:
    static constexpr int kLiveSession = 118;

    void SetUp() override { ex.start(); }

    soap::HttpOptions at(const std::string& url) {
        soap::HttpOptions o;
        o.url = url;
        o.connectTimeoutMs = 5000;
        o.stallSeconds = 20;
        return o;
    }

    TAuthorizedUserData login(const std::string& name, const std::string& password) {
        ILogin client(at(ex.loginEndpoint()));
        TAuthorisationData a;
        a.Login = name;
        a.Password = exchange::passwordHashForm(password);
        a.IDApplication = exchange::kTerminalSoftwareId;
        a.ApplicationVersion = "1.0.0.1";
        TAuthorizedUserData u;
        client.LoginByPassword(a, u);
        return u;
    }

    TTraderHeader headerOf(const TAuthorizedUserData& u, int session = kLiveSession) {
        TTraderHeader h;
        h.ID_Trader = u.IDTrader;
        h.ID_Firm = u.IDFirm;
        h.Role = u.IDRole;
        h.SessionKey = u.SessionKey;
        h.Session_ID = session;
        h.Section_ID = 3;
        return h;
    }

    // A trading client with the header of a fresh login of the seller "kovalev".
    std::unique_ptr<IBrovServer> seller(int session = kLiveSession) {
        auto c = std::make_unique<IBrovServer>(at(ex.tradingEndpoint()));
        c->setHeader(headerOf(login("kovalev", "Prodavec-1"), session));
        return c;
    }

    exchange::ExchangeProcess ex;
};

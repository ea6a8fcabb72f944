#pragma once
// A fresh stand-in exchange per test (manual clock, new store), and clients of its services.
#include "exchange/ExchangeProcess.h"
#include "interfaces/PathLoaderSrvIntf.h"
#include "interfaces/UpdateSrvIntf.h"
#include "interfaces/VESKInfoIntf.h"
#include "server/BrovServerIntf.h"
#include "tests/support/ExchangeLogin.h"

#include <gtest/gtest.h>

// A client's options for a stand-in on loopback: quick to give up on a dead one.
inline soap::HttpOptions exchangeTestOptions(const std::string& url) {
    soap::HttpOptions o;
    o.url = url;
    o.connectTimeoutMs = 5000;
    o.stallSeconds = 20;
    return o;
}

class ExchangeTest : public ::testing::Test {
protected:
    static constexpr int kLiveSession = 118;

    void SetUp() override { ex.start(); }

    soap::HttpOptions at(const std::string& url) { return exchangeTestOptions(url); }

    TAuthorizedUserData login(const std::string& name, const std::string& password) {
        return testing_support::loginByPassword(at(ex.loginEndpoint()), name, password);
    }

    TTraderHeader headerOf(const TAuthorizedUserData& u, int session = kLiveSession) {
        return testing_support::traderHeader(u, session);
    }

    // A trading client with the header of a fresh login of the seller "kovalev".
    std::unique_ptr<IBrovServer> seller(int session = kLiveSession) {
        auto c = std::make_unique<IBrovServer>(at(ex.tradingEndpoint()));
        c->setHeader(headerOf(login("kovalev", "Prodavec-1"), session));
        return c;
    }

    exchange::ExchangeProcess ex;
};

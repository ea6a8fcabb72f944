#pragma once
// The whole stand-in exchange in one object: store, clock, fault board, the five services and the HTTP
// server that carries them. The executable is a thin wrapper around it.
#include "exchange/ExchangeServer.h"
#include "exchange/FaultBoard.h"
#include "exchange/MarketSim.h"
#include "exchange/Services.h"
#include "exchange/SessionClock.h"
#include "exchange/Store.h"
#include "exchange/TradingService.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace exchange {

struct ExchangeOptions {
    int port = 0;
    std::string dbPath = ":memory:";
    ClockConfig clock;
    bool control = false;
    bool printLogins = false;
    ServerOptions http;                                              // limits of the HTTP server
    std::string trustedCaPath;                                       // CA of signature logins
    std::vector<std::pair<std::string, std::string>> certificates;   // trader login, certificate file
    MarketOptions market;                                            // the living market (--market)
};

class StandInExchange {
public:
    explicit StandInExchange(const ExchangeOptions& options);
    ~StandInExchange();

    int bind();              // the port, or -1
    void run(); // serves (with the living market, when on) until stop()
    void stop() { server_->stop(); }
    std::string baseUrl() const { return server_->baseUrl(); }

    Store& store() { return *store_; }
    SessionClock& clock() { return *clock_; }
    FaultBoard& faults() { return faults_; }

private:
    SignatureTrust loadSignatureTrust();

    ExchangeOptions options_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<SessionClock> clock_;
    FaultBoard faults_;
    std::unique_ptr<TradingService> trading_;
    std::unique_ptr<PathService> paths_;
    std::unique_ptr<UpdateService> update_;
    std::unique_ptr<LoginService> login_;
    std::unique_ptr<NoticeService> notices_;
    std::unique_ptr<ExchangeServer> server_;
    std::unique_ptr<MarketSim> market_;
};

// Command line: fills options or returns an error text; "--help" gives helpText() as the error with
// wantsHelp set.
struct ParsedArgs {
    ExchangeOptions options;
    bool wantsHelp = false;
    std::string error;
};
ParsedArgs parseArgs(int argc, const char* const* argv);
std::string helpText();

} // namespace exchange

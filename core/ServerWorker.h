#pragma once
// A polling worker that talks to the trading server: its own IBrovServer proxy, built from the settings
// when the worker is created, and its own copy of the application's header, refreshed on the
// user-interface thread at the start of each cycle.
//
// Threading contract: constructed, started, stopped and destroyed on the user-interface thread; the
// proxy and the local header are touched only by the worker thread (and by copyHeader's UI step).
#include "core/PollingWorker.h"
#include "server/BrovServerIntf.h"

#include <memory>
#include <string>

class TAppSettings;

namespace vemlo {

// The proxy settings every trading-server client is built with: ServerURL, proxy server, user, password.
soap::HttpOptions brovServerOptions(const TAppSettings& settings);

class ServerWorker : public PollingWorker {
protected:
    // settings and globalHeader are shared, not owned, and must outlive the worker.
    ServerWorker(const TAppSettings& settings, const TTraderHeader& globalHeader, Options options);

    // Step of every cycle: copies the shared header into the local one on the user-interface thread.
    void copyHeader();
    // The proxy with the local header attached, for the next call; stops first when terminated.
    IBrovServer& server();

    const TAppSettings& FAppSettings;
    const TTraderHeader& FGlobalHeader;
    TTraderHeader FLocalHeader;

private:
    std::unique_ptr<IBrovServer> FHTTRIO;
};

} // namespace vemlo

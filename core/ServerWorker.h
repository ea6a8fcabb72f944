#pragma once
// A polling worker that talks to the trading server: its own IBrovServer proxy, built from the settings
// when the worker is created, and its own copy of the application's header, refreshed whole on the
// user-interface thread in the input step of each cycle (core/TypedWorker.h).
//
// Threading contract: constructed, started, stopped and destroyed on the user-interface thread; the
// proxy and the local header are touched only by the worker thread (and by the input step).
#include "core/PollingWorker.h"
#include "core/TypedWorker.h"
#include "server/BrovServerIntf.h"

#include <memory>
#include <string>

class TAppSettings;

namespace vemlo {

// How a trading-server client reaches the server: address, proxy, proxy user and password, time limits.
// Taken from the settings and handed on whole: the conversions below name every field, so a field added
// here without them does not compile.
struct ServerConnection {
    std::string url;
    std::string proxy;
    std::string proxyUser;
    std::string proxyPassword;
    long connectTimeoutMs = 30000;
    long stallSeconds = 120;
    long deadlineSeconds = 600;

    static ServerConnection fromSettings(const TAppSettings& settings);
    // The transport options of a client built for this connection (everything else at its default).
    soap::HttpOptions httpOptions() const;
    bool operator==(const ServerConnection&) const = default;
};

class ServerWorker : public PollingWorker {
protected:
    // settings and globalHeader are shared, not owned, and must outlive the worker.
    ServerWorker(const TAppSettings& settings, const TTraderHeader& globalHeader, Options options);

    // Part of every input step (user-interface thread): takes the shared header whole.
    void takeSharedInput() override;
    // The proxy with the local header attached, for the next call; stops first when terminated.
    IBrovServer& server();

    const TAppSettings& FAppSettings;
    const TTraderHeader& FGlobalHeader;
    TTraderHeader FLocalHeader;

private:
    std::unique_ptr<IBrovServer> FHTTRIO;
};

// The shape of every trading-server worker: one input struct, one result struct (core/TypedWorker.h).
template <class Input, class Result>
using TypedServerWorker = TypedWorker<ServerWorker, Input, Result>;

} // namespace vemlo

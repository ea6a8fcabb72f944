#include "core/ServerWorker.h"

#include "base/AppSettings.h"

namespace vemlo {

soap::HttpOptions brovServerOptions(const TAppSettings& settings) {
    soap::HttpOptions o;
    o.url = settings.ServerURL().toStdString();
    o.proxy = settings.ProxyServer().toStdString();
    o.proxyUser = settings.ProxyUser().toStdString();
    o.proxyPassword = settings.ProxyPassword().toStdString();
    o.connectTimeoutMs = settings.ConnectTimeout();
    o.stallSeconds = settings.StallTime();
    return o;
}

ServerWorker::ServerWorker(const TAppSettings& settings, const TTraderHeader& globalHeader, Options options)
    : PollingWorker(options), FAppSettings(settings), FGlobalHeader(globalHeader),
      FHTTRIO(std::make_unique<IBrovServer>(brovServerOptions(settings))) {}

void ServerWorker::copyHeader() {
    runOnUi([this] {
        FLocalHeader.ID_Trader = FGlobalHeader.ID_Trader;
        FLocalHeader.ID_Firm = FGlobalHeader.ID_Firm;
        FLocalHeader.Role = FGlobalHeader.Role;
        FLocalHeader.ID_Naprav = FGlobalHeader.ID_Naprav;
        FLocalHeader.Session_ID = FGlobalHeader.Session_ID;
        FLocalHeader.Section_ID = FGlobalHeader.Section_ID;
        FLocalHeader.SessionKey = FGlobalHeader.SessionKey;
    });
}

IBrovServer& ServerWorker::server() {
    Q_ASSERT(onWorkerThread());
    checkTerminated();
    FHTTRIO->setHeader(FLocalHeader);
    return *FHTTRIO;
}

} // namespace vemlo

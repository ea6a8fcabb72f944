/*
 * Gathers the connection settings into one value, turns them into transport options and gives each
 * worker a client built from them. The header travels from the shared object to a local copy, and
 * server() attaches that copy before handing out the client.
 */
#include "core/ServerWorker.h"

#include "base/AppSettings.h"

namespace vemlo {

ServerConnection ServerConnection::fromSettings(const TAppSettings& settings) {
    // Filled by position: the order must match the struct's fields, as two swapped strings or two
    // swapped limits would still compile.
    return ServerConnection{settings.ServerURL().toStdString(), settings.ProxyServer().toStdString(),
                            settings.ProxyUser().toStdString(),  settings.ProxyPassword().toStdString(),
                            settings.ConnectTimeout(),           settings.StallTime(),
                            settings.CallDeadline()};
}

soap::HttpOptions ServerConnection::httpOptions() const {
    // Seven names for seven fields: an eighth field stops the build here until it is handed on.
    const auto& [url_, proxy_, proxyUser_, proxyPassword_, connectTimeoutMs_, stallSeconds_,
                 deadlineSeconds_] = *this;
    soap::HttpOptions o;
    o.url = url_;
    o.proxy = proxy_;
    o.proxyUser = proxyUser_;
    o.proxyPassword = proxyPassword_;
    o.connectTimeoutMs = connectTimeoutMs_;
    o.stallSeconds = stallSeconds_;
    o.deadlineSeconds = deadlineSeconds_;
    return o;
}

ServerWorker::ServerWorker(const TAppSettings& settings, const TTraderHeader& globalHeader, Options options)
    : PollingWorker(options), FAppSettings(settings), FGlobalHeader(globalHeader),
      FHTTRIO(std::make_unique<IBrovServer>(ServerConnection::fromSettings(settings).httpOptions())) {}

// Copied on the user-interface thread, so the worker thread need not read the shared header while
// it may change.
void ServerWorker::takeSharedInput() { FLocalHeader = FGlobalHeader; }

IBrovServer& ServerWorker::server() {
    Q_ASSERT(onWorkerThread());
    checkTerminated();
    FHTTRIO->setHeader(FLocalHeader);
    return *FHTTRIO;
}

} // namespace vemlo

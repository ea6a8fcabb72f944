#pragma once
// The stand-in exchange's one HTTP server on a loopback port: the SOAP endpoints of every service, their
// WSDL documents under /wsdl/<Interface>, and (when enabled) the control endpoint for tests under /control/.
//
// Connections are served by libmicrohttpd on one epoll thread, so a kept-alive connection waiting for its
// next request costs a socket and a little memory, not a thread. A complete request is handed to a small
// pool of worker threads (the connection is suspended meanwhile), so a slow operation or an injected delay
// never holds up the other connections.
#include "exchange/FaultBoard.h"
#include "exchange/SessionClock.h"

#include "soap/Dispatcher.h"

#include <memory>
#include <string>
#include <vector>

namespace exchange {

class Store;

struct ServerOptions {
    bool control = false;
    std::size_t maxBodyBytes = 1u << 20;   // larger requests are refused with 413
    int requestTimeoutSeconds = 5;         // a request must arrive whole within this, or the connection closes
    int idleTimeoutSeconds = 120;          // a kept-alive connection may wait this long for its next request
    int workers = 8;                       // threads that carry out the operations
    unsigned maxConnections = 4000;        // connections beyond this are refused at accept
};

class ExchangeServer {
public:
    ExchangeServer(Store& store, SessionClock& clock, FaultBoard& faults, ServerOptions options);
    ~ExchangeServer();

    // Serves the dispatcher's interface by POST at path; its WSDL names that path as the endpoint.
    void addEndpoint(const std::string& path, const soap::Dispatcher& dispatcher);

    // Binds 127.0.0.1:port (0 picks a free port) and returns the port; -1 when binding failed.
    int bind(int port);
    void run();   // serves until stop()
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const; // http://127.0.0.1:<port>

    struct Impl;

private:
    Store& store_;
    SessionClock& clock_;
    FaultBoard& faults_;
    ServerOptions options_;
    std::unique_ptr<Impl> impl_;
    int port_ = -1;
};

} // namespace exchange

#pragma once
// The stand-in exchange's one HTTP server on a loopback port: the SOAP endpoints of every service, their
// WSDL documents under /wsdl/<Interface>, and (when enabled) the control endpoint for tests under /control/.
#include "exchange/FaultBoard.h"
#include "exchange/SessionClock.h"

#include "soap/Dispatcher.h"

#include <memory>
#include <string>
#include <vector>

namespace httplib { class Server; struct Request; struct Response; }

namespace exchange {

class Store;

struct ServerOptions {
    bool control = false;
    std::size_t maxBodyBytes = 8u << 20;  // larger requests are refused with 413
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

private:
    struct Endpoint {
        std::string path;
        const soap::Dispatcher* dispatcher;
    };
    void serveSoap(const Endpoint& ep, const httplib::Request& req, httplib::Response& res);
    void installControl();

    Store& store_;
    SessionClock& clock_;
    FaultBoard& faults_;
    ServerOptions options_;
    std::unique_ptr<httplib::Server> http_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    int port_ = -1;
};

} // namespace exchange

#pragma once
// Server side of one interface: decodes a request, runs the operation's handler, encodes the answer.
#include "soap/Codec.h"

#include <functional>
#include <map>
#include <string>

namespace soap {

// What a handler sees and fills: params holds every parameter (Out ones at zero); the handler sets the
// InOut/Out entries, the result and, if it wants, the response header.
struct ServerCall {
    Message request;
    Message response; // pre-filled: params = request.params, result zero, no header
};

class Dispatcher {
public:
    using Handler = std::function<void(ServerCall&)>;
    explicit Dispatcher(const InterfaceDesc& iface);

    const InterfaceDesc& interface() const { return iface_; }
    void on(std::string_view operation, Handler handler);
    // Runs for operations without a handler (default: a fault saying the operation is not served).
    void setFallback(Handler handler);

    struct HttpReply {
        int status = 200;
        std::string body;
    };
    // Never throws: a handler's RemoteError or GeneralError, and a request that cannot be decoded,
    // become a SOAP fault with status 500.
    HttpReply handle(std::string_view soapAction, std::string_view body, const Limits& limits = {}) const;

private:
    const InterfaceDesc& iface_;
    std::map<std::string, Handler, std::less<>> handlers_;
    Handler fallback_;
};

} // namespace soap

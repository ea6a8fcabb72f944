#pragma once
// Generic client of one interface over one transport: encodes, posts, decodes, keeps the headers.
#include "soap/Codec.h"
#include "soap/HttpTransport.h"

#include <optional>

namespace soap {

class Client {
public:
    Client(const InterfaceDesc& iface, HttpOptions options);

    const InterfaceDesc& interface() const { return iface_; }
    HttpTransport& transport() { return transport_; }

    // Header sent with every following call (none when empty).
    void setHeader(std::optional<Value> header) { header_ = std::move(header); }
    const std::optional<Value>& header() const { return header_; }
    // Header of the last response; empty when the last response carried none.
    const std::optional<Value>& responseHeader() const { return responseHeader_; }

    // Sends request.params (one per parameter) and returns the decoded response.
    // Raises TransportError, RemoteError or GeneralError.
    Message call(const OperationDesc& op, std::vector<Value> params);
    // Posts a request already written (with this client's header) and hands the response's values to read
    // in place; the response header is kept as above. Raises as the call above.
    void call(const OperationDesc& op, const std::string& request, ResponseSink& read);

private:
    Message callUntimed(const OperationDesc& op, std::vector<Value> params);
    void callUntimed(const OperationDesc& op, const std::string& request, ResponseSink& read);

    const InterfaceDesc& iface_;
    HttpTransport transport_;
    std::optional<Value> header_;
    std::optional<Value> responseHeader_;
};

} // namespace soap

#include "soap/Client.h"

namespace soap {

Client::Client(const InterfaceDesc& iface, HttpOptions options) : iface_(iface), transport_(std::move(options)) {}

Message Client::call(const OperationDesc& op, std::vector<Value> params) {
    responseHeader_.reset(); // a failed call leaves no header of "the last response"
    Message request;
    request.op = &op;
    request.params = std::move(params);
    if (iface_.header)
        request.header = header_;
    const std::string body = encodeRequest(iface_, request);
    const std::string answer = transport_.post(iface_.soapAction(op), body, op.changesState);
    Message response = decodeResponse(iface_, op, answer);
    responseHeader_ = response.header;
    return response;
}

} // namespace soap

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

void Client::call(const OperationDesc& op, const std::string& request, ResponseSink& read) {
    responseHeader_.reset();
    const std::string answer = transport_.post(iface_.soapAction(op), request, op.changesState);
    // Passes the values on and keeps the header as a Value, set only when the whole response was read.
    struct HeaderKeeper final : ResponseSink {
        ResponseSink& inner;
        const TypeDesc* type;
        std::optional<Value> kept;
        HeaderKeeper(ResponseSink& i, const TypeDesc* t) : inner(i), type(t) {}
        void param(std::size_t index, const ValueView& v) override { inner.param(index, v); }
        void result(const ValueView& v) override { inner.result(v); }
        void header(const ValueView& v) override { kept = v.toValue(Kind::Record, type); }
    } keeper(read, iface_.header);
    decodeResponse(iface_, op, answer, keeper);
    responseHeader_ = std::move(keeper.kept);
}

} // namespace soap

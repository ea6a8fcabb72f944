/*
 * Carries out one remote call: encode the request, post it, decode the answer and keep its header,
 * with the duration recorded on success and failure alike. The two public call overloads wrap
 * their callUntimed counterparts in timed(); one returns a whole Message, the other feeds values
 * to a sink.
 */
#include "soap/Client.h"

#include "soap/CallTimings.h"
#include "soap/Errors.h"

#include <chrono>

namespace soap {

namespace {

// Runs one call and records its timing whichever way it ends.
template <class Body> auto timed(const InterfaceDesc& iface, const OperationDesc& op, Body&& body) {
    // The system clock tells when the call began; the steady clock measures its length, which a
    // change of the system time must not distort.
    const auto wallStart = std::chrono::system_clock::now();
    const auto start = std::chrono::steady_clock::now();
    const auto record = [&](const char* outcome) {
        // record also runs inside the catch handlers below, where an exception escaping from it
        // would replace the call's own error.
        try {
            CallTimings::instance().add(
                {wallStart, std::string(iface.name), std::string(op.name),
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start),
                 outcome});
        } catch (...) {
            // A timing that cannot be kept is not worth failing the call for.
        }
    };
    try {
        auto result = body();
        record("ok");
        return result;
    } catch (const TransportError&) {
        record("transport");
        throw;
    } catch (const RemoteError&) {
        record("remote");
        throw;
    } catch (...) {
        record("error");
        throw;
    }
}

} // namespace

Client::Client(const InterfaceDesc& iface, HttpOptions options) : iface_(iface), transport_(std::move(options)) {}

Message Client::call(const OperationDesc& op, std::vector<Value> params) {
    return timed(iface_, op, [&] { return callUntimed(op, std::move(params)); });
}

Message Client::callUntimed(const OperationDesc& op, std::vector<Value> params) {
    responseHeader_.reset(); // a failed call leaves no header of "the last response"
    Message request;
    request.op = &op;
    request.params = std::move(params);
    // For an interface without a header record, a header that was set is left out, since encoding
    // it would throw GeneralError.
    if (iface_.header)
        request.header = header_;
    const std::string body = encodeRequest(iface_, request);
    const std::string answer = transport_.post(iface_.soapAction(op), body, op.changesState);
    Message response = decodeResponse(iface_, op, answer);
    responseHeader_ = response.header;
    return response;
}

void Client::call(const OperationDesc& op, const std::string& request, ResponseSink& read) {
    // timed() stores the body's result in a variable, which cannot be void, hence the dummy true.
    timed(iface_, op, [&] {
        callUntimed(op, request, read);
        return true;
    });
}

void Client::callUntimed(const OperationDesc& op, const std::string& request, ResponseSink& read) {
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
        // The view reads from the decoder's buffers, which are released when decodeResponse
        // returns, so the header is turned into a Value of its own.
        void header(const ValueView& v) override { kept = v.toValue(Kind::Record, type); }
    } keeper(read, iface_.header);
    // The header arrives before the parameters. If a later value is bad this throws, and
    // responseHeader_ stays empty although read may already have received some values.
    decodeResponse(iface_, op, answer, keeper);
    responseHeader_ = std::move(keeper.kept);
}

} // namespace soap

/*
 * Turns one request body into one HTTP reply: decode, pick a handler by operation name, run it on
 * a pre-filled response, encode. Decoding and the handler have their own catches, which choose the
 * fault code; the outer ones take what is left, such as an encoding error.
 */
#include "soap/Dispatcher.h"

#include "soap/Errors.h"

namespace soap {
namespace {

// Called from catch blocks of a function that must not throw, so a failure to build the fault
// leaves a bare 500.
Dispatcher::HttpReply fault(std::string_view code, std::string_view text) noexcept {
    try {
        return {500, encodeFault(code.empty() ? "SOAP-ENV:Server" : code, text)};
    } catch (...) {
        return {500, std::string()};
    }
}

} // namespace

Dispatcher::Dispatcher(const InterfaceDesc& iface) : iface_(iface) {}

void Dispatcher::on(std::string_view operation, Handler handler) {
    handlers_.insert_or_assign(std::string(operation), std::move(handler));
}

void Dispatcher::setFallback(Handler handler) { fallback_ = std::move(handler); }

Dispatcher::HttpReply Dispatcher::handle(std::string_view soapAction, std::string_view body,
                                         const Limits& limits) const {
    try {
        ServerCall call;
        try {
            call.request = decodeRequest(iface_, body, soapAction, limits);
        } catch (const VersionMismatchError& e) {
            // Caught ahead of its base std::exception, which would turn it into a Client fault.
            return fault("SOAP-ENV:VersionMismatch", e.what());
        } catch (const std::exception& e) {
            return fault("SOAP-ENV:Client", e.what());
        }
        const OperationDesc& op = *call.request.op;
        call.response.op = &op;
        // Copied, not moved: the handler still reads the request, and an InOut parameter it leaves
        // alone returns as received.
        call.response.params = call.request.params;
        if (op.hasReturn)
            call.response.result = Value::zeroOf(op.returnKind, op.returnType);

        const auto it = handlers_.find(op.name);
        const Handler* handler = it != handlers_.end() ? &it->second : fallback_ ? &fallback_ : nullptr;
        if (!handler)
            return fault("SOAP-ENV:Server", "Operation " + std::string(op.name) + " is not served");
        try {
            (*handler)(call);
        } catch (const RemoteError& e) {
            return fault(e.faultCode(), e.what());
        } catch (const std::exception& e) {
            return fault("SOAP-ENV:Server", e.what());
        }
        return {200, encodeResponse(iface_, call.response)};
    } catch (const std::exception& e) {
        return fault("SOAP-ENV:Server", e.what());
    } catch (...) {
        // Reached when a handler throws something not derived from std::exception.
        return fault("SOAP-ENV:Server", "Internal server error");
    }
}

} // namespace soap

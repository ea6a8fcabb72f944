#pragma once
// SOAP 1.1 envelopes, RPC style with SOAP section 5 encoding, in both directions.
// Writing: xsi:type on every value, records as multi-reference elements at the body root, UTF-8.
// Reading: lenient (either XML-schema namespace, href forward or backward, with or without xsi:type,
// encoded arrays) and hostile-input safe (no DTD, UTF-8 validated, hrefs bounded, depth and size bounded).
#include "soap/Description.h"
#include "soap/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soap {

struct Limits {
    std::size_t maxBodyBytes = 64u << 20;   // larger bodies are refused before parsing
    int maxDepth = 64;                      // element nesting
    std::size_t maxResolvedNodes = 1u << 20; // values materialised while resolving hrefs
};

// One operation's values, one entry per parameter of the OperationDesc in order.
// In a request, Out parameters hold zero values; in a response, In parameters do.
struct Message {
    const OperationDesc* op = nullptr;
    std::vector<Value> params;
    Value result;                // the "return" element (zero when the operation has none)
    std::optional<Value> header; // the interface's header record, when present
};

std::string encodeRequest(const InterfaceDesc& iface, const Message& request);
std::string encodeResponse(const InterfaceDesc& iface, const Message& response);
std::string encodeFault(std::string_view faultCode, std::string_view faultString);

// Raise GeneralError with a clear text for anything that is not a well-formed message of the operation.
// soapAction may be empty (it is then not checked); otherwise it must name the operation in the body.
Message decodeRequest(const InterfaceDesc& iface, std::string_view body, std::string_view soapAction,
                      const Limits& limits = {});
// A SOAP fault raises RemoteError.
Message decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body,
                       const Limits& limits = {});

// Fast check used on every body before parsing (pugixml does not validate UTF-8).
bool isValidUtf8(std::string_view bytes);

} // namespace soap

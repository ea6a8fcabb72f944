#pragma once
// SOAP 1.1 envelopes, RPC style with SOAP section 5 encoding, in both directions.
// Writing: xsi:type on every value, records as multi-reference elements at the body root, UTF-8.
// Reading: lenient (either XML-schema namespace, href forward or backward, with or without xsi:type,
// encoded arrays) and hostile-input safe (no DTD, UTF-8 validated, hrefs bounded, depth and size bounded).
#include "soap/Description.h"
#include "soap/Errors.h"
#include "soap/Value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace soap {

struct Limits {
    std::size_t maxBodyBytes = 64u << 20;   // larger bodies are refused before parsing
    int maxDepth = 64;                      // element nesting
    std::size_t maxResolvedNodes = 1u << 20; // values materialised while resolving hrefs
    // Elements kept while reading (an element with an id counts twice, a text piece beyond an element's
    // first once; the content of an element with an href is not kept). Also at most one per 12 bytes of
    // the body plus 65536, so the reader's tables stay within twice the body plus about 1.5 MB.
    std::size_t maxElements = 4u << 20;
};

// One operation's values, one entry per parameter of the OperationDesc in order.
// In a request, Out parameters hold zero values; in a response, In parameters do.
struct Message {
    const OperationDesc* op = nullptr;
    std::vector<Value> params;
    Value result;                // the "return" element (zero when the operation has none)
    std::optional<Value> header; // the interface's header record, when present
};

// Writes the values of one message being encoded. The codec writes Values through it; the typed layer writes
// its C++ records straight through it. A record goes by href to a multi-reference element after the RPC
// element (inline inside the header); its fields callback runs then, so the record must outlive the encode.
class ValueWriter {
public:
    using WriteFields = void (*)(ValueWriter& w, const TypeDesc& type, const void* record);
    using WriteItems = void (*)(ValueWriter& w, const TypeDesc& type, const void* array);

    void writeInt(std::string_view name, std::int32_t v);
    void writeDouble(std::string_view name, double v);
    void writeString(std::string_view name, std::string_view v);
    void writeBool(std::string_view name, bool v);
    void writeRecord(std::string_view name, const TypeDesc& type, const void* record, WriteFields fields);
    void writeNil(std::string_view name);
    // items writes the count elements, each named "item".
    void writeArray(std::string_view name, const TypeDesc& type, std::size_t count, const void* array,
                    WriteItems items);

private:
    friend struct WriterCore;
    struct Pending {
        const void* record;
        const TypeDesc* type;
        WriteFields fields;
        int id;
    };
    int prefix(std::string_view ns);
    void qname(int n, std::string_view name);
    void xmlns(int n, std::string_view ns);
    void open(std::string_view name, const char* type);
    void close(std::string_view name);

    std::string out_;
    std::vector<std::string_view> namespaces_;
    std::vector<Pending> pending_;
    bool inline_ = false;
};

// A request written from the caller's own values: param writes the parameter at index (never an Out one).
using WriteParam = void (*)(ValueWriter& w, const ParamDesc& param, std::size_t index, const void* context);
std::string encodeRequest(const InterfaceDesc& iface, const OperationDesc& op, const std::optional<Value>& header,
                          WriteParam param, const void* context, std::size_t sizeHint = 4096);

std::string encodeRequest(const InterfaceDesc& iface, const Message& request);
std::string encodeResponse(const InterfaceDesc& iface, const Message& response);
std::string encodeFault(std::string_view faultCode, std::string_view faultString);

// A request whose envelope is not SOAP 1.1's (a SOAP 1.2 one, say): a server answers it with the
// VersionMismatch fault.
class VersionMismatchError : public GeneralError {
public:
    using GeneralError::GeneralError;
};

// Raise GeneralError with a clear text for anything that is not a well-formed message of the operation.
// soapAction may be empty (it is then not checked); otherwise it must name the operation in the body. The
// envelope must be SOAP 1.1's (else VersionMismatchError), the call element in the interface's namespace and
// the header record in its type's.
Message decodeRequest(const InterfaceDesc& iface, std::string_view body, std::string_view soapAction,
                      const Limits& limits = {});
// A SOAP fault raises RemoteError.
Message decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body,
                       const Limits& limits = {});

// One value of a document being decoded, read in place (hrefs followed, nil read as the zero value, every
// reference checked before the first value is handed out). Valid only inside the decoding call.
class ValueView {
public:
    using FillField = void (*)(void* record, std::size_t field, const ValueView& value);
    using AddItem = void (*)(void* array, const ValueView& item);

    std::int32_t toInt() const;
    double toDouble() const;
    bool toBool() const;
    void readString(std::string& out) const;
    Value toValue(Kind kind, const TypeDesc* type) const;
    // fill runs once for each field the element holds (the last member when one is repeated), in field
    // order; fields it does not hold are left as they are.
    void readRecord(const TypeDesc& type, void* record, FillField fill) const;
    // add runs for each item in order.
    void readArray(const TypeDesc& type, void* array, AddItem add) const;

private:
    friend struct ReaderCore;
    const void* reader_ = nullptr;
    int elem_ = -1;
    bool nil_ = false;
    int depth_ = 0;
    std::string_view name_;          // for error texts: a parameter, or a field of owner_
    const TypeDesc* owner_ = nullptr;
};

// Receives the values of a decoded response in place; what a response leaves out is not handed over.
class ResponseSink {
public:
    virtual void param(std::size_t index, const ValueView& value) = 0; // InOut and Out parameters
    virtual void result(const ValueView& value) = 0;
    virtual void header(const ValueView& value) = 0;

protected:
    ~ResponseSink() = default;
};

// As decodeResponse above, handing the values to sink instead of building a Message.
void decodeResponse(const InterfaceDesc& iface, const OperationDesc& op, std::string_view body, ResponseSink& sink,
                    const Limits& limits = {});

// Fast check used on every body before parsing (pugixml does not validate UTF-8).
bool isValidUtf8(std::string_view bytes);

} // namespace soap

#pragma once
// Declarative description of a SOAP interface: its records, operations and parameters, in wire order.
// One description drives the typed client proxy, the server-side dispatch and the WSDL writer.
#include <cstdint>
#include <string_view>
#include <vector>

namespace soap {

enum class Kind : std::uint8_t { Int, Double, String, Bool, Record, Array };

struct TypeDesc;

struct FieldDesc {
    std::string_view name;
    Kind kind;
    const TypeDesc* type = nullptr; // Record or Array fields only
};

// A remotable record (Kind::Record) or an encoded array (Kind::Array) with its XML type name and namespace.
struct TypeDesc {
    std::string_view name;
    std::string_view ns;
    Kind kind = Kind::Record;
    std::vector<FieldDesc> fields; // Record: members in order
    Kind itemKind = Kind::Record;  // Array: element kind
    const TypeDesc* item = nullptr; // Array of records: element type

    int indexOf(std::string_view fieldName) const; // -1 when absent
};

// In: request only. InOut: request and response. Out: response only.
enum class Dir : std::uint8_t { In, InOut, Out };

struct ParamDesc {
    std::string_view name;
    Kind kind;
    const TypeDesc* type = nullptr;
    Dir dir = Dir::In;
};

struct OperationDesc {
    std::string_view name;
    std::vector<ParamDesc> params;
    bool hasReturn = true;          // travels as the element "return"
    Kind returnKind = Kind::Bool;
    const TypeDesc* returnType = nullptr;
    // A call that changes state on the server goes on a fresh connection, so a silent re-send
    // of the transport can never deliver it twice.
    bool changesState = false;
};

struct InterfaceDesc {
    std::string_view name;           // e.g. IBrovServer
    std::string_view ns;             // e.g. urn:BrovServerIntf-IBrovServer
    const TypeDesc* header = nullptr; // SOAP header record sent with every call, if any
    std::vector<OperationDesc> operations;

    const OperationDesc* find(std::string_view operationName) const; // nullptr when absent
    std::string soapAction(const OperationDesc& op) const;             // ns + "#" + name
};

} // namespace soap

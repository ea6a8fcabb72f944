#pragma once
// A typed SOAP value: scalar, record (fields in the order of its TypeDesc) or array.
// Strings are UTF-8 bytes; conversion to QString happens where a screen or table needs it.
#include "soap/Description.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace soap {

class Value {
public:
    Value() = default; // an Int 0
    static Value ofInt(std::int32_t v);
    static Value ofDouble(double v);
    static Value ofString(std::string v);
    static Value ofBool(bool v);
    static Value ofRecord(const TypeDesc& type); // every field at its kind's zero value
    static Value ofArray(const TypeDesc& type);  // empty
    // A record of the given field values, in description order (their number must match: GeneralError).
    static Value ofRecord(const TypeDesc& type, std::vector<Value> fields);
    static Value zeroOf(Kind kind, const TypeDesc* type); // the zero value of a description entry

    Kind kind() const { return kind_; }
    const TypeDesc* type() const { return type_; }

    // Scalar access; a kind mismatch raises GeneralError.
    std::int32_t asInt() const;
    double asDouble() const;
    const std::string& asString() const;
    bool asBool() const;

    // Record fields in description order, or array items.
    std::vector<Value>& children() { return children_; }
    const std::vector<Value>& children() const { return children_; }
    // Record field by name; an unknown name raises GeneralError.
    Value& field(std::string_view name);
    const Value& field(std::string_view name) const;

    bool operator==(const Value& o) const;

private:
    // Zero record; a type already in `open` (a record that contains itself) stays without fields.
    static Value zeroRecord(const TypeDesc& type, std::vector<const TypeDesc*>& open);
    static Value zeroField(Kind kind, const TypeDesc* type, std::vector<const TypeDesc*>& open);

    Kind kind_ = Kind::Int;
    bool b_ = false;
    std::int32_t i_ = 0;
    double d_ = 0;
    std::string s_;
    const TypeDesc* type_ = nullptr;
    std::vector<Value> children_;
};

// A named value in an operation's call or result (parameters, the return value, a header).
struct NamedValue {
    std::string_view name;
    Value value;
};

} // namespace soap

/*
 * Builds, reads and compares values tagged with a kind. The factories set kind_ and the member
 * that goes with it, and the accessors check kind_ before handing that member out. Records and
 * arrays keep their contents in children_ and only a pointer to their TypeDesc, so the description
 * must outlive the value. Zero values come from zeroRecord and zeroField calling each other, with
 * a shared list of the records being built to stop endless nesting.
 */
#include "soap/Value.h"

#include "soap/Errors.h"

#include <cmath>

namespace soap {
namespace {

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Int: return "целое число";
    case Kind::Double: return "число";
    case Kind::String: return "строка";
    case Kind::Bool: return "логическое значение";
    case Kind::Record: return "запись";
    case Kind::Array: return "массив";
    }
    return "значение";
}

// The message names the kind found first and the wanted one second, so the argument order matters.
[[noreturn]] void kindMismatch(Kind have, Kind want) {
    throw GeneralError(std::string("Значение — ") + kindName(have) + ", а не " + kindName(want));
}

// Differs from == on purpose-bound cases: NaN equals NaN, so a value holding it equals itself, and
// 0.0 differs from -0.0.
bool sameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

} // namespace

Value Value::zeroRecord(const TypeDesc& type, std::vector<const TypeDesc*>& open) {
    Value v;
    v.kind_ = Kind::Record;
    v.type_ = &type;
    // A type met again inside itself returns with type_ set but no children, so field() on it
    // throws.
    for (const TypeDesc* t : open)
        if (t == &type)
            return v;
    open.push_back(&type);
    v.children_.reserve(type.fields.size());
    for (const FieldDesc& f : type.fields)
        v.children_.push_back(zeroField(f.kind, f.type, open));
    // Keeps `open` a path rather than a list of all types seen: two sibling fields of the same
    // record type are both filled in.
    open.pop_back();
    return v;
}

Value Value::zeroField(Kind kind, const TypeDesc* type, std::vector<const TypeDesc*>& open) {
    switch (kind) {
    case Kind::Int: return Value::ofInt(0);
    case Kind::Double: return Value::ofDouble(0);
    case Kind::String: return Value::ofString({});
    case Kind::Bool: return Value::ofBool(false);
    // An array starts empty without following its item type, so nesting through arrays ends here.
    // Without a description the result is an Int 0, whatever kind was asked for.
    case Kind::Array: return type ? Value::ofArray(*type) : Value();
    case Kind::Record: return type ? Value::zeroRecord(*type, open) : Value();
    }
    return Value();
}

Value Value::ofInt(std::int32_t v) {
    Value r;
    r.kind_ = Kind::Int;
    r.i_ = v;
    return r;
}

Value Value::ofDouble(double v) {
    Value r;
    r.kind_ = Kind::Double;
    r.d_ = v;
    return r;
}

Value Value::ofString(std::string v) {
    Value r;
    r.kind_ = Kind::String;
    r.s_ = std::move(v);
    return r;
}

Value Value::ofBool(bool v) {
    Value r;
    r.kind_ = Kind::Bool;
    r.b_ = v;
    return r;
}

Value Value::ofRecord(const TypeDesc& type) {
    std::vector<const TypeDesc*> open;
    return zeroRecord(type, open);
}

Value Value::ofRecord(const TypeDesc& type, std::vector<Value> fields) {
    // Only the number of values is checked; their kinds and types are taken as given.
    if (fields.size() != type.fields.size())
        throw GeneralError("В записи " + std::string(type.name) + " по описанию полей " +
                           std::to_string(type.fields.size()) + ", а не " + std::to_string(fields.size()));
    Value v;
    v.kind_ = Kind::Record;
    v.type_ = &type;
    v.children_ = std::move(fields);
    return v;
}

Value Value::ofArray(const TypeDesc& type) {
    Value r;
    r.kind_ = Kind::Array;
    r.type_ = &type;
    return r;
}

Value Value::zeroOf(Kind kind, const TypeDesc* type) {
    std::vector<const TypeDesc*> open;
    return zeroField(kind, type, open);
}

std::int32_t Value::asInt() const {
    if (kind_ != Kind::Int)
        kindMismatch(kind_, Kind::Int);
    return i_;
}

double Value::asDouble() const {
    if (kind_ != Kind::Double)
        kindMismatch(kind_, Kind::Double);
    return d_;
}

const std::string& Value::asString() const {
    if (kind_ != Kind::String)
        kindMismatch(kind_, Kind::String);
    return s_;
}

bool Value::asBool() const {
    if (kind_ != Kind::Bool)
        kindMismatch(kind_, Kind::Bool);
    return b_;
}

Value& Value::field(std::string_view name) {
    // The const_cast only undoes the const added for the call, since this object is itself not
    // const.
    return const_cast<Value&>(static_cast<const Value*>(this)->field(name));
}

const Value& Value::field(std::string_view name) const {
    if (kind_ != Kind::Record || !type_)
        throw GeneralError(std::string("Поле '").append(name).append("' запрошено у значения, которое не является записью"));
    const int i = type_->indexOf(name);
    // The name may be in the description while the child is absent, as in a record that zeroRecord
    // cut short.
    if (i < 0 || static_cast<std::size_t>(i) >= children_.size())
        throw GeneralError(std::string("В записи ").append(type_->name).append(" нет поля '").append(name).append("'"));
    return children_[static_cast<std::size_t>(i)];
}

bool Value::operator==(const Value& o) const {
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::Int: return i_ == o.i_;
    case Kind::Double: return sameDouble(d_, o.d_);
    case Kind::String: return s_ == o.s_;
    case Kind::Bool: return b_ == o.b_;
    case Kind::Record:
    // Descriptions are compared by address, so values of two separate but identical TypeDesc
    // objects are unequal. The children compare recursively.
    case Kind::Array: return type_ == o.type_ && children_ == o.children_;
    }
    return false;
}

} // namespace soap
